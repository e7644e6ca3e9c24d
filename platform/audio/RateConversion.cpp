/*
 * Resamples the played part of an interleaved 16-bit buffer in one libsamplerate pass, through
 * float and back into a new buffer; the source is left unchanged, and a refused or failed
 * conversion returns null.
 */
#include "platform/RateConversion.h"

#include <samplerate.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>

namespace platform {

std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, int fromRate, int toRate)
{
    if (channels <= 0 || fromRate <= 0 || toRate <= 0 || !buffer.audioData)
        return nullptr;
    // A zero play length stands for all the data: 400 bytes of stereo are 100 frames.
    const std::uint64_t frames = buffer.playLength != 0 ? buffer.playLength : buffer.audioBytes / (2u * channels);
    const double ratio = static_cast<double>(toRate) / fromRate;
    // Rounded up so that a last partial frame has room: 100 frames from 44100 to 48000 give 108.8,
    // so 109.
    const auto outFrames = static_cast<std::uint64_t>(std::ceil(static_cast<double>(frames) * ratio));
    const std::uint64_t inSamples = frames * static_cast<std::uint64_t>(channels);
    const std::uint64_t outSamples = outFrames * static_cast<std::uint64_t>(channels);
    // The output's byte count must fit the 32-bit audioBytes, and the input's sample count the int
    // that libsamplerate's converters take.
    if (outSamples * 2 > UINT32_MAX || inSamples > INT_MAX)
        return nullptr;

    std::unique_ptr<float[]> in(new (std::nothrow) float[inSamples]);
    std::unique_ptr<float[]> out(new (std::nothrow) float[outSamples]);
    auto converted = std::make_unique<AudioBuffer>();
    converted->audioData.reset(new (std::nothrow) std::int16_t[outSamples]);
    if (!in || !out || !converted->audioData)
        return nullptr;

    const std::int16_t* first = buffer.audioData.get() + std::uint64_t{buffer.playBegin} * channels;
    src_short_to_float_array(first, in.get(), static_cast<int>(inSamples));
    SRC_DATA data{};
    data.data_in = in.get();
    data.input_frames = static_cast<long>(frames);
    data.data_out = out.get();
    data.output_frames = static_cast<long>(outFrames);
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_FASTEST, channels) != 0)
        return nullptr;
    // The converter may make fewer frames than there was room for, so the lengths below come from
    // its own count.
    const auto produced = static_cast<std::uint64_t>(data.output_frames_gen);
    src_float_to_short_array(out.get(), converted->audioData.get(), static_cast<int>(produced * channels));

    converted->flags = buffer.flags;
    converted->audioBytes = static_cast<std::uint32_t>(produced * channels * 2);
    converted->playLength = static_cast<std::uint32_t>(produced);
    return converted;
}

} // namespace platform
