#pragma once

#include "platform/Clock.h"
#include "platform/qt/Dialog.h"

// The playhead: the column of the step that is sounding, marked around its four cells while playing.
// The step clock posts each step with the moment it is heard; the window marks it then. Posting never
// waits for the window. Steps past 16 mark no column, and Stop clears the mark.

// Any thread: marks `step` (or no column, for -1) at `heardAt`, a clock reading.
void PostPlayhead(platform::Dialog& dialog, int step, platform::Ticks heardAt);
// UI thread: clears the mark at once, and drops the marks posted before.
void ClearPlayhead(platform::Dialog& dialog);
