#pragma once

#include "sequencer/BeatDocument.h"

#include "platform/qt/Dialog.h"

#include <vector>

// The main window as a view of the document: what it shows of it, and what it keeps of it in files.

// Shows what `changed` of the document in the main window: a row for each track, the tempo, length and
// resolution as typed, the files, the grid and accent marks of the pattern shown (greyed past a track's
// own length), and the title. Its controls' changes meanwhile are not edits.
void ShowDocumentInWindow(platform::Dialog& dialog, const BeatDocument& document, unsigned changed);

// The inputs that are locked while a pattern plays, with `tracks` rows, in the order they are switched.
std::vector<int> PlaybackInputs(int tracks);

// The cells the playhead marks for the pattern's place `step` in pattern `pattern`: in each row the step
// that row plays, its place modulo the track's length there.
std::vector<int> PlayheadCells(const BeatDocument& document, int pattern, int step);
