#pragma once

#include "platform/DialogTemplate.h"

#include <array>

const platform::DialogTemplate& MainDialogTemplate();
const platform::DialogTemplate& AboutDialogTemplate();

// The controls that belong to one track.
struct TrackControls {
    int fileBox;
    int browseButton;
    const char* defaultFile;
};

inline constexpr std::array<TrackControls, 4> kTrackControls{{
    {1007, 1003, "kick.wav"},
    {1010, 1005, "snare.wav"},
    {1011, 1008, "c_hihat.wav"},
    {1012, 1009, "hihat.wav"},
}};

// The application icon, 32 × 32, as XPM rows.
const char* const* ApplicationIconXpm();
