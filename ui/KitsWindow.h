#pragma once

#include "sequencer/DrumKit.h"

#include "platform/qt/Dialog.h"

// The Kits window, beside the main window: every kit found where kits are kept (its name, instruments,
// author and licence), and the chosen kit's instruments. Use Kit puts the kit onto the main window's
// beat, Hear plays the chosen instrument on its own, Open Folder... reads a kit from any folder and
// Import... installs one from an archive. What reads or installs a kit runs on a worker, with a progress
// box after a moment, while the windows keep painting. Closing it hides it, with its choice.
// Threading: the window's thread.

// Shows the Kits window of `main`, made on first use, its list read afresh, and brings it to the front.
void OpenKitsWindow(platform::Dialog& main);

bool KitsDlgProc(platform::Dialog& kits, platform::DialogMessage message, int command);

// The kit chosen in `main`'s Kits window, as it was read when chosen, and its chosen instrument;
// nullptr for none.
const DrumKit* ChosenKit(platform::Dialog& main);
const KitInstrument* ChosenInstrument(platform::Dialog& main);

// Plays the chosen instrument once as a step at velocity 100 would: the layer that velocity chooses,
// tuned and at the gain a hit of it has.
void HearChosenInstrument(platform::Dialog& main);
