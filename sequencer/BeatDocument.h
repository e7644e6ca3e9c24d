#pragma once

#include "Beat.h"
#include "DrumKit.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The beat being edited, as every window shows it: the beat itself, the tempo and the shown pattern's
// length as typed, and which pattern is shown and which plays next. The windows hold none of it; they
// show it and send it edits (the functions below), so what one window changes every other shows.

// Reads a typed number as the C runtime's atoi reads it, over the first nine characters: leading
// white space, one optional sign, then digits up to the first other character; no digits gives 0.
// Start reads its tempo and length this way.
std::int32_t ReadNumber(std::string_view text);
// The same over the whole text, held to the signed 32-bit range: a number put in the box from a file
// reads back whole.
std::int32_t ReadWholeNumber(std::string_view text);

struct BeatDocument {
    Beat beat;
    // As typed; the beat holds them read whole.
    std::string tempo = std::to_string(kDefaultTempo);
    std::string length = std::to_string(kDefaultLength);
    int shown = 0;         // the pattern the windows show
    int chosen = 0;        // the one chosen to play: the one shown, or, while another plays, the one queued after it
    bool playSong = false; // Start plays the song's rows
    bool operator==(const BeatDocument&) const = default;
};

// What a new window shows: 120 BPM, 16 steps, 1/16, the four kit sounds, and the first step of the kick.
BeatDocument NewDocument();
// A beat as Open puts it in: its first pattern shown, its song played when it has one.
BeatDocument DocumentOf(const Beat& beat);
// The pattern the windows show.
const PatternCells& ShownPattern(const BeatDocument& document);

// The edits. Each keeps the document whole: a track or step out of range changes nothing.
void SetTempoText(BeatDocument& document, const std::string& text);
void SetLengthText(BeatDocument& document, const std::string& text);
void SetResolution(BeatDocument& document, int resolution);
// A file for track `track`; it no longer plays a kit's instrument.
void SetTrackFile(BeatDocument& document, int track, const std::string& file);
void SetCell(BeatDocument& document, int track, int step, bool checked);
void SetStepValues(BeatDocument& document, int track, int step, const StepValues& values);
void SetTrackMix(BeatDocument& document, int track, const TrackMix& mix);
void SetMidiNote(BeatDocument& document, int track, int note);
void SetAccent(BeatDocument& document, int step, bool accented);
void SetHumanize(BeatDocument& document, const Humanize& humanize);
// Adds a track after the last, when there is room: no sound, its default MIDI note (or the next one no
// other track sends), the Mixer's defaults, no steps; false when there is no room.
bool AddTrack(BeatDocument& document);
// Removes track `track` with its steps, step values and mix in every pattern; false for the last one
// left or a track that is not there.
bool RemoveTrack(BeatDocument& document, int track);
// Names track `track`; an empty name gives it back its sound's.
void RenameTrack(BeatDocument& document, int track, const std::string& name);
// Track `track`'s own length in the shown pattern, 1 to kStepsPerRow; 0 (or the pattern's length)
// makes it follow the pattern's.
void SetTrackLength(BeatDocument& document, int track, int length);
// How a beat's file names the kit in `folder`: by the folder's name alone where a search of
// `searchFolders` by that name finds this very kit, else by its full path.
std::string KitReference(const std::filesystem::path& folder,
                         const std::vector<std::filesystem::path>& searchFolders = KitSearchFolders());
// The level and pan a track takes with `instrument`: its volume in decibels (to a tenth, held to the
// Mixer's range; none at 0) and its pan; the rest of the mix as a new track's.
TrackMix MixOfInstrument(const KitInstrument& instrument);
// Track `track` plays `instrument` of `kit` (named `kitReference`, as KitReference gives) instead of a
// file, and takes the instrument's facts: its volume and pan become the track's level and pan, its
// midiOutNote the track's MIDI note, its name the track's (a name given before goes), and its muteGroup a
// choke group: the one of another track playing an instrument of the same group of that kit, else the
// next group no other track has (none when all are taken, or when it has no group).
void SetTrackInstrument(BeatDocument& document, int track, const DrumKit& kit, const std::string& kitReference,
                        const KitInstrument& instrument);
// What UseKit did.
struct KitUse {
    int tracksTaken = 0; // tracks that took an instrument of the kit by their MIDI note
    int tracksAdded = 0; // tracks added for the kit's other instruments
    int leftOut = 0;     // instruments with no room left for them
};
// Puts `kit` onto the beat, matched by MIDI note: each track whose note an instrument of the kit sends
// takes that instrument (the first of the kit's with the note); the instruments no track took become new
// tracks after the last, in the kit's order, while there is room. Each distinct muteGroup of the kit
// becomes a choke group no track that keeps its sound has. Steps stay on their tracks.
KitUse UseKit(BeatDocument& document, const DrumKit& kit, const std::string& kitReference);
// Shows pattern `index` (below the count), its length typed as it is.
void ShowPattern(BeatDocument& document, int index);
// Adds an empty pattern with the length of the last one, when there is room; false when there is not.
bool AddPattern(BeatDocument& document);
// The shown pattern copied onto pattern `target` (one past the last adds it); false when it cannot be.
bool CopyShownPattern(BeatDocument& document, int target);
// The shown pattern's steps and accents cleared; it keeps its length.
void ClearShownPattern(BeatDocument& document);
