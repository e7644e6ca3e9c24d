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
// open them, and the 64 cells.
Pattern PatternFromWindow(platform::Dialog& dialog);
// Puts a pattern into the window, the numbers as decimal text.
void ShowPattern(platform::Dialog& dialog, const Pattern& pattern);
