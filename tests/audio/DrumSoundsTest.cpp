#include "audio/WaveFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::wstring Widen(const std::string& ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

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

TEST(DrumSounds, HaveTheirLengthsAndPeakNearMinusOneDecibel)
{
    for (const SoundCase& c : kSounds) {
        SCOPED_TRACE(c.name);
        WaveFile wave = LoadWave(Widen(std::string(TAMBORO_SOUNDS_DIR "/") + c.name));
        EXPECT_EQ(wave.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(wave.sampleRate, 48000);
        EXPECT_EQ(wave.channels, 1);
        const double seconds = wave.frames / 48000.0;
        EXPECT_GE(seconds, c.shortest);
        EXPECT_LE(seconds, c.longest);

        const auto buffer = ReadSamples(wave);
        ASSERT_NE(buffer->audioData, nullptr);
        int peak = 0;
        for (std::uint32_t i = 0; i < buffer->playLength; ++i)
            peak = std::max(peak, std::abs(int{buffer->audioData[i]}));
        const double peakDecibels = 20 * std::log10(peak / 32767.0);
        EXPECT_NEAR(peakDecibels, -1.0, 0.3);
        // Ending on silence: a sound cut off mid-wave clicks at every trigger.
        EXPECT_EQ(buffer->audioData[buffer->playLength - 1], 0);
    }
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
