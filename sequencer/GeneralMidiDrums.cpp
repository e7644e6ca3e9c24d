/*
 * Turns a drum note number into its name by using the note's distance from the first named note as
 * an index into a fixed table.
 */
#include "GeneralMidiDrums.h"

#include <array>

namespace {

constexpr int kFirstNamedNote = 27;
// Position alone ties a name to its note, so an insertion or swap renames the notes after it. Too
// few names would still compile, leaving empty ones at the end.
constexpr std::array<std::string_view, 61> kDrumNames{
    "High Q",          "Slap",           "Scratch Push",   "Scratch Pull",    "Sticks",        "Square Click",
    "Metronome Click", "Metronome Bell", "Acoustic Bass Drum", "Bass Drum 1", "Side Stick",    "Acoustic Snare",
    "Hand Clap",       "Electric Snare", "Low Floor Tom",  "Closed Hi-Hat",   "High Floor Tom", "Pedal Hi-Hat",
    "Low Tom",         "Open Hi-Hat",    "Low-Mid Tom",    "Hi-Mid Tom",      "Crash Cymbal 1", "High Tom",
    "Ride Cymbal 1",   "Chinese Cymbal", "Ride Bell",      "Tambourine",      "Splash Cymbal", "Cowbell",
    "Crash Cymbal 2",  "Vibraslap",      "Ride Cymbal 2",  "Hi Bongo",        "Low Bongo",     "Mute Hi Conga",
    "Open Hi Conga",   "Low Conga",      "High Timbale",   "Low Timbale",     "High Agogo",    "Low Agogo",
    "Cabasa",          "Maracas",        "Short Whistle",  "Long Whistle",    "Short Guiro",   "Long Guiro",
    "Claves",          "Hi Wood Block",  "Low Wood Block", "Mute Cuica",      "Open Cuica",    "Mute Triangle",
    "Open Triangle",   "Shaker",         "Jingle Bell",    "Belltree",        "Castanets",     "Mute Surdo",
    "Open Surdo"};

} // namespace

// The view points into a string literal, so it stays valid for the whole run.
std::string_view GeneralMidiDrumName(int note)
{
    const int index = note - kFirstNamedNote;
    // Note 36 gives index 9, "Bass Drum 1"; 26 gives -1 and 88 gives 61, both outside the table.
    if (index < 0 || index >= static_cast<int>(kDrumNames.size()))
        return {};
    return kDrumNames[static_cast<std::size_t>(index)];
}
