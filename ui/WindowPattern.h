#pragma once

#include "sequencer/PatternFile.h"

#include "platform/qt/Dialog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The pattern as the main window holds it: read, shown and compared in one place, so that Start, save
// and export all take the same thing.

// Reads a typed number as the C runtime's atoi reads it, over the first nine characters: leading
// white space, one optional sign, then digits up to the first other character; no digits gives 0.
// Start reads its tempo and length this way.
std::int32_t ReadNumber(std::string_view text);
// The same over the whole text, held to the signed 32-bit range: a number put in the box from a file
// reads back whole.
std::int32_t ReadWholeNumber(std::string_view text);

// What Start plays, read as Start reads it: tempo and length over their first nine characters, and the
// resolution when one is selected.
struct StartSettings {
    std::int32_t tempo = 0;
    std::int32_t length = 0;
    std::optional<int> resolution;
};
StartSettings StartSettingsFromWindow(platform::Dialog& dialog);

// The file a track's typed name opens: in the working folder, else in the sound kit.
std::string TrackFileToOpen(const std::string& typedName);

// What the window shows: tempo and length whole, the selected resolution, the files as Start would
// open them, the 64 cells of the pattern shown, its other patterns and its song.
Pattern PatternFromWindow(platform::Dialog& dialog);
// Puts a pattern into the window, the numbers as decimal text, with its first pattern shown; a file with
// a song plays it.
void ShowPattern(platform::Dialog& dialog, const Pattern& pattern);

// The pattern shown: the grid's cells, the length box read whole, and the accent row.
PatternCells ShownCells(platform::Dialog& dialog);
// The cells of pattern `index` as the window holds them, the shown one's from the window.
PatternCells WindowCells(platform::Dialog& dialog, int index);
int WindowPatternCount(platform::Dialog& dialog);

// Shows pattern `index` (below the count) in the grid, the length box and the accent row, keeping the
// one shown before unless `keepShown` is false (it was just replaced); its changes are not edits.
void ShowCells(platform::Dialog& dialog, int index, bool keepShown = true);
// Chooses pattern `index`; one past the last adds an empty one (up to 16) with the length of the last.
// While stopped it is shown at once; while a pattern plays it is queued, to start right after the last
// step of the pass under way, and the grid follows it when it is heard. While a song plays, the song
// chooses.
void ChoosePattern(platform::Dialog& dialog, int index);
// A step of `pattern` (on song row `row`, -1 outside a song) is heard: the grid shows that pattern.
void FollowHeardPattern(platform::Dialog& dialog, int pattern, int row);
// Hands the window's whole state to the engine (the mix, MIDI, patterns and song) and shows it in the
// other windows: after it is put in at once, by Open or an undo.
void PlayAndShowEverything(platform::Dialog& dialog);
// Hands every pattern, the choice and the song to the engine as the window holds them.
void PublishPatterns(platform::Dialog& dialog);
