#pragma once

#include "resource.h"

#include "platform/DialogTemplate.h"

#include <array>

const platform::DialogTemplate& MainDialogTemplate();
const platform::DialogTemplate& AboutDialogTemplate();
const platform::DialogTemplate& MixerDialogTemplate();
const platform::DialogTemplate& SongDialogTemplate();
const platform::DialogTemplate& StepDialogTemplate();

// The controls that belong to one track.
struct TrackControls {
    int fileBox;
    int browseButton;
};

inline constexpr std::array<TrackControls, kTrackCount> kTrackControls{{
    {IDC_FILE1, IDC_BROWSE1},
    {IDC_FILE2, IDC_BROWSE2},
    {IDC_FILE3, IDC_BROWSE3},
    {IDC_FILE4, IDC_BROWSE4},
}};

// The application icon, 32 × 32, as XPM rows.
const char* const* ApplicationIconXpm();
