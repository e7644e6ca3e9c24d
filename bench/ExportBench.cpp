// Times an export of the default kit's beat: 4 passes of a 16-step pattern at 120 BPM (8 s of audio).
// Usage: export_bench SOUNDS_FOLDER [runs]   (default 20 runs; prints the median and the slowest)
#include "sequencer/PatternExport.h"

#include <algorithm>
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
    Pattern pattern;
    const char* names[] = {"kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav"};
    for (int track = 0; track < kTrackCount; ++track) {
        pattern.tracks[static_cast<std::size_t>(track)].file = (sounds / names[track]).string();
        for (int step = 0; step < kStepsPerRow; ++step) // a busy beat: every track on its own rhythm
            pattern.tracks[static_cast<std::size_t>(track)].steps[static_cast<std::size_t>(step)] = step % (track + 2) == 0;
    }
    const auto output = std::filesystem::temp_directory_path() / "tamboro-export-bench.wav";
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto began = std::chrono::steady_clock::now();
        if (const std::string failure = ExportPattern(pattern, output, kDefaultExportLoops); !failure.empty()) {
            std::fprintf(stderr, "export failed: %s\n", failure.c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::filesystem::remove(output);
    std::sort(seconds.begin(), seconds.end());
    std::printf("export, 4 passes of 16 steps at 120 BPM (8 s of audio), %d runs\n", runs);
    std::printf("  median            %.4f s (target < 0.2 s)\n", seconds[seconds.size() / 2]);
    std::printf("  slowest           %.4f s\n", seconds.back());
    return 0;
}
