#include "audio/RateConversion.h"

#include <soxr.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

namespace audio {

// libsoxr's high quality: at one minute of stereo it takes under half of libsamplerate's fastest sinc's
// time, and leaves distortion and aliases below -130 dB (bench/rate_converter_bench).
std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, int fromRate, int toRate)
{
    if (channels <= 0 || fromRate <= 0 || toRate <= 0 || !buffer.audioData)
        return nullptr;
    const std::uint64_t frames = buffer.playLength != 0 ? buffer.playLength : buffer.audioBytes / (2u * channels);
    const double ratio = static_cast<double>(toRate) / fromRate;
    const auto outFrames = static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * ratio));
    const std::uint64_t outSamples = outFrames * static_cast<std::uint64_t>(channels);
    if (outSamples * 2 > UINT32_MAX)
        return nullptr;

    auto converted = std::make_unique<AudioBuffer>();
    converted->audioData.reset(new (std::nothrow) std::int16_t[outSamples]);
    if (!converted->audioData)
        return nullptr;

    const std::int16_t* first = buffer.audioData.get() + std::uint64_t{buffer.playBegin} * channels;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER; // the same file converts to the same samples, and an export to the same bytes
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t produced = 0;
    if (soxr_oneshot(fromRate, toRate, static_cast<unsigned>(channels), first, frames, nullptr,
                     converted->audioData.get(), outFrames, &produced, &io, &quality, nullptr) != nullptr ||
        produced == 0)
        return nullptr;

    converted->flags = buffer.flags;
    converted->audioBytes = static_cast<std::uint32_t>(produced * channels * 2);
    converted->playLength = static_cast<std::uint32_t>(produced);
    return converted;
}

} // namespace audio
