#pragma once

#include <sndfile.h>

#include <filesystem>
#include <vector>

// The left channel of a sound file, as floats, and its rate in `rate` when given; empty when it cannot
// be read.
inline std::vector<float> LeftChannel(const std::filesystem::path& path, int* rate = nullptr)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    if (rate != nullptr)
        *rate = info.samplerate;
    std::vector<float> left;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(info.channels))
        left.push_back(frames[i]);
    return left;
}
