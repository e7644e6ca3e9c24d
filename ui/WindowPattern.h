#pragma once

#include "sequencer/BeatDocument.h"

#include "platform/qt/Dialog.h"

// The main window as a view of the document: what it shows of it, and what it keeps of it in files.

// Shows what `changed` of the document in the main window: the tempo, length and resolution as typed,
// the files, the grid and accent marks of the pattern shown, and the title. Its controls' changes
// meanwhile are not edits.
void ShowDocumentInWindow(platform::Dialog& dialog, const BeatDocument& document, unsigned changed);
