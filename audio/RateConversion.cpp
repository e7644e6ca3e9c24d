#include "audio/RateConversion.h"

#include <soxr.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <algorithm>

namespace audio {

// libsoxr's high quality: at one minute of stereo it takes under half of libsamplerate's fastest sinc's
// time, and leaves distortion and aliases below -130 dB (bench/rate_converter_bench).
std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, double fromRate, double toRate)
{
    if (channels <= 0 || !(fromRate > 0) || !(toRate > 0) || !buffer.audioData)
        return nullptr;
    const std::uint64_t frames = buffer.playLength != 0 ? buffer.playLength : buffer.audioBytes / (2u * channels);
    const double ratio = toRate / fromRate;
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

namespace {

std::uint64_t FramesOf(const AudioBuffer& buffer, int channels)
{
    return buffer.playLength != 0 ? buffer.playLength : buffer.audioBytes / (2u * static_cast<std::uint32_t>(channels));
}

} // namespace

std::unique_ptr<AudioBuffer> ShapeSound(std::unique_ptr<AudioBuffer> buffer, int channels, int rate, const SoundShape& shape)
{
    if (!buffer || channels <= 0 || rate <= 0)
        return nullptr;
    const std::uint64_t frames = FramesOf(*buffer, channels);
    auto frameAt = [rate](int ms) { return static_cast<std::uint64_t>(std::llround(static_cast<double>(ms) * rate / 1000.0)); };
    const std::uint64_t begin = std::min(frames, frameAt(std::max(shape.startMs, 0)));
    const std::uint64_t end = shape.endMs ? std::min(frames, frameAt(*shape.endMs)) : frames;
    if (begin != 0 || end != frames) {
        if (end <= begin)
            return nullptr;
        auto trimmed = std::make_unique<AudioBuffer>();
        const std::uint64_t samples = (end - begin) * static_cast<std::uint64_t>(channels);
        trimmed->audioData.reset(new (std::nothrow) std::int16_t[samples]);
        if (!trimmed->audioData)
            return nullptr;
        const std::int16_t* from = buffer->audioData.get() + (std::uint64_t{buffer->playBegin} + begin) * static_cast<std::uint64_t>(channels);
        std::copy(from, from + samples, trimmed->audioData.get());
        // A cut end fades out over 2 ms, so that it does not click.
        if (end < frames) {
            const std::uint64_t fade = std::min<std::uint64_t>(end - begin, static_cast<std::uint64_t>(std::max(1, rate / 500)));
            for (std::uint64_t i = 0; i < fade; ++i) {
                const double gain = static_cast<double>(fade - 1 - i) / static_cast<double>(fade);
                for (int channel = 0; channel < channels; ++channel) {
                    std::int16_t& sample = trimmed->audioData[(end - begin - fade + i) * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(channel)];
                    sample = static_cast<std::int16_t>(std::lround(sample * gain));
                }
            }
        }
        trimmed->flags = buffer->flags;
        trimmed->audioBytes = static_cast<std::uint32_t>(samples * 2);
        trimmed->playLength = static_cast<std::uint32_t>(end - begin);
        buffer = std::move(trimmed);
    }
    if (shape.tune == 0)
        return buffer;
    // Played faster by 2^(tune / 12): as if recorded at that much higher a rate.
    return ConvertRate(*buffer, channels, rate * std::pow(2.0, std::clamp(shape.tune, -kMaxTune, kMaxTune) / 12.0), rate);
}

} // namespace audio
