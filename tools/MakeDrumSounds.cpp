// Synthesises the program's four default drum sounds and writes them as 16-bit 48 kHz mono WAV
// files into the folder given on the command line. Every sound the program ships is made here, and
// the noise has a fixed seed, so each build writes the same bytes.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kSampleRate = 48000;
constexpr double kPeak = 0.8913; // -1 dBFS
// The whole kit struck at once stays just under -1 dBFS, leaving room for the 16-bit rounding.
constexpr double kKitPeak = 0.885;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

using Sound = std::vector<double>;

// xorshift32: the same sequence on every machine, unlike the standard distributions.
struct Noise {
    std::uint32_t state; // never zero

    double Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state / 2147483648.0 - 1.0;
    }
};

// Second-order section after the well-known audio-EQ cookbook formulas.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad HighPass(double frequency, double q)
    {
        const double w = kTwoPi * frequency / kSampleRate;
        const double alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        return Biquad{.b0 = (1 + std::cos(w)) / 2 / a0, .b1 = -(1 + std::cos(w)) / a0,
                      .b2 = (1 + std::cos(w)) / 2 / a0, .a1 = -2 * std::cos(w) / a0,
                      .a2 = (1 - alpha) / a0};
    }

    static Biquad BandPass(double frequency, double q)
    {
        const double w = kTwoPi * frequency / kSampleRate;
        const double alpha = std::sin(w) / (2 * q);
        const double a0 = 1 + alpha;
        return Biquad{.b0 = alpha / a0, .b1 = 0, .b2 = -alpha / a0, .a1 = -2 * std::cos(w) / a0,
                      .a2 = (1 - alpha) / a0};
    }

    double Process(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Band-limited square: the polynomial step correction keeps the upper harmonics from folding
// back as audible whistles.
struct Square {
    double phase = 0;
    double step = 0;

    explicit Square(double frequency) : step(frequency / kSampleRate) {}

    static double Blep(double t, double dt)
    {
        if (t < dt) {
            t /= dt;
            return t + t - t * t - 1;
        }
        if (t > 1 - dt) {
            t = (t - 1) / dt;
            return t * t + t + t + 1;
        }
        return 0;
    }

    double Next()
    {
        double value = phase < 0.5 ? 1.0 : -1.0;
        value += Blep(phase, step);
        value -= Blep(std::fmod(phase + 0.5, 1.0), step);
        phase = std::fmod(phase + step, 1.0);
        return value;
    }
};

std::size_t Frames(double seconds)
{
    return static_cast<std::size_t>(std::lround(seconds * kSampleRate));
}

// A raised-cosine fade to exact zero, so the sound never ends on a click, then the peak set to
// -1 dBFS so the four sounds start from the same level.
void Finish(Sound& sound, double fadeSeconds)
{
    const std::size_t fade = std::min(Frames(fadeSeconds), sound.size());
    for (std::size_t i = 0; i < fade; ++i)
        sound[sound.size() - 1 - i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade);

    double peak = 0;
    for (const double x : sound)
        peak = std::max(peak, std::abs(x));
    if (peak > 0)
        for (double& x : sound)
            x *= kPeak / peak;
}

// A sine whose pitch falls from 150 Hz to 50 Hz within a few tens of milliseconds, with a short
// noise click on top for the beater and a touch of saturation for weight.
Sound Kick(Noise& noise)
{
    Sound sound(Frames(0.35));
    Biquad clickFilter = Biquad::BandPass(3500, 0.8);
    double phase = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        phase += kTwoPi * (50 + 100 * std::exp(-t / 0.03)) / kSampleRate;
        const double body = std::sin(phase) * (t < 0.015 ? 1.0 : std::exp(-(t - 0.015) / 0.09));
        const double click = clickFilter.Process(noise.Next()) * std::exp(-t / 0.002);
        sound[i] = std::tanh(1.6 * (body + 0.9 * click));
    }
    Finish(sound, 0.03);
    return sound;
}

// A short pitched body (two drum-head modes) under a longer burst of high-passed noise for the
// wires.
Sound Snare(Noise& noise)
{
    Sound sound(Frames(0.25));
    Biquad wires = Biquad::HighPass(1500, 0.7);
    Biquad sizzle = Biquad::BandPass(5000, 0.9);
    double low = 0;
    double high = 0;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double bend = 1 + 0.25 * std::exp(-t / 0.012);
        low += kTwoPi * 185 * bend / kSampleRate;
        high += kTwoPi * 330 * bend / kSampleRate;
        const double tone = (std::sin(low) + 0.6 * std::sin(high)) * std::exp(-t / 0.04);
        const double white = noise.Next();
        const double rattle = (wires.Process(white) + 0.8 * sizzle.Process(white)) * std::exp(-t / 0.065);
        sound[i] = 0.8 * tone + 0.9 * rattle;
    }
    Finish(sound, 0.02);
    return sound;
}

// Six detuned square waves at inharmonic ratios give the metallic ring; band-passing them high and
// adding a little noise turns it into a cymbal. Only the envelope tells closed from open.
Sound HiHat(Noise& noise, double seconds, double decaySeconds, double fadeSeconds)
{
    Sound sound(Frames(seconds));
    Square oscillators[] = {Square(205.3), Square(304.4), Square(369.6),
                            Square(522.7), Square(540.0), Square(800.0)};
    Biquad ring = Biquad::BandPass(10000, 1.0);
    Biquad air = Biquad::HighPass(7000, 0.7);
    Biquad hiss = Biquad::HighPass(8000, 0.7);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        double metal = 0;
        for (Square& oscillator : oscillators)
            metal += oscillator.Next();
        const double bright = air.Process(ring.Process(metal / 6)) + 0.35 * hiss.Process(noise.Next());
        sound[i] = bright * std::exp(-t / decaySeconds);
    }
    Finish(sound, fadeSeconds);
    return sound;
}

bool Write(const std::filesystem::path& path, const Sound& sound)
{
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    std::vector<short> samples(sound.size());
    for (std::size_t i = 0; i < sound.size(); ++i)
        samples[i] = static_cast<short>(std::lround(sound[i] * 32767));
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_short(file, samples.data(), count) == count;
    if (!written)
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(file));
    return sf_close(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }

    // Each sound draws from its own seeded stream, so changing one never changes the others.
    Noise kickNoise{.state = 0x1234567u};
    Noise snareNoise{.state = 0x89ABCDEu};
    Noise closedNoise{.state = 0x0F1E2D3u};
    Noise openNoise{.state = 0x4C5B6A7u};
    std::vector<Sound> kit{Kick(kickNoise), Snare(snareNoise), HiHat(closedNoise, 0.05, 0.012, 0.005),
                           HiHat(openNoise, 0.45, 0.12, 0.03)};

    // A step that strikes all four must not clip: the kit is turned down together, so the sounds keep
    // their balance.
    std::size_t longest = 0;
    for (const Sound& sound : kit)
        longest = std::max(longest, sound.size());
    Sound together(longest, 0.0);
    for (const Sound& sound : kit) {
        for (std::size_t i = 0; i < sound.size(); ++i)
            together[i] += sound[i];
    }
    double peak = 0;
    for (const double x : together)
        peak = std::max(peak, std::abs(x));
    const double gain = std::min(1.0, kKitPeak / peak);
    for (Sound& sound : kit) {
        for (double& x : sound)
            x *= gain;
    }

    const bool ok = Write(folder / "kick.wav", kit[0]) && Write(folder / "snare.wav", kit[1])
                 && Write(folder / "c_hihat.wav", kit[2]) && Write(folder / "hihat.wav", kit[3]);
    return ok ? 0 : 1;
}
