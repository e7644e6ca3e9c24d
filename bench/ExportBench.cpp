// Times an export of the default kit's beat: 4 passes of a 16-step pattern at 120 BPM (8 s of audio).
// Usage: export_bench SOUNDS_FOLDER [runs]   (default 20 runs; prints the median and the slowest, straight
//                                             and then swung, accented and mixed)
//        export_bench SOUNDS_FOLDER memory LOOPS   (one export of LOOPS passes; prints its time and the
//                                                   process's peak memory)
//        export_bench SOUNDS_FOLDER song ROWS      (one export of a song of ROWS rows over sixteen
//                                                   patterns of 1 to 16 steps; its time and peak memory)
#include "sequencer/PatternExport.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOUNDS_FOLDER [runs]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path sounds = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    Beat pattern;
    const char* names[] = {"kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav"};
    for (int track = 0; track < kTrackCount; ++track) {
        pattern.tracks[static_cast<std::size_t>(track)].file = (sounds / names[track]).string();
        for (int step = 0; step < kStepsPerRow; ++step) // a busy beat: every track on its own rhythm
            pattern.patterns[0].tracks[static_cast<std::size_t>(track)].steps[static_cast<std::size_t>(step)] = step % (track + 2) == 0;
    }
    const auto output = std::filesystem::temp_directory_path() / "tamboro-export-bench.wav";
    if (argc > 3 && std::string(argv[2]) == "song") {
        // Pattern p lasts p + 1 steps, each track on its own steps; row r plays pattern r % 16 twice.
        pattern.patterns.resize(kMaxPatterns);
        for (int index = 0; index < kMaxPatterns; ++index) {
            PatternCells cells{.length = index + 1};
            for (int track = 0; track < kTrackCount; ++track)
                cells.tracks[static_cast<std::size_t>(track)].steps[static_cast<std::size_t>(index % 4 == track ? 0 : index)] = true;
            pattern.patterns[static_cast<std::size_t>(index)] = cells;
        }
        const int rows = std::atoi(argv[3]);
        std::int64_t steps = 0;
        for (int row = 0; row < rows; ++row) {
            pattern.song.push_back({.pattern = row % kMaxPatterns, .repeats = 2});
            steps += 2 * (row % kMaxPatterns + 1);
        }
        const auto began = std::chrono::steady_clock::now();
        if (const std::string failure = ExportPattern(pattern, output, 1); !failure.empty()) {
            std::fprintf(stderr, "export failed: %s\n", failure.c_str());
            return 1;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("export of a song of %d rows (%lld steps, %.2f s of audio): %.3f s\n", rows, static_cast<long long>(steps),
                    static_cast<double>(steps) / 8.0, elapsed);
        std::printf("  peak memory %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
        std::filesystem::remove(output);
        return 0;
    }
    if (argc > 3 && std::string(argv[2]) == "memory") {
        // Each track once a beat, so that no sound outlasts its next trigger and the voices' queues stay
        // short however long the export runs.
        for (int track = 0; track < kTrackCount; ++track) {
            for (int step = 0; step < kStepsPerRow; ++step)
                pattern.patterns[0].tracks[static_cast<std::size_t>(track)].steps[static_cast<std::size_t>(step)] = step % 4 == track;
        }
        const int loops = std::atoi(argv[3]);
        const auto began = std::chrono::steady_clock::now();
        if (const std::string failure = ExportPattern(pattern, output, loops); !failure.empty()) {
            std::fprintf(stderr, "export failed: %s\n", failure.c_str());
            return 1;
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("export of %d passes (%.0f s of audio): %.3f s, %ju bytes\n", loops, loops * 2.0, elapsed,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(output)));
        std::printf("  peak memory %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
        std::filesystem::remove(output);
        return 0;
    }
    auto timeRuns = [&](const char* what) {
        std::vector<double> seconds;
        for (int run = 0; run < runs; ++run) {
            const auto began = std::chrono::steady_clock::now();
            if (const std::string failure = ExportPattern(pattern, output, kDefaultExportLoops); !failure.empty()) {
                std::fprintf(stderr, "export failed: %s\n", failure.c_str());
                return false;
            }
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        }
        std::sort(seconds.begin(), seconds.end());
        std::printf("export, %s, 4 passes of 16 steps at 120 BPM (8 s of audio), %d runs\n", what, runs);
        std::printf("  median            %.4f s (target < 0.2 s)\n", seconds[seconds.size() / 2]);
        std::printf("  slowest           %.4f s\n", seconds.back());
        return true;
    };
    if (!timeRuns("straight"))
        return 1;
    // The same beat swung at 62 %, every other step accented, each track levelled and panned.
    pattern.feel.swing = 62;
    for (int step = 0; step < kStepsPerRow; step += 2)
        pattern.patterns[0].accent[static_cast<std::size_t>(step)] = true;
    for (int track = 0; track < kTrackCount; ++track)
        pattern.tracks[static_cast<std::size_t>(track)].mix = {.levelDb = -3.0 * track, .pan = 60 * track - 90};
    if (!timeRuns("swung, accented, levelled and panned"))
        return 1;
    std::filesystem::remove(output);
    return 0;
}
