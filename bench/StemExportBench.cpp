// Times an export of 32 tracks for one minute with a stem for every track, and its peak memory.
// Usage: stem_export_bench mix|stems|exports [seconds]   (default 60 s of audio)
//   mix:     the mix alone, as an export without stems
//   stems:   the mix and 32 stems, the sounds loaded once for the set
//   exports: the same 33 files as 33 exports, one soloed track each, every one loading the sounds
// Each mode in a process of its own, so that its peak memory is its own.
#include "sequencer/StemExport.h"

#include "PeakMemory.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One second of a decaying tone, each track at its own pitch.
bool WriteSound(const fs::path& path, int track)
{
    SF_INFO info{.samplerate = 48000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> samples(48000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 48000;
        samples[i] = static_cast<float>(0.03 * std::exp(-4 * t) * std::sin(2 * std::numbers::pi * (80.0 + 90.0 * track) * t));
    }
    const bool written = sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) == 48000;
    sf_close(file);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "mix" && mode != "stems" && mode != "exports") {
        std::fprintf(stderr, "usage: %s mix|stems|exports [seconds]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    char pattern[] = "/tmp/tamboro-stem-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return 1;
    const fs::path folder = pattern;
    Beat beat; // 120 BPM at 1/16: 16 steps are 2 s
    beat.tracks.resize(kMaxTracks);
    beat.patterns[0].tracks.resize(kMaxTracks);
    for (int track = 1; track <= kMaxTracks; ++track) {
        BeatTrack& shown = beat.tracks[static_cast<std::size_t>(track - 1)];
        shown.file = (folder / ("sound" + std::to_string(track) + ".wav")).string();
        shown.mix.pan = (track * 37) % 201 - 100;
        if (!WriteSound(shown.file, track))
            return 1;
        for (int step = 0; step < kStepsPerRow; ++step)
            beat.patterns[0].tracks[static_cast<std::size_t>(track - 1)].steps[static_cast<std::size_t>(step)] = (step + track) % 4 == 0;
    }
    const int loops = std::max(1, seconds / 2);
    const fs::path output = folder / "out.wav";
    const long before = PeakResidentBytes();
    const auto began = std::chrono::steady_clock::now();
    std::string failure;
    if (mode == "mix") {
        failure = ExportPattern(beat, output, loops);
    } else if (mode == "stems") {
        failure = ExportStems(beat, output, loops);
    } else {
        failure = ExportPattern(beat, output, loops);
        for (const Stem& stem : StemsOf(beat, output)) {
            Beat soloed = beat;
            soloed.tracks[static_cast<std::size_t>(stem.track - 1)].mix.solo = true;
            if (failure.empty())
                failure = ExportPattern(soloed, stem.file, loops);
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long peak = PeakResidentBytes();
    std::error_code ignored;
    const auto files = std::distance(fs::directory_iterator(folder, ignored), fs::directory_iterator()) - kMaxTracks;
    fs::remove_all(folder, ignored);
    if (!failure.empty()) {
        std::fprintf(stderr, "export failed: %s\n", failure.c_str());
        return 1;
    }
    std::printf("%s of 32 tracks, %d s of audio: %.3f s for %lld files\n", mode.c_str(), loops * 2, elapsed,
                static_cast<long long>(files));
    std::printf("  peak memory %.1f MB (%.1f MB before the export)\n", static_cast<double>(peak) / 1e6,
                static_cast<double>(before) / 1e6);
    return 0;
}
