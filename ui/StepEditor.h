#pragma once

#include "sequencer/BeatDocument.h"

#include "platform/qt/Dialog.h"

// The step editor: a window of its own beside the main window, showing and editing one step of one
// track of the pattern shown: its velocity, probability, condition, nudge and ratchet, and the track's
// length in that pattern. It sends its edits to the main window's session, and they play from the
// step's next pass. Closing it hides it.

// Shows the editor of `main` on the cell `cellId`, made on first use, and brings it to the front.
void OpenStepEditor(platform::Dialog& main, int cellId);
// Marks every cell of the grid whose step has a value other than its default, shades each checked cell
// by its velocity where that is not the default, and bars the cells of each beat's first step, as the
// resolution chosen makes beats.
void ShowStepMarks(platform::Dialog& main, const BeatDocument& document);

bool StepDlgProc(platform::Dialog& editor, platform::DialogMessage message, int command);
