#include "audio/WaveFile.h"

#include "../TempFolder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr int kFrames = 22050;

// The fixture folder is ASCII, so widening it byte by byte is exact; names beyond ASCII are
// appended as wide text by the tests themselves.

// Quiet on purpose (peaks near a quarter of full scale): a decoder that scales to the file's own
// peak, instead of to full scale, gives samples four times too loud.
std::vector<short> TestSignal(int frames)
{
    std::vector<short> samples(static_cast<std::size_t>(frames) * kChannels);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        samples[2 * i] = static_cast<short>(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * t)));
        samples[2 * i + 1] = static_cast<short>(std::lround(6000 * std::sin(2 * std::numbers::pi * 661 * t) + (i * 37) % 501 - 250));
    }
    return samples;
}

bool WriteSound(const std::string& path, int format, const std::vector<short>& samples, int channels = kChannels)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    // Floating-point twins hold each sample as a fraction of full scale, not as its integer value.
    sf_command(file, SFC_SET_SCALE_INT_FLOAT_WRITE, nullptr, SF_TRUE);
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_short(file, samples.data(), count) == count;
    return sf_close(file) == 0 && written;
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good();
}

void ExpectEmpty(const WaveFile& wave)
{
    EXPECT_EQ(wave.handle, nullptr);
    EXPECT_EQ(wave.channels, 0);
    EXPECT_EQ(wave.sampleRate, 0);
    EXPECT_EQ(wave.frames, 0);
    EXPECT_EQ(wave.dataBytes, 0u);
    EXPECT_EQ(wave.blockAlign, 0);
    EXPECT_EQ(wave.bitsPerSample, 16);
}

void ExpectNoSamples(const audio::AudioBuffer& buffer)
{
    EXPECT_EQ(buffer.audioBytes, 0u);
    EXPECT_EQ(buffer.audioData, nullptr);
    EXPECT_EQ(buffer.playLength, 0u);
}

// Frees a block full of a pattern, which the allocator most likely hands out again for the next
// request of the same size.
void DirtyFreedMemory(std::size_t bytes)
{
    void* block = std::malloc(bytes);
    std::memset(block, 0x5A, bytes);
    asm volatile("" : : "r"(block) : "memory"); // keep the compiler from dropping the pair
    std::free(block);
}

int OpenDescriptors()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

struct FormatCase {
    const char* name;
    int format;
    bool accepted;
    int tolerance; // largest difference from the 16-bit source that the encoding allows
};

const FormatCase kFormatCases[] = {
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, 0},
    {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true, 0},
    {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, true, 0},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, 1},
    {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, true, 1},
    {"pcm24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, true, 0},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, true, 255},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true, 0},
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false, 0},
    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, false, 0},
    {"adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, false, 0},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 0},
};

TEST(WaveFile, DecodesAcceptedEncodingsTo16BitAndRefusesTheRest)
{
    TempFolder folder;
    const std::vector<short> source = TestSignal(kFrames);
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.name;
        ASSERT_TRUE(WriteSound(path, c.format, source));
        WaveFile wave = LoadWave(path);

        if (!c.accepted) {
            // The decoder itself opens the file, so the refusal is the encoding's.
            SF_INFO info{};
            SNDFILE* direct = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(direct, nullptr);
            sf_close(direct);
            ExpectEmpty(wave);
            ExpectNoSamples(*ReadSamples(wave));
            continue;
        }

        EXPECT_NE(wave.handle, nullptr);
        EXPECT_EQ(wave.sampleRate, kRate);
        EXPECT_EQ(wave.frames, kFrames);
        EXPECT_EQ(wave.channels, 2);
        EXPECT_EQ(wave.bitsPerSample, 16);
        EXPECT_EQ(wave.blockAlign, 4);
        EXPECT_EQ(wave.dataBytes, 88200u);

        const auto buffer = ReadSamples(wave);
        EXPECT_EQ(wave.handle, nullptr) << "the decoder stays open after reading";
        EXPECT_EQ(buffer->audioBytes, 88200u);
        EXPECT_EQ(buffer->playBegin, 0u);
        EXPECT_EQ(buffer->playLength, 22050u);
        ASSERT_NE(buffer->audioData, nullptr);

        int worst = 0;
        for (std::size_t i = 0; i < source.size(); ++i)
            worst = std::max(worst, std::abs(buffer->audioData[i] - source[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

// Floating-point data is decoded at full scale (×32767) and clipped, never scaled to the file's
// peak; a plain short read would turn all of these into -1, 0 or 1.
TEST(WaveFile, FloatingPointDecodesAtFullScaleAndClips)
{
    TempFolder folder;
    const double values[] = {0.25, -0.25, 1.0, -1.0, 1.5, -2.0, 0.0, 0.001};
    const std::int16_t expected[] = {8192, -8192, 32767, -32767, 32767, -32768, 0, 33};
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_WAV | SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(format);
        const std::string path = folder / "values.wav";
        SF_INFO info{.samplerate = kRate, .channels = 1, .format = format};
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(sf_write_double(file, values, std::size(values)), static_cast<sf_count_t>(std::size(values)));
        sf_close(file);

        WaveFile wave = LoadWave(path);
        const auto buffer = ReadSamples(wave);
        ASSERT_EQ(buffer->audioBytes, sizeof expected);
        for (std::size_t i = 0; i < std::size(expected); ++i)
            EXPECT_EQ(buffer->audioData[i], expected[i]) << "value " << values[i];
    }
}

TEST(WaveFile, UnreadableOrSpecialFilesGiveAnEmptyRecord)
{
    TempFolder folder;
    ASSERT_TRUE(WriteText(folder / "empty.wav", ""));
    ASSERT_TRUE(WriteText(folder / "x.wav", "This is a text file, not a sound.\n"));
    ASSERT_TRUE(fs::create_directory(folder / "folder.wav"));
    // A FIFO with no writer: opening it for reading the ordinary way blocks forever.
    ASSERT_EQ(::mkfifo((folder / "fifo.wav").c_str(), 0600), 0);

    for (const char* name : {"missing.wav", "empty.wav", "x.wav", "folder.wav", "fifo.wav"}) {
        SCOPED_TRACE(name);
        WaveFile wave = LoadWave(folder / name);
        ExpectEmpty(wave);
        ExpectNoSamples(*ReadSamples(wave));
    }
}

// Paths are UTF-8, as the window's text is; each name is written and asked for as its UTF-8 bytes.
TEST(WaveFile, OpensNamesBeyondAscii)
{
    TempFolder folder;
    struct NameCase {
        std::string written;
        std::string asked;
        bool opens;
    };
    const NameCase cases[] = {
        {"caf\xC3\xA9.wav", "caf\xC3\xA9.wav", true},
        {"\xE3\x83\x89\xE3\x83\xA9\xE3\x83\xA0.wav", "\xE3\x83\x89\xE3\x83\xA9\xE3\x83\xA0.wav", true},
        {"\xF0\x9F\xA5\x81.wav", "\xF0\x9F\xA5\x81.wav", true},
        // An embedded NUL would otherwise silently name the shorter file.
        {"kick.wav", std::string("kick.wav\0.flac", 14), false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.written);
        ASSERT_TRUE(WriteSound(folder / c.written, SF_FORMAT_WAV | SF_FORMAT_PCM_16, TestSignal(100)));
        WaveFile wave = LoadWave(folder.path.string() + "/" + c.asked);
        EXPECT_EQ(wave.handle != nullptr, c.opens);
        EXPECT_EQ(wave.frames, c.opens ? 100 : 0);
    }
}

// Reading closes the decoder, so a second read, like a read of an empty record, has no samples.
TEST(WaveFile, ReadingWithoutAnOpenDecoderGivesNoSamples)
{
    WaveFile empty;
    ExpectEmpty(empty);
    ExpectNoSamples(*ReadSamples(empty));

    TempFolder folder;
    ASSERT_TRUE(WriteSound(folder / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, TestSignal(100)));
    WaveFile wave = LoadWave(folder / "short.wav");
    EXPECT_EQ(ReadSamples(wave)->audioBytes, 400u);
    ExpectNoSamples(*ReadSamples(wave));
}

// Sizes that do not fit 32 bits must fail the allocation rather than give a buffer shorter than
// its play length. On a 64-bit system the largest 32-bit size would itself be granted, so it must
// be refused outright.
TEST(WaveFile, OverflowingSizesGiveNoSamples)
{
    TempFolder folder;
    ASSERT_TRUE(WriteSound(folder / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, TestSignal(100)));
    struct SizeCase {
        std::uint16_t channels;
        std::int32_t frames;
    };
    const SizeCase cases[] = {
        {2, std::numeric_limits<std::int32_t>::max()}, // count fits, bytes do not
        {3, 1431655766},                               // count itself wraps to 2
        {1024, 2097152},                               // bytes exactly 2^32
        {2, -1},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.frames);
        WaveFile wave = LoadWave(folder / "short.wav");
        ASSERT_NE(wave.handle, nullptr);
        wave.channels = c.channels;
        wave.frames = c.frames;
        ExpectNoSamples(*ReadSamples(wave));
        EXPECT_EQ(wave.handle, nullptr);
    }
}

// Long files are read in growing blocks; every block must hold whole frames and every sample must
// survive the moves between blocks, also for a channel count that divides no power of two.
TEST(WaveFile, LongFilesDecodeWhole)
{
    TempFolder folder;
    constexpr int kLongChannels = 3;
    constexpr int kLongFrames = 200'000;
    std::vector<short> source(std::size_t{kLongFrames} * kLongChannels);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<short>(static_cast<int>(i * 7919 % 60001) - 30000);
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
        SCOPED_TRACE(format);
        const std::string path = folder / "long.wav";
        ASSERT_TRUE(WriteSound(path, format, source, kLongChannels));
        WaveFile wave = LoadWave(path);
        const auto buffer = ReadSamples(wave);
        ASSERT_EQ(buffer->playLength, static_cast<std::uint32_t>(kLongFrames));
        ASSERT_EQ(buffer->audioBytes, source.size() * 2);
        int worst = 0;
        for (std::size_t i = 0; i < source.size(); ++i)
            worst = std::max(worst, std::abs(buffer->audioData[i] - source[i]));
        EXPECT_LE(worst, 1);
    }
}

// Sets the total sample count in a FLAC file's stream header, as a file that lies about its
// length has it.
bool ClaimFlacFrames(const std::string& path, std::uint32_t frames)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    char head[4] = {};
    file.read(head, sizeof head);
    if (!file || std::memcmp(head, "fLaC", 4) != 0)
        return false;
    // Stream header field: 36 bits ending 26 bytes into the file; the top four stay zero.
    unsigned char high = 0;
    file.seekg(21);
    file.read(reinterpret_cast<char*>(&high), 1);
    const char count[5] = {static_cast<char>(high & 0xF0), static_cast<char>(frames >> 24),
                           static_cast<char>(frames >> 16), static_cast<char>(frames >> 8), static_cast<char>(frames)};
    file.seekp(21);
    file.write(count, sizeof count);
    return static_cast<bool>(file.flush());
}

// A FLAC file can claim far more frames than it holds: cut off on the way, or with a header that
// lies (44 bytes can claim a billion frames). The buffer holds exactly what was decoded, never
// memory sized by the claim and never leftover memory.
TEST(WaveFile, FileHoldingLessThanItClaimsGivesOnlyItsSamples)
{
    TempFolder folder;
    struct ClaimCase {
        const char* name;
        int frames;
        bool cut;                 // half the file is cut off
        std::uint32_t claimed;    // frames the header is made to claim; 0 keeps the true count
    };
    const ClaimCase cases[] = {
        {"cut.flac", 20000, true, 0},
        {"lying.flac", 100, false, 1'000'000'000},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<short> source = TestSignal(c.frames);
        const std::string path = folder / c.name;
        ASSERT_TRUE(WriteSound(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, source));
        if (c.cut) {
            ASSERT_EQ(::truncate(path.c_str(), fs::file_size(path) / 2), 0);
        }
        if (c.claimed != 0) {
            ASSERT_TRUE(ClaimFlacFrames(path, c.claimed));
        }

        WaveFile wave = LoadWave(path);
        ASSERT_EQ(wave.frames, static_cast<std::int32_t>(c.claimed != 0 ? c.claimed : c.frames));
        DirtyFreedMemory(source.size() * sizeof(short));
        const auto buffer = ReadSamples(wave);
        ASSERT_NE(buffer->audioData, nullptr);
        const std::uint32_t decoded = buffer->playLength;
        ASSERT_GT(decoded, 0u);
        ASSERT_LE(decoded, static_cast<std::uint32_t>(c.frames));
        if (c.cut) {
            EXPECT_LT(decoded, static_cast<std::uint32_t>(c.frames));
        }
        EXPECT_EQ(buffer->audioBytes, decoded * kChannels * 2);
        EXPECT_EQ(wave.frames, static_cast<std::int32_t>(decoded));
        EXPECT_EQ(wave.dataBytes, buffer->audioBytes);
        for (std::size_t i = 0; i < std::size_t{decoded} * kChannels; ++i)
            ASSERT_EQ(buffer->audioData[i], source[i]) << "at sample " << i;
    }
}

// Every path through loading and reading gives its descriptors back: ten thousand loads would
// exhaust the process's limit otherwise.
TEST(WaveFile, RepeatedLoadsLeaveNoFilesOpen)
{
    TempFolder folder;
    ASSERT_TRUE(WriteSound(folder / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, TestSignal(64)));
    ASSERT_TRUE(WriteSound(folder / "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, TestSignal(64)));
    ASSERT_TRUE(WriteText(folder / "x.wav", "not a sound"));
    const std::string good = folder / "good.wav";
    const std::string refused = folder / "ulaw.wav";
    const std::string garbage = folder / "x.wav";

    const int before = OpenDescriptors();
    WaveFile slot;
    for (int i = 0; i < 10000; ++i) {
        switch (i % 4) {
        case 0: // loaded and read, as at every Start
            slot = LoadWave(good);
            ASSERT_EQ(ReadSamples(slot)->audioBytes, 256u);
            break;
        case 1: // loaded and replaced before it was read
            slot = LoadWave(good);
            ASSERT_NE(slot.handle, nullptr);
            break;
        case 2:
            slot = LoadWave(refused);
            break;
        case 3:
            slot = LoadWave(garbage);
            break;
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

} // namespace
