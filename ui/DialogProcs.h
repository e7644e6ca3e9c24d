#pragma once

#include "platform/qt/Dialog.h"

#include <cstdint>
#include <string_view>

// The main window's procedure: Start, Stop, Browse, Help, About and the leave commands.
bool MainDlgProc(platform::Dialog& dialog, platform::DialogMessage message, int command);

// The About box's procedure: OK and Esc close it.
bool AboutDlgProc(platform::Dialog& dialog, platform::DialogMessage message, int command);

// Puts the start-up settings into a new main window.
void PutDefaults(platform::Dialog& dialog);

// Loads the window's sounds into the tracks with its mix, as Start does: notes from other programs
// and a transport started elsewhere then play them before any Start.
void LoadSounds(platform::Dialog& dialog);

// While another program's clock leads, it may start a run at any moment without the window's Start:
// the window's length, resolution and tempo reach the engine as they change, while nothing plays.
void KeepFollowedSettings(platform::Dialog& dialog);

// The longest file-box text that is opened; a longer one would name a different file if cut.
inline constexpr std::size_t kMaxPathBytes = 4095;
