// Loading a track's sound for an output at 48 kHz: every rate the decoder reads plays at its own
// pitch and length, a rate that cannot be played is said with its number, and a long many-channel
// sound is converted as it is decoded, so the load never holds it whole at its own rate.
#include "audio/AudioEngine.h"
#include "audio/SampleSlot.h"

#include "platform/WindowServices.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <numbers>
#include <string>
#include <vector>

namespace {

// What operator new has handed out and not yet taken back, and the most of it since the last reset:
// the memory a load holds, as the program's own allocations count it.
std::atomic<long long> g_liveBytes = 0;
std::atomic<long long> g_peakBytes = 0;

void* Allocate(std::size_t size) noexcept
{
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory != nullptr) {
        const long long live = g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(memory))) +
                               static_cast<long long>(malloc_usable_size(memory));
        long long peak = g_peakBytes.load();
        while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return memory;
}

void Release(void* memory) noexcept
{
    if (memory == nullptr)
        return;
    g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(memory)));
    std::free(memory);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* memory = Allocate(size))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }

namespace {

using audio::AudioEngine;
using audio::MasteringVoice;

constexpr int kOutputRate = 48000;

// `frames` frames of a 1 kHz sine at half scale on every channel, written a second at a time.
bool WriteSine(const std::string& path, int rate, int channels, long long frames, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16)
{
    SF_INFO info{.samplerate = rate, .channels = channels, .format = format};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<short> block;
    bool written = true;
    for (long long done = 0; done < frames && written;) {
        const long long count = std::min<long long>(frames - done, std::max(rate, 1));
        block.resize(static_cast<std::size_t>(count * channels));
        for (long long i = 0; i < count; ++i) {
            const auto sample = static_cast<short>(std::lround(16384 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(done + i) / rate)));
            for (int channel = 0; channel < channels; ++channel)
                block[static_cast<std::size_t>(i * channels + channel)] = sample;
        }
        written = sf_writef_short(file, block.data(), count) == count;
        done += count;
    }
    return sf_close(file) == 0 && written;
}

class SoundLoad : public testing::Test {
protected:
    std::unique_ptr<AudioEngine> audio;
    MasteringVoice* master = nullptr;
    TempFolder folder;
    std::vector<std::string> boxes;
    platform::WindowServices previous;

    void SetUp() override
    {
        std::string reason;
        ASSERT_EQ(AudioEngine::Create(audio, reason), audio::kAudioOk) << reason;
        ASSERT_EQ(audio->createOfflineMasteringVoice(master, kOutputRate, 2), audio::kAudioOk);
        previous = platform::InstallWindowServices(
            {.messageBox = [this](platform::Dialog*, const std::string& text, const std::string&) { boxes.push_back(text); }});
    }
    void TearDown() override { platform::InstallWindowServices(previous); }

    // Upward zero crossings a second of the left channel over `frames` rendered frames, past the first 1000.
    double HeardFrequency(int frames)
    {
        std::vector<float> out(static_cast<std::size_t>(frames) * 2);
        audio->renderOffline(out);
        int crossings = 0;
        for (int i = 1001; i < frames; ++i)
            crossings += out[2 * i - 2] < 0 && out[2 * i] >= 0 ? 1 : 0;
        return crossings / (static_cast<double>(frames - 1001) / kOutputRate);
    }
};

TEST_F(SoundLoad, EveryRateTheDecoderReadsPlaysAtItsPitchAndLength)
{
    for (const int rate : {8000, 11025, 37800, 44100, 48000, 96000, 192000, 384000, 705600, 768000, 1'000'000}) {
        SCOPED_TRACE(rate);
        const long long frames = rate / 4 + 17; // a quarter second and a few frames, so that the ratio is uneven
        const std::string path = folder / (std::to_string(rate) + ".wav");
        ASSERT_TRUE(WriteSine(path, rate, 2, frames));
        SampleSlot slot;
        slot.fileName = path;
        slot.wave = LoadWave(path);
        boxes.clear();
        CreateVoice(slot, audio.get());
        ASSERT_NE(slot.voice, nullptr) << (boxes.empty() ? "" : boxes[0]);
        EXPECT_TRUE(boxes.empty());
        EXPECT_NEAR(slot.layers.at(0)->playLength, std::round(static_cast<double>(frames) * kOutputRate / rate), 2.0);
        ASSERT_FALSE(SoundOnce(slot, std::nullopt));
        EXPECT_NEAR(HeardFrequency(9000), 1000, 15);
        DropVoice(slot);
    }
}

// A 16-bit stereo WAV file of 100 silent frames whose header gives `rate`, as no encoder would write it.
bool WriteHeaderRate(const std::string& path, std::uint32_t rate)
{
    auto le = [](std::string& to, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to += static_cast<char>(value >> (8 * i) & 0xff);
    };
    std::string body = "WAVEfmt ";
    le(body, 16, 4);
    le(body, 1, 2);
    le(body, 2, 2);
    le(body, rate, 4);
    le(body, rate * 4, 4);
    le(body, 4, 2);
    le(body, 16, 2);
    body += "data";
    le(body, 400, 4);
    body += std::string(400, '\0');
    std::string file = "RIFF";
    le(file, static_cast<std::uint32_t>(body.size()), 4);
    std::ofstream(path, std::ios::binary) << file << body;
    return std::filesystem::file_size(path) == file.size() + body.size();
}

// A rate the decoder refuses (0, or past 31 bits), and one it reads that makes too long a sound (60 000
// frames at 1 Hz are 2.88 · 10⁹ at 48 kHz, past what a buffer holds): the box names the file and the
// rate, and nothing is allocated for the sound.
TEST_F(SoundLoad, ARateThatCannotBePlayedIsSaidWithItsNumber)
{
    const struct {
        const char* name;
        std::uint32_t headerRate; // written as a raw header; 0 with `decodedRate`
        int decodedRate;          // written by the encoder
        const char* said;
    } cases[] = {
        {"zero.wav", 0, 0, "0 Hz"},
        {"huge.wav", 4'294'967'295u, 0, "4294967295 Hz"},
        {"slow.wav", 0, 1, "1 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        ASSERT_TRUE(c.decodedRate != 0 ? WriteSine(path, c.decodedRate, 1, 60'000) : WriteHeaderRate(path, c.headerRate));
        SampleSlot slot;
        slot.fileName = path;
        slot.wave = LoadWave(path);
        boxes.clear();
        const long long before = g_liveBytes.load();
        g_peakBytes.store(before);
        CreateVoice(slot, audio.get());
        EXPECT_LT(g_peakBytes.load() - before, 64ll << 20);
        EXPECT_EQ(slot.voice, nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(c.said), std::string::npos) << boxes[0];
        EXPECT_NE(boxes[0].find(path), std::string::npos) << boxes[0];
    }
}

// Six seconds of eight channels at 192 kHz: 18 MB decoded at its own rate, 4.6 MB at 48 kHz. Loading it
// holds the result and a block, never the decoded whole beside it.
TEST_F(SoundLoad, ALongManyChannelSoundIsConvertedAsItIsDecoded)
{
    constexpr int kRate = 192000;
    constexpr int kChannels = 8;
    constexpr long long kFrames = 6LL * kRate;
    const std::string path = folder / "long.wav";
    ASSERT_TRUE(WriteSine(path, kRate, kChannels, kFrames));
    struct Case {
        const char* name;
        audio::SoundShape shape;
        double lengthFactor; // of the sound at 48 kHz
    };
    for (const Case& c : {Case{"untuned", {}, 1.0}, Case{"tuned down an octave", {.tune = -12}, 2.0}}) {
        SCOPED_TRACE(c.name);
        SampleSlot slot;
        slot.fileName = path;
        slot.shape = c.shape;
        slot.wave = LoadWave(path);
        const double converted = static_cast<double>(kFrames) / 4 * c.lengthFactor * kChannels * 2;
        const long long before = g_liveBytes.load();
        g_peakBytes.store(before);
        CreateVoice(slot, audio.get());
        ASSERT_NE(slot.voice, nullptr);
        EXPECT_NEAR(slot.layers.at(0)->playLength, static_cast<double>(kFrames) / 4 * c.lengthFactor, 4.0);
        const double held = static_cast<double>(g_peakBytes.load() - before);
        EXPECT_LT(held, converted + (3 << 20)) << "held " << held / 1e6 << " MB for " << converted / 1e6 << " MB converted";
        DropVoice(slot);
    }
}

} // namespace
