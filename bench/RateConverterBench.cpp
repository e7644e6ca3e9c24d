// Rate converters side by side, 44.1 kHz to 48 kHz: what each costs and how clean it is.
//   CPU: four stereo voices converted as they play, in blocks of 256 output frames (the mixer's way);
//        and one minute of stereo converted whole, as Start does when it converts at load.
//   Quality: a 1 kHz and a 15 kHz sine at -6 dBFS; THD+N (everything but the tone)
//        and the largest alias (the loudest single component that is not the tone).
// Prints figures; not a test.

#include <samplerate.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Both rates are exact in the double ratio's operands: 48000 / 44100 reduces to 160 / 147, so 147
// input frames become 160 output frames, a ratio of about 1.0884.
constexpr int kFrom = 44100;
constexpr int kTo = 48000;
constexpr double kRatio = static_cast<double>(kTo) / kFrom;
constexpr int kBlockFrames = 256;
constexpr int kChannels = 2;

// One converter that works a block at a time, the way a voice converts while it plays.
struct Streaming {
    // Counts are in frames, not samples: with two channels a frame is two floats. The return value
    // is the number of frames written to `out`, at most `outFrames`. `used` tells how much input
    // was taken, which can be less than was offered, so the caller must advance by `used` and
    // offer the rest again.
    std::function<long(const float* in, long inFrames, long& used, float* out, long outFrames)> process;
    // Frees the library state that `process` works on. Copies of a Streaming share that one state
    // through a raw pointer, so call this once among all copies and do not call `process`
    // afterwards.
    std::function<void()> destroy;
};

Streaming MakeLibsamplerate(int type)
{
    int error = 0;
    SRC_STATE* state = src_new(type, kChannels, &error);
    return {
        [state](const float* in, long inFrames, long& used, float* out, long outFrames) {
            SRC_DATA data{};
            data.data_in = in;
            data.input_frames = inFrames;
            data.data_out = out;
            data.output_frames = outFrames;
            // The ratio is output rate over input rate, and it goes in with every call because
            // SRC_DATA is built afresh each time.
            data.src_ratio = kRatio;
            src_process(state, &data);
            used = data.input_frames_used;
            return data.output_frames_gen;
        },
        [state] { src_delete(state); },
    };
}

Streaming MakeSoxr(unsigned long quality)
{
    // Interleaved floats on both sides, the same layout the libsamplerate converter takes, so
    // ConvertStreaming can drive either one.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t spec = soxr_quality_spec(quality, 0);
    // One thread, so that the elapsed time can be read as a share of a single core.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t state = soxr_create(kFrom, kTo, kChannels, &error, &io, &spec, &runtime);
    return {
        [state](const float* in, long inFrames, long& used, float* out, long outFrames) {
            std::size_t inDone = 0;
            std::size_t outDone = 0;
            soxr_process(state, in, static_cast<std::size_t>(inFrames), &inDone, out, static_cast<std::size_t>(outFrames), &outDone);
            used = static_cast<long>(inDone);
            return static_cast<long>(outDone);
        },
        [state] { soxr_delete(state); },
    };
}

struct Converter {
    std::string name;
    // A factory rather than a converter, because a converter keeps filter history: each tone and
    // each voice starts from a new state.
    std::function<Streaming()> make;
};

std::vector<float> Sine(double frequency, int frames)
{
    std::vector<float> samples(static_cast<std::size_t>(frames) * kChannels);
    for (int i = 0; i < frames; ++i) {
        // The peak of 0.5 is 20 × log10(0.5), about -6 dBFS. Both channels get the same value, so
        // Measure loses nothing by reading only the left one.
        const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * frequency * i / kFrom));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return samples;
}

// Converts `input` whole, block by block; returns the output (interleaved stereo).
std::vector<float> ConvertStreaming(Streaming& converter, const std::vector<float>& input)
{
    const long inFrames = static_cast<long>(input.size() / kChannels);
    std::vector<float> output;
    std::vector<float> block(kBlockFrames * kChannels);
    long position = 0;
    while (true) {
        long used = 0;
        // Filling 256 output frames takes about 256 × 147 / 160 = 235 input frames, so a full
        // chunk offers more than one block usually needs. What is left over is offered again,
        // since `position` moves only by `used`. Near the end the chunk shrinks, down to 0 once
        // the input is used up.
        const long chunk = std::min<long>(256, inFrames - position);
        const long made = converter.process(input.data() + position * kChannels, chunk, used, block.data(), kBlockFrames);
        position += used;
        output.insert(output.end(), block.begin(), block.begin() + made * kChannels);
        // Both conditions are needed. A converter may still have output ready after taking the
        // last input, so calls go on with empty chunks until one makes nothing; and a call that
        // makes nothing while input remains may only be filling the filter.
        if (position >= inFrames && made == 0)
            break;
    }
    return output;
}

// In-place radix-2 forward transform, unscaled. The size must be a power of two: the index
// reversal and the doubling of `length` both rely on it.
void Fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Puts the elements in bit-reversed order. `j` is the reversal of `i`, stepped by adding one
    // from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j
    // exchanges each pair once; without that test, the pair 3 and 6 would be swapped back at i =
    // 6.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(length));
        for (std::size_t i = 0; i < n; i += length) {
            // Restarting the twiddle factor at 1 for each group keeps the rounding error of the
            // repeated multiplication within a single group.
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
                const auto u = a[i + k];
                const auto v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

// Both figures are relative to the fitted tone, so a converter's gain does not count as an error;
// more negative is cleaner.
struct Quality {
    double thdPlusNoiseDb;
    double largestSpurDb;
};

// The left channel, from the middle: the tone is fitted by least squares and taken out; what is left
// is THD+N, and its loudest component (Blackman-Harris window, sidelobes below -92 dB) the largest alias.
Quality Measure(const std::vector<float>& output, double frequency)
{
    constexpr std::size_t kFftSize = 32768;
    const std::size_t frames = output.size() / kChannels;
    // Taking the middle keeps the filter's start and end out of the figures: for 96000 frames the
    // window begins at 31616. The output must hold at least kFftSize frames, as the subtraction is
    // unsigned and would wrap.
    const std::size_t first = (frames - kFftSize) / 2;
    const double w = 2 * std::numbers::pi * frequency / kTo;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t i = 0; i < kFftSize; ++i) {
        const double s = std::sin(w * static_cast<double>(i)), c = std::cos(w * static_cast<double>(i));
        const double y = output[(first + i) * kChannels];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    // Solves the two normal equations for y ≈ a × sin + b × cos. The pair absorbs phase, so the
    // converter's delay need not be known and `i` can count from the window's start. The
    // determinant vanishes at 0 Hz and at half of kTo, where the sine is zero at every sample.
    const double determinant = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / determinant;
    const double b = (yc * ss - ys * sc) / determinant;
    std::vector<std::complex<double>> spectrum(kFftSize);
    double residualPower = 0;
    for (std::size_t i = 0; i < kFftSize; ++i) {
        const double residual = output[(first + i) * kChannels] - a * std::sin(w * static_cast<double>(i)) - b * std::cos(w * static_cast<double>(i));
        // Summed before the window is applied, so THD+N needs no correction for the window.
        residualPower += residual * residual;
        const double x = 2 * std::numbers::pi * static_cast<double>(i) / (kFftSize - 1);
        spectrum[i] = residual * (0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
    }
    Fft(spectrum);
    double spur = 0;
    // Bin 0, the constant offset, is left out. The residual is real, so the upper half of the
    // spectrum only mirrors the lower.
    for (std::size_t bin = 1; bin < kFftSize / 2; ++bin)
        spur = std::max(spur, std::norm(spectrum[bin]));
    // A sine of amplitude A has mean power A² / 2; at 0.5 over 32768 frames the sum is 4096, on
    // the same scale as residualPower.
    const double tonePower = (a * a + b * b) / 2 * kFftSize;
    // A windowed component's peak bin holds its amplitude times the window's mean (0.35875).
    const double spurPower = spur / (0.35875 * 0.35875 * kFftSize * kFftSize) * kFftSize / 2;
    return { 10 * std::log10(residualPower / tonePower), 10 * std::log10(spurPower / tonePower) };
}

double SecondsOf(const std::function<void()>& work)
{
    const auto began = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// CPU of four voices converted while they play, as a share of one core: a minute of each converted.
double LiveShare(const Converter& converter)
{
    const std::vector<float> input = Sine(220, kFrom * 60);
    double seconds = 0;
    for (int voice = 0; voice < 4; ++voice) {
        Streaming streaming = converter.make();
        // Only the conversion is timed, including the growth of its output vector; creating and
        // destroying the converter stay outside.
        seconds += SecondsOf([&] { ConvertStreaming(streaming, input); });
        streaming.destroy();
    }
    // The voices run one after another and their times add up: 0.6 s in total for a minute of
    // sound is 0.01, which main prints as 1 %.
    return seconds / 60.0;
}

// One minute of stereo 16-bit converted whole, as a load would.
double WholeMinuteMs(const std::string& name, unsigned long quality = SOXR_HQ)
{
    const std::vector<float> sine = Sine(220, kFrom * 60);
    std::vector<short> input(sine.size());
    for (std::size_t i = 0; i < sine.size(); ++i)
        input[i] = static_cast<short>(sine[i] * 32767);
    // 2646000 input frames become about 2880000; the 16 extra leave room for rounding.
    const std::size_t outFrames = static_cast<std::size_t>(std::ceil(kFrom * 60 * kRatio)) + 16;
    std::vector<short> output(outFrames * kChannels);
    return 1000 * SecondsOf([&] {
        if (name == "libsamplerate")
        {
            // libsamplerate works on floats, so its buffers and both conversions from and to 16
            // bits belong to the timed cost. soxr takes and returns 16-bit samples directly.
            std::vector<float> in(input.size());
            std::vector<float> out(output.size());
            src_short_to_float_array(input.data(), in.data(), static_cast<int>(input.size()));
            SRC_DATA data{};
            data.data_in = in.data();
            data.input_frames = kFrom * 60;
            data.data_out = out.data();
            data.output_frames = static_cast<long>(outFrames);
            data.src_ratio = kRatio;
            src_simple(&data, SRC_SINC_FASTEST, kChannels);
            src_float_to_short_array(out.data(), output.data(), static_cast<int>(data.output_frames_gen * kChannels));
        } else {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
            const soxr_quality_spec_t spec = soxr_quality_spec(quality, 0);
            std::size_t done = 0;
            soxr_oneshot(kFrom, kTo, kChannels, input.data(), kFrom * 60, nullptr, output.data(), outFrames, &done, &io, &spec, nullptr);
        }
    });
}

} // namespace

int main()
{
    const std::vector<Converter> converters = {
        { "libsamplerate SINC_FASTEST", [] { return MakeLibsamplerate(SRC_SINC_FASTEST); } },
        { "libsamplerate SINC_MEDIUM", [] { return MakeLibsamplerate(SRC_SINC_MEDIUM_QUALITY); } },
        { "libsoxr LQ", [] { return MakeSoxr(SOXR_LQ); } },
        { "libsoxr MQ", [] { return MakeSoxr(SOXR_MQ); } },
        { "libsoxr HQ", [] { return MakeSoxr(SOXR_HQ); } },
    };
    std::printf("%-28s %14s %14s %14s %14s %16s\n", "converter, 44.1 -> 48 kHz", "1 kHz THD+N", "1 kHz alias",
                "15 kHz THD+N", "15 kHz alias", "4 voices live");
    for (const Converter& converter : converters) {
        std::printf("%-28s", converter.name.c_str());
        // Images of a tone lie around 44.1 kHz and fold at the new rate: 15 kHz has one at 29.1
        // kHz, which lands on 18.9 kHz. It is the harder case, being nearer the edge of the
        // filter's passband.
        for (const double frequency : { 1000.0, 15000.0 }) {
            Streaming streaming = converter.make();
            const Quality quality = Measure(ConvertStreaming(streaming, Sine(frequency, kFrom * 2)), frequency);
            streaming.destroy();
            std::printf(" %11.1f dB %11.1f dB", quality.thdPlusNoiseDb, quality.largestSpurDb);
        }
        std::printf(" %11.3f %% of a core\n", LiveShare(converter) * 100);
    }
    std::printf("converted at load, one minute of stereo 16-bit: libsamplerate SINC_FASTEST %.1f ms, libsoxr LQ %.1f ms, "
                "MQ %.1f ms, HQ %.1f ms\n",
                WholeMinuteMs("libsamplerate"), WholeMinuteMs("libsoxr", SOXR_LQ), WholeMinuteMs("libsoxr", SOXR_MQ),
                WholeMinuteMs("libsoxr", SOXR_HQ));
    std::printf("(16-bit samples themselves hold a -6 dBFS tone at about -92 dB THD+N)\n");
    return 0;
}
