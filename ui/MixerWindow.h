#pragma once

#include "platform/qt/Dialog.h"

#include <optional>
#include <string>

// The Mixer: a window of its own beside the main window, with a level, pan, mute, solo, MIDI note and
// choke group for each track, the swing, the accent row and its amount, and whether a MIDI clock is sent. It shows and
// edits the main window's mix (kept in MainWindowState); each edit is handed to the main window as
// IDM_MIX_CHANGED, which plays it at once.
// Closing it hides it; it may stay open and be used while the pattern plays.

// Shows the Mixer of `main`, made on first use, and brings it to the front.
void OpenMixer(platform::Dialog& main);
// Puts the main window's mix and its tracks' file names into its Mixer, when the Mixer exists.
void ShowMixInMixer(platform::Dialog& main);

bool MixerDlgProc(platform::Dialog& mixer, platform::DialogMessage message, int command);

// What the Mixer's sliders stand for: positions to settings, and settings to what is shown.
int LevelPosition(const std::optional<double>& levelDb);
std::optional<double> LevelAtPosition(int position);
std::string LevelText(const std::optional<double>& levelDb);
std::string PanText(int pan);
