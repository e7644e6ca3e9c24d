// Writes the loader fuzzer's seed files into a folder: one short, valid file for each sample
// encoding the loader accepts or refuses, a file cut off in its sample data, and plain text.
// Usage: make_fuzz_corpus FOLDER
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Short on purpose: the fuzzer mutates every seed, and small inputs run fast.
constexpr int kFrames = 256;
constexpr int kRate = 22050;

struct Seed {
    const char* name;
    int format;
    int channels;
};

constexpr Seed kSeeds[] = {
    // Accepted.
    {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
    {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
    {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1},
    {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
    {"s8.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 2},
    {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
    // Refused.
    {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
    {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
    {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
};

bool WriteSeed(const fs::path& path, const Seed& seed)
{
    std::vector<float> samples(static_cast<std::size_t>(kFrames) * seed.channels);
    for (int i = 0; i < kFrames; ++i) {
        for (int c = 0; c < seed.channels; ++c) {
            const double phase = 2 * std::numbers::pi * (220.0 * (c + 1)) * i / kRate;
            samples[static_cast<std::size_t>(i) * seed.channels + c] = static_cast<float>(0.5 * std::sin(phase));
        }
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = seed.channels;
    info.format = seed.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const bool written = sf_writef_float(file, samples.data(), kFrames) == kFrames;
    return sf_close(file) == 0 && written;
}

// Keeps the header and part of the samples, as a download that stopped halfway leaves a file.
bool WriteTruncated(const fs::path& from, const fs::path& to)
{
    std::ifstream in(from, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 4)
        return false;
    std::ofstream out(to, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
    return static_cast<bool>(out.flush());
}

bool WriteText(const fs::path& path)
{
    std::ofstream out(path);
    out << "kick snare hihat\nThis is a note, not a sound.\n";
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }
    bool ok = true;
    for (const Seed& seed : kSeeds)
        ok = WriteSeed(folder / seed.name, seed) && ok;
    ok = ok && WriteTruncated(folder / "pcm16.wav", folder / "truncated.wav");
    ok = WriteText(folder / "notes.txt") && ok;
    return ok ? 0 : 1;
}
