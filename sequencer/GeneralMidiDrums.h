#pragma once

#include <string_view>

// The names General MIDI gives the drum notes of channel 10 (Level 2's, 27 to 87, which hold Level
// 1's 35 to 81): what a track made for such a note is called. Empty for a note it names nothing.
std::string_view GeneralMidiDrumName(int note);
