// Times the MIDI file export of a song of 256 rows, the longest a song may be, and its peak memory
// against a song of one row: 16 patterns of 1 to 16 steps over 32 tracks, every step's values set (a
// roll, a nudge, a chance), swung and humanized, each row played 4 times.
// Usage: midi_export_bench [rows] [runs]   (default 256 rows, 5 runs; prints the median and the
//                                            slowest, the file's size, and the process's peak memory)
#include "PeakMemory.h"

#include "sequencer/MidiFileExport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : kMaxSongRows;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    Beat beat;
    beat.tracks.resize(kMaxTracks);
    for (int track = 1; track <= kMaxTracks; ++track)
        beat.tracks[static_cast<std::size_t>(track - 1)].midiNote = DefaultMidiNote(track);
    beat.feel.swing = 58;
    beat.humanize = {.timingMs = 8, .velocityPercent = 20};
    beat.seed = 99;
    beat.patterns.clear();
    for (int index = 0; index < kMaxPatterns; ++index) {
        PatternCells cells{.length = index + 1, .tracks = std::vector<TrackSteps>(kMaxTracks)};
        for (int track = 0; track < kMaxTracks; ++track) {
            TrackSteps& row = cells.tracks[static_cast<std::size_t>(track)];
            for (int step = 0; step < kStepsPerRow; ++step) {
                if ((step + track) % 3 != 0)
                    continue;
                row.steps[static_cast<std::size_t>(step)] = true;
                row.values[static_cast<std::size_t>(step)] = {.probability = 90, .nudge = static_cast<std::int8_t>(step - 8),
                                                              .ratchet = static_cast<std::uint8_t>(1 + (step + index) % 4)};
            }
        }
        beat.patterns.push_back(cells);
    }
    std::int64_t steps = 0;
    for (int row = 0; row < rows; ++row) {
        beat.song.push_back({.pattern = row % kMaxPatterns, .repeats = 4});
        steps += 4 * (row % kMaxPatterns + 1);
    }
    const auto output = std::filesystem::temp_directory_path() / "tamboro-midi-export-bench.mid";
    std::vector<double> seconds;
    for (int run = 0; run < runs; ++run) {
        const auto began = std::chrono::steady_clock::now();
        if (const std::string failure = ExportMidiFile(beat, output, 1); !failure.empty()) {
            std::fprintf(stderr, "export failed: %s\n", failure.c_str());
            return 1;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("MIDI export of a song of %d rows (%lld steps of 32 tracks, %.0f s at 120 BPM 1/16), %d runs\n", rows,
                static_cast<long long>(steps), static_cast<double>(steps) / 8.0, runs);
    std::printf("  median            %.4f s\n", seconds[seconds.size() / 2]);
    std::printf("  slowest           %.4f s\n", seconds.back());
    std::printf("  file              %ju bytes\n", static_cast<std::uintmax_t>(std::filesystem::file_size(output)));
    std::printf("  peak memory       %.1f MB\n", static_cast<double>(PeakResidentBytes()) / (1024.0 * 1024.0));
    std::filesystem::remove(output);
    return 0;
}
