#include "audio/WaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t kOverflowBytes = std::numeric_limits<std::uint32_t>::max();

// Only a regular file may reach the decoder: a FIFO would block the window on open and a device
// never ends. The open itself cannot wait (O_NONBLOCK), and the decoder reads the very descriptor
// that was checked, so nothing can be swapped in between.
SNDFILE* OpenRegularFile(const char* path, SF_INFO& info, FileIdentity& identity)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    identity = { status.st_dev, status.st_ino, status.st_size,
                 std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec };
    // From here the decoder owns the descriptor and closes it, also when it refuses the file.
    return sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
}

bool IsAcceptedEncoding(int subFormat)
{
    switch (subFormat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
        return true;
    default:
        return false;
    }
}

bool IsFloatEncoding(int format)
{
    const int subFormat = format & SF_FORMAT_SUBMASK;
    return subFormat == SF_FORMAT_FLOAT || subFormat == SF_FORMAT_DOUBLE;
}

// The sizes come from the file's header, so they are checked before anything is allocated. An
// overflowing size becomes the largest 32-bit value, for which no memory is ever given, so the
// buffer can never come out shorter than the length it claims.
std::uint32_t SampleBytes(std::uint16_t channels, std::int32_t frames)
{
    if (frames < 0)
        return kOverflowBytes;
    const std::uint64_t bytes = 2 * std::uint64_t{channels} * static_cast<std::uint64_t>(frames);
    return bytes >= kOverflowBytes ? kOverflowBytes : static_cast<std::uint32_t>(bytes);
}

// Whole frames only: the decoder refuses reads that split one.
sf_count_t FirstBlockSamples(int channels)
{
    constexpr sf_count_t kFirstFrames = sf_count_t{1} << 16;
    return kFirstFrames * channels;
}

// How many 16-bit samples the file's size can plausibly decode to: PCM never expands more than
// twofold (8-bit samples), and lossless compression rarely beyond 32-fold. Rounded to whole frames.
sf_count_t PlausibleSamples(SNDFILE* handle, int channels)
{
    SF_EMBED_FILE_INFO file{};
    if (sf_command(handle, SFC_GET_EMBED_FILE_INFO, &file, sizeof file) != 0 || file.length <= 0)
        return 0;
    constexpr sf_count_t kExpansion = 32;
    const sf_count_t samples = file.length / 2 * kExpansion;
    return samples - samples % channels;
}

std::int16_t FullScale(float value)
{
    if (std::isnan(value))
        return 0;
    const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrint(scaled));
}

// The decoder's own short read would scale floating-point data by 1.0 (silence) or by the file's
// peak (a quiet file made loud); full scale keeps a float file level with its 16-bit twin.
sf_count_t ReadFloatSamples(SNDFILE* handle, std::int16_t* samples, sf_count_t count, int channels)
{
    constexpr sf_count_t kChunkSamples = 8192;
    float chunk[kChunkSamples];
    const sf_count_t framesPerChunk = kChunkSamples / channels;
    sf_count_t done = 0;
    while (framesPerChunk > 0 && done < count) {
        const sf_count_t frames = std::min(framesPerChunk, (count - done) / channels);
        const sf_count_t got = sf_readf_float(handle, chunk, frames);
        if (got <= 0)
            break;
        std::transform(chunk, chunk + got * channels, samples + done, FullScale);
        done += got * channels;
    }
    return done;
}

} // namespace

WaveFile::WaveFile(WaveFile&& other) noexcept
{
    *this = std::move(other);
}

WaveFile& WaveFile::operator=(WaveFile&& other) noexcept
{
    if (this != &other) {
        Close();
        info = other.info;
        handle = std::exchange(other.handle, nullptr);
        dataBytes = other.dataBytes;
        sampleRate = other.sampleRate;
        frames = other.frames;
        channels = other.channels;
        bitsPerSample = other.bitsPerSample;
        blockAlign = other.blockAlign;
        identity = other.identity;
    }
    return *this;
}

WaveFile::~WaveFile()
{
    Close();
}

void WaveFile::Close()
{
    if (handle != nullptr) {
        sf_close(handle);
        handle = nullptr;
    }
}

WaveFile LoadWave(std::string_view path)
{
    // An embedded NUL would otherwise silently name the shorter file.
    if (path.find('\0') != std::string_view::npos)
        return WaveFile{};
    const std::string terminated(path);
    WaveFile wave;
    if (DescribeWave(wave, terminated.c_str()))
        return wave;
    return WaveFile{};
}

bool DescribeWave(WaveFile& wave, const char* path)
{
    wave.Close();
    wave.info = SF_INFO{};
    wave.identity = FileIdentity{};
    if (path == nullptr)
        return false;
    wave.handle = OpenRegularFile(path, wave.info, wave.identity);
    if (wave.handle == nullptr)
        return false;

    wave.sampleRate = wave.info.samplerate;
    wave.frames = static_cast<std::int32_t>(wave.info.frames);
    wave.channels = static_cast<std::uint16_t>(wave.info.channels);
    if (!IsAcceptedEncoding(wave.info.format & SF_FORMAT_SUBMASK)) {
        wave.Close();
        return false;
    }

    wave.bitsPerSample = 16;
    wave.blockAlign = static_cast<std::uint16_t>(2 * wave.channels);
    wave.dataBytes = std::uint32_t{wave.blockAlign} * static_cast<std::uint32_t>(wave.frames);
    return true;
}

std::unique_ptr<audio::AudioBuffer> ReadSamples(WaveFile& wave)
{
    auto buffer = std::make_unique<audio::AudioBuffer>();
    buffer->flags = audio::kEndOfStream;
    if (wave.handle == nullptr)
        return buffer;

    sf_seek(wave.handle, 0, SEEK_SET);
    const std::uint32_t bytes = SampleBytes(wave.channels, wave.frames);
    if (bytes == 0 || bytes == kOverflowBytes) {
        wave.Close();
        return buffer;
    }

    // The length is only the header's claim: a few bytes of FLAC can claim gigabytes and hold
    // nothing. A claim that the file's size can back is taken at its word, in one allocation; a
    // larger one gets memory as the decoder delivers samples, so a lying or cut-off file costs only
    // its real samples. Running out of memory leaves the track silent instead of ending the program.
    const sf_count_t count = bytes / 2;
    const sf_count_t firstCapacity = std::min(count, std::max(FirstBlockSamples(wave.channels),
                                                              PlausibleSamples(wave.handle, wave.channels)));
    const bool isFloat = IsFloatEncoding(wave.info.format);
    std::unique_ptr<std::int16_t[]> samples;
    sf_count_t capacity = 0;
    sf_count_t done = 0;
    while (done < count) {
        if (done == capacity) {
            const sf_count_t grown = std::min(count, std::max(firstCapacity, 2 * capacity));
            std::unique_ptr<std::int16_t[]> larger(new (std::nothrow) std::int16_t[grown]);
            if (larger == nullptr) {
                wave.Close();
                return buffer;
            }
            std::copy_n(samples.get(), done, larger.get());
            samples = std::move(larger);
            capacity = grown;
        }
        const sf_count_t wanted = capacity - done;
        const sf_count_t got = isFloat
            ? ReadFloatSamples(wave.handle, samples.get() + done, wanted, wave.channels)
            : sf_read_short(wave.handle, samples.get() + done, wanted);
        done += std::clamp<sf_count_t>(got, 0, wanted);
        if (got < wanted)
            break;
    }
    wave.Close();
    done -= done % wave.channels;
    if (done == 0)
        return buffer;

    // The record now states what was decoded, so dataBytes equals the buffer's byte count; memory
    // past it is never read.
    wave.frames = static_cast<std::int32_t>(done / wave.channels);
    wave.dataBytes = static_cast<std::uint32_t>(done * 2);
    buffer->audioBytes = wave.dataBytes;
    buffer->audioData = std::move(samples);
    buffer->playLength = static_cast<std::uint32_t>(wave.frames);
    return buffer;
}
