/*
 * Turns a pattern file's cells and song into the snapshot the sequencer plays, and tells whether a
 * track has anything to play. PutPatterns converts the patterns through PlayOf, copies the chosen
 * one into the snapshot's own cells, then has PutSongRows add the song. TrackSounds works from the
 * pattern directly and needs no snapshot.
 */
#include "SongPlay.h"

#include <algorithm>
#include <cstdlib>

PatternPlay PlayOf(const PatternCells& cells)
{
    PatternPlay play{.length = cells.length};
    for (int track = 1; track <= kTrackCount; ++track) {
        const auto row = static_cast<std::size_t>(track - 1);
        play.values[row] = cells.values[row];
        for (int step = 0; step < kStepsPerRow; ++step) {
            if (cells.steps[row][static_cast<std::size_t>(step)])
                CheckCell(play.cells, track, step);
        }
    }
    for (int step = 0; step < kStepsPerRow; ++step) {
        // Bit n stands for step n, counted from 0: accents on steps 0 and 4 give 0x11.
        if (cells.accent[static_cast<std::size_t>(step)])
            play.accents |= static_cast<std::uint16_t>(1u << step);
    }
    return play;
}

void PutPatterns(PlaySnapshot& play, const Pattern& pattern, int chosen)
{
    const int count = std::min(PatternCount(pattern), kMaxPatterns);
    for (int index = 0; index < count; ++index)
        play.patterns[static_cast<std::size_t>(index)] = PlayOf(CellsOf(pattern, index));
    play.tracks = kTrackCount; // a file's four
    // Needs at least one pattern, since count - 1 is the upper bound; with 3 patterns, a chosen 7
    // becomes 2.
    play.chosen = std::clamp(chosen, 0, count - 1);
    const PatternPlay& shown = play.patterns[static_cast<std::size_t>(play.chosen)];
    play.cells = shown.cells;
    play.length = shown.length;
    play.accents = shown.accents;
    PutSongRows(play, pattern.song, count);
    // Must follow PutSongRows, which sets songRows.
    play.playSong = play.songRows > 0;
    play.seed = pattern.seed;
}

void PutSongRows(PlaySnapshot& play, const std::vector<SongEntry>& song, int patterns)
{
    play.songRows = static_cast<std::int32_t>(std::min<std::size_t>(song.size(), kMaxSongRows));
    for (std::int32_t row = 0; row < play.songRows; ++row) {
        const SongEntry& entry = song[static_cast<std::size_t>(row)];
        // Both values are clamped before they narrow to a byte, so large ones cannot wrap. With 4
        // patterns, a row naming pattern 9 plays pattern 3, and 0 repeats become 1.
        play.song[static_cast<std::size_t>(row)] = {.pattern = static_cast<std::uint8_t>(std::clamp(entry.pattern, 0, patterns - 1)),
                                                    .repeats = static_cast<std::uint8_t>(std::clamp(entry.repeats, 1, kMaxRepeats))};
    }
}

bool TrackSounds(const Pattern& pattern, int track)
{
    auto sounds = [&](int index) {
        const PatternCells cells = CellsOf(pattern, index);
        // The sign of the length is dropped: -4 reaches the first 4 steps, 0 reaches none. The cap
        // keeps the end iterator within the row.
        const auto reached = std::min<std::int64_t>(kStepsPerRow, std::abs(static_cast<std::int64_t>(cells.length)));
        const auto& steps = cells.steps[static_cast<std::size_t>(track - 1)];
        return std::any_of(steps.begin(), steps.begin() + reached, [](bool checked) { return checked; });
    };
    if (pattern.song.empty())
        return sounds(0);
    return std::any_of(pattern.song.begin(), pattern.song.end(), [&](const SongEntry& row) {
        return row.pattern >= 0 && row.pattern < PatternCount(pattern) && sounds(row.pattern);
    });
}
