#pragma once

#include "resource.h"

#include "platform/DialogTemplate.h"

#include <array>
#include <vector>

const platform::DialogTemplate& MainDialogTemplate();
const platform::DialogTemplate& AboutDialogTemplate();
const platform::DialogTemplate& MixerDialogTemplate();
const platform::DialogTemplate& SongDialogTemplate();
const platform::DialogTemplate& StepDialogTemplate();
const platform::DialogTemplate& KitsDialogTemplate();
// The main window's row of track `track` (1 to kMaxTracks): its file box, Browse button and cells, in
// their tab order. Tracks 1 to 4 have the template's own; later ones follow track 4's layout, a row
// apart, in the window's scrolling rows.
std::vector<platform::ControlTemplate> MainTrackRow(int track);
// The small box that asks one line about a track (its name, its length).
const platform::DialogTemplate& TrackPromptTemplate();

// The Mixer's row of track `track` (from 1): its name, level, pan, mute, solo, MIDI note, choke group,
// tune and trim, in tab order. Rows are kMixerRowHeight apart from kMixerRowTop down, the first four
// in the template and the later ones added as the beat gains tracks.
inline constexpr int kMixerRowTop = 18;
inline constexpr int kMixerRowHeight = 18;
inline constexpr int kMixerShownRows = 8; // past these the rows scroll
std::vector<platform::ControlTemplate> MixerRowControls(int track);

// The application icon, 32 × 32, as XPM rows.
const char* const* ApplicationIconXpm();
