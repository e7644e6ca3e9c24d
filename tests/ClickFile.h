#pragma once

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>

// A 48 kHz mono sound of one sample at `level` and three silent ones: its first frame is its onset.
inline void WriteClick(const std::filesystem::path& path, short level = 16000)
{
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const short samples[4] = {level, 0, 0, 0};
    sf_write_short(file, samples, 4);
    sf_close(file);
}
