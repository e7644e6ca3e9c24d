#pragma once

#include "platform/qt/Dialog.h"

#include "sequencer/DrumKit.h"
#include "sequencer/PatternShape.h"

#include <cstdint>
#include <string>
#include <string_view>

// The main window's procedure: Start, Stop, Browse, Help, About and the leave commands.
bool MainDlgProc(platform::Dialog& dialog, platform::DialogMessage message, int command);

// The About box's procedure: OK and Esc close it.
bool AboutDlgProc(platform::Dialog& dialog, platform::DialogMessage message, int command);

// Puts the start-up settings into a new main window.
void PutDefaults(platform::Dialog& dialog);

// Loads the window's sounds into the tracks with its mix, as Start does: notes from other programs
// and a transport started elsewhere then play them before any Start. They load off the window's
// thread, with a progress box after a moment; false when the user cancelled it.
bool LoadSounds(platform::Dialog& dialog);

// Plays `instrument` of a kit once, at once, on its own, as a hit at MIDI `velocity` plays it: the layer
// that velocity chooses, tuned as the kit says, at the level and pan the instrument gives a track. It
// loads off the window's thread (a hearing asked for meanwhile takes its place); a sound that cannot be
// loaded is passed over without a word. `dialog` is the main window.
void HearInstrument(platform::Dialog& dialog, const KitInstrument& instrument, int velocity = kDefaultVelocity);

// With JACK's output, other programs may play the tracks before any Start (pads on midi_in, or a
// transport that rolls): the engine takes the window's settings and sounds as they stand.
void ReadyForOtherPrograms(platform::Dialog& dialog);

// Loads track `track`'s sound with the mix as it stands, as a Start would, off the window's thread with a
// progress box after a moment; false when the user cancelled it, which leaves the track's sound as it was.
bool LoadTrackSound(platform::Dialog& dialog, int track);

// The longest file-box text that is opened; a longer one would name a different file if cut.
inline constexpr std::size_t kMaxPathBytes = 4095;
