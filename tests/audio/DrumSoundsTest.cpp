#include "audio/WaveFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;


std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SoundCase {
    const char* name;
    double shortest; // seconds
    double longest;
};

// The closed hi-hat must end within 0.06 s so that it keeps up with 1/32 steps at 120 BPM: a
// track's sounds queue behind one another.
const SoundCase kSounds[] = {
    {"kick.wav", 0.30, 0.40},
    {"snare.wav", 0.20, 0.30},
    {"c_hihat.wav", 0.02, 0.06},
    {"hihat.wav", 0.40, 0.50},
};

TEST(DrumSounds, HaveTheirLengthsAndEndOnSilence)
{
    for (const SoundCase& c : kSounds) {
        SCOPED_TRACE(c.name);
        WaveFile wave = LoadWave(std::string(TAMBORO_SOUNDS_DIR "/") + c.name);
        EXPECT_EQ(wave.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(wave.sampleRate, 48000);
        EXPECT_EQ(wave.channels, 1);
        const double seconds = wave.frames / 48000.0;
        EXPECT_GE(seconds, c.shortest);
        EXPECT_LE(seconds, c.longest);

        const auto buffer = ReadSamples(wave);
        ASSERT_NE(buffer->audioData, nullptr);
        // Ending on silence: a sound cut off mid-wave clicks at every trigger.
        EXPECT_EQ(buffer->audioData[buffer->playLength - 1], 0);
    }
}

// All four on one step, as the mixer adds them: loud, yet never past -1 dBFS. Each sound keeps the
// same level against the others, within a few decibels.
TEST(DrumSounds, TheWholeKitAtOnceStaysUnderMinusOneDecibel)
{
    std::vector<double> together;
    std::vector<double> peaks;
    for (const SoundCase& c : kSounds) {
        WaveFile wave = LoadWave(std::string(TAMBORO_SOUNDS_DIR "/") + c.name);
        const auto buffer = ReadSamples(wave);
        ASSERT_NE(buffer->audioData, nullptr) << c.name;
        together.resize(std::max<std::size_t>(together.size(), buffer->playLength), 0.0);
        double peak = 0;
        for (std::uint32_t i = 0; i < buffer->playLength; ++i) {
            together[i] += buffer->audioData[i] / 32768.0;
            peak = std::max(peak, std::abs(buffer->audioData[i] / 32768.0));
        }
        peaks.push_back(20 * std::log10(peak));
    }
    double peak = 0;
    for (const double x : together)
        peak = std::max(peak, std::abs(x));
    const double decibels = 20 * std::log10(peak);
    EXPECT_LE(decibels, -1.0);
    EXPECT_GE(decibels, -1.5) << "the kit is turned down no further than it must be";
    const auto [quietest, loudest] = std::minmax_element(peaks.begin(), peaks.end());
    EXPECT_LT(*loudest - *quietest, 0.5) << "the sounds keep their balance";
    EXPECT_GT(*quietest, -12.0);
}

// The generator's noise has a fixed seed, so a second run writes the same bytes.
TEST(DrumSounds, GeneratorIsDeterministic)
{
    const fs::path folder = fs::temp_directory_path() / "tamboro-drum-sounds-test";
    const std::string command = std::string(TAMBORO_MAKE_DRUM_SOUNDS " ") + folder.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const SoundCase& c : kSounds) {
        SCOPED_TRACE(c.name);
        const std::string fresh = Contents(folder / c.name);
        EXPECT_FALSE(fresh.empty());
        EXPECT_EQ(fresh, Contents(fs::path(TAMBORO_SOUNDS_DIR) / c.name));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
