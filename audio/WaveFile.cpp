#include "audio/WaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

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

// How many frames the file's size can plausibly decode to: PCM never expands more than twofold in
// 16-bit samples (8-bit samples), and lossless compression rarely beyond 32-fold.
sf_count_t PlausibleFrames(SNDFILE* handle, int channels)
{
    SF_EMBED_FILE_INFO file{};
    if (sf_command(handle, SFC_GET_EMBED_FILE_INFO, &file, sizeof file) != 0 || file.length <= 0)
        return 0;
    constexpr sf_count_t kExpansion = 32;
    return file.length / 2 * kExpansion / channels;
}

std::int16_t FullScale(float value)
{
    if (std::isnan(value))
        return 0;
    const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(std::lrint(scaled));
}

// Frames decoded at a time: what a load holds of the file beside its result.
constexpr sf_count_t kDecodeFrames = 4096;
constexpr sf_count_t kDirectFrames = sf_count_t{1} << 16;

// The decoder's own short read would scale floating-point data by 1.0 (silence) or by the file's
// peak (a quiet file made loud); full scale keeps a float file level with its 16-bit twin.
sf_count_t ReadBlock(SNDFILE* handle, bool isFloat, std::int16_t* samples, std::vector<float>& floats, sf_count_t frames, int channels)
{
    if (!isFloat)
        return sf_readf_short(handle, samples, frames);
    const sf_count_t got = sf_readf_float(handle, floats.data(), frames);
    if (got > 0)
        std::transform(floats.data(), floats.data() + got * channels, samples, FullScale);
    return got;
}

std::uint32_t LittleEndian32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// The decoder refuses a WAV file whose rate is 0 or beyond 31 bits without saying why; its header
// says, so the refusal can name the rate.
std::string RateRefusal(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat status {};
    unsigned char header[4096];
    ssize_t length = 0;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        length = ::read(fd, header, sizeof header);
    ::close(fd);
    if (length < 12 || (std::memcmp(header, "RIFF", 4) != 0 && std::memcmp(header, "RF64", 4) != 0) ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return {};
    for (std::size_t at = 12; at + 16 <= static_cast<std::size_t>(length);) {
        const std::uint32_t size = LittleEndian32(header + at + 4);
        if (std::memcmp(header + at, "fmt ", 4) == 0) {
            const std::uint32_t rate = LittleEndian32(header + at + 12);
            if (rate == 0 || rate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
                return "its sample rate, " + std::to_string(rate) + " Hz, is not one a sound can have (1 to " +
                       std::to_string(std::numeric_limits<std::int32_t>::max()) + " Hz)";
            return {};
        }
        if (size > static_cast<std::size_t>(length))
            return {};
        at += 8 + std::size_t{size} + (size & 1);
    }
    return {};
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
        problem = other.problem;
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
    WaveFile empty;
    empty.problem = std::move(wave.problem);
    return empty;
}

bool DescribeWave(WaveFile& wave, const char* path)
{
    wave.Close();
    wave.info = SF_INFO{};
    wave.identity = FileIdentity{};
    wave.problem.clear();
    if (path == nullptr)
        return false;
    wave.handle = OpenRegularFile(path, wave.info, wave.identity);
    if (wave.handle == nullptr) {
        wave.problem = RateRefusal(path);
        return false;
    }

    wave.sampleRate = wave.info.samplerate;
    // The record's 16-bit sizes saturate; a load reads the header's own 64-bit length.
    wave.frames = static_cast<std::int32_t>(std::clamp<sf_count_t>(wave.info.frames, 0, std::numeric_limits<std::int32_t>::max()));
    wave.channels = static_cast<std::uint16_t>(wave.info.channels);
    if (!IsAcceptedEncoding(wave.info.format & SF_FORMAT_SUBMASK)) {
        wave.Close();
        return false;
    }

    wave.bitsPerSample = 16;
    wave.blockAlign = static_cast<std::uint16_t>(2 * wave.channels);
    wave.dataBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{wave.blockAlign} * static_cast<std::uint64_t>(wave.frames), kOverflowBytes));
    return true;
}

LoadedSound DecodeSound(WaveFile& wave, int outputRate, const audio::SoundShape& shape, const LoadControl& control)
{
    LoadedSound loaded;
    if (wave.handle == nullptr)
        return loaded;
    // The record is what is decoded; one that no longer agrees with the decoder gives nothing.
    if (wave.channels == 0 || wave.channels != wave.info.channels || wave.frames < 0) {
        wave.Close();
        return loaded;
    }
    sf_seek(wave.handle, 0, SEEK_SET);
    const int channels = wave.channels;
    // The record's count saturates; past it, the header's own 64-bit length counts.
    constexpr auto kMostFrames = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const auto recorded = static_cast<std::uint64_t>(wave.frames);
    const auto header = static_cast<std::uint64_t>(std::max<sf_count_t>(wave.info.frames, 0));
    const std::uint64_t claimed = recorded < kMostFrames ? recorded : std::max(recorded, header);
    audio::SoundConverter converter(channels, wave.sampleRate, outputRate > 0 ? outputRate : wave.sampleRate, shape, claimed);
    // The length is only the header's claim: a few bytes of FLAC can claim gigabytes and hold nothing.
    // A claim that the file's size can back is taken at its word, in one allocation; a larger one gets
    // memory as the decoder delivers samples, so a lying or cut-off file costs only its real samples.
    if (const sf_count_t plausible = PlausibleFrames(wave.handle, channels); plausible > 0)
        converter.limitFirstCapacity(static_cast<std::uint64_t>(plausible));
    else
        converter.limitFirstCapacity(0);

    const bool isFloat = IsFloatEncoding(wave.info.format);
    std::vector<std::int16_t> block(static_cast<std::size_t>(kDecodeFrames * channels));
    std::vector<float> floats(isFloat ? block.size() : 0);
    std::uint64_t decoded = 0;
    while (converter.problem().empty() && decoded < claimed) {
        if (control.cancelled != nullptr && control.cancelled->load()) {
            wave.Close();
            loaded.cancelled = true;
            loaded.problem = "the load was cancelled";
            return loaded;
        }
        // A sound that passes through unchanged is decoded straight into its place, in larger blocks.
        std::int16_t* place = converter.spaceFor(std::min<std::uint64_t>(kDirectFrames, claimed - decoded));
        const sf_count_t most = place != nullptr && !isFloat ? kDirectFrames : kDecodeFrames;
        const auto wanted = static_cast<sf_count_t>(std::min<std::uint64_t>(most, claimed - decoded));
        const sf_count_t got = std::clamp<sf_count_t>(
            ReadBlock(wave.handle, isFloat, place != nullptr ? place : block.data(), floats, wanted, channels), 0, wanted);
        if (place != nullptr)
            converter.taken(static_cast<std::uint64_t>(got));
        else if (got > 0)
            converter.feed(block.data(), static_cast<std::uint64_t>(got));
        decoded += static_cast<std::uint64_t>(got);
        if (control.progressed)
            control.progressed(static_cast<double>(decoded) / static_cast<double>(claimed));
        if (got < wanted)
            break;
    }
    wave.Close();

    // The record now states what was decoded; memory past it is never read.
    wave.frames = static_cast<std::int32_t>(std::min(decoded, kMostFrames));
    wave.dataBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(decoded * 2 * static_cast<std::uint64_t>(channels), kOverflowBytes));
    loaded.buffer = converter.finish();
    loaded.problem = converter.problem();
    return loaded;
}

std::unique_ptr<audio::AudioBuffer> ReadSamples(WaveFile& wave)
{
    LoadedSound loaded = DecodeSound(wave, 0, {});
    if (!loaded.buffer) {
        wave.Close();
        loaded.buffer = std::make_unique<audio::AudioBuffer>();
    }
    return std::move(loaded.buffer);
}
