#pragma once

#include "sequencer/PatternFile.h"

#include "platform/qt/Dialog.h"

#include <filesystem>

// The pattern file's commands in the main window. The window is the pattern's only storage: a file
// opened replaces what it shows, a file saved holds what it shows.

// What the window shows: tempo and length as Start would read them, the selected resolution, the files
// as Start would open them, and the 64 cells.
Pattern PatternFromWindow(platform::Dialog& dialog);
// Puts a pattern into the window, the numbers as decimal text.
void ShowPattern(platform::Dialog& dialog, const Pattern& pattern);

// Opens `file` into the window and names it in the title; a file that cannot be read or is not a
// pattern is refused with one box, and the window stays exactly as it was.
bool OpenPatternFile(platform::Dialog& dialog, const std::filesystem::path& file);
// Saves the window into `file` atomically and names it in the title; a failure says why in a box.
bool SavePatternFile(platform::Dialog& dialog, const std::filesystem::path& file);

// The commands behind Ctrl+O, Ctrl+S and Ctrl+Shift+S: file dialogs filtered to *.tamboro. Open works
// only while stopped; saving only reads the window and works while playing too.
void OpenPatternCommand(platform::Dialog& dialog);
void SavePatternCommand(platform::Dialog& dialog, bool askForName);

// The command behind Ctrl+E: asks for an audio file and renders the window's pattern into it, while
// stopped; what fails is said in a box.
void ExportCommand(platform::Dialog& dialog);

// "Tamboro 3" while no pattern file is open, "NAME.tamboro - Tamboro 3" once one is.
void ShowTitle(platform::Dialog& dialog);
