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

// Reads a typed number as the C runtime's atoi reads it, over the first nine characters: leading
// white space, one optional sign, then digits up to the first other character; no digits gives 0.
std::int32_t ReadNumber(std::string_view text);

// The longest file-box text that is opened; a longer one would name a different file if cut.
inline constexpr std::size_t kMaxPathBytes = 4095;
