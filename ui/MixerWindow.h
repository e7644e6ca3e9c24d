#pragma once

#include "sequencer/BeatDocument.h"

#include "platform/qt/Dialog.h"

#include <optional>
#include <string>

// The Mixer: a window of its own beside the main window, with a level, pan, mute, solo, MIDI note,
// choke group, tune and trim for each track, the swing, the shown pattern's accent row and the accents'
// amount, whether a MIDI clock is sent, and the humanize of every hit's time and gain. It shows the document of the main window's session and
// sends it its edits, which play at once.
// Closing it hides it; it may stay open and be used while the pattern plays.

// Shows the Mixer of `main`, made on first use, and brings it to the front.
void OpenMixer(platform::Dialog& main);
// Puts the document's mix and its tracks' names into `mixer`.
void ShowMixInMixer(platform::Dialog& mixer, const BeatDocument& document);

bool MixerDlgProc(platform::Dialog& mixer, platform::DialogMessage message, int command);

// What the Mixer's sliders stand for: positions to settings, and settings to what is shown.
int LevelPosition(const std::optional<double>& levelDb);
std::optional<double> LevelAtPosition(int position);
std::string LevelText(const std::optional<double>& levelDb);
std::string PanText(int pan);
std::string HumanizeTimingText(int timingMs);
std::string HumanizeVelocityText(int velocityPercent);
