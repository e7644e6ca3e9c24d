#pragma once

#include "Beat.h"
#include "MidiFileReader.h"

#include <filesystem>
#include <string>
#include <variant>

// A drum part from a MIDI file made into a new beat at 1/16.
//
// The tempo is the file's first tempo (120 without one). Each note number struck becomes a track that
// sends it, in the order of the numbers, up to kMaxTracks: 35 and 36 play the default kick, 38 and 40
// the snare, 42 and 44 the closed hi-hat, 46 the open one, and any other note is a track without a
// sound, named by General MIDI. Where the file has notes on channel 10 only those are taken, as the
// others are not drums. Every bar, by the file's time signatures (4/4 without), becomes a pattern of
// its length in steps, a bar of more than 16 steps one pattern for each 16 and one for the rest:
// identical bars share a pattern and a run of them is one song row with repeats. Each note goes on its
// nearest step, the rest of its place that step's nudge, its velocity the step's; two to four notes of
// one number within a step, spaced evenly to a step's share (within 2 % of a step, or a tick) are a
// roll. A note in a step already taken is left out, and so are the bars that would need more than
// kMaxPatterns patterns or kMaxSongRows rows: the import stops there.

struct MidiImport {
    Beat beat;
    // What was left out, in a sentence or more, to be said once; empty when all of the file came in.
    std::string notice;
};

// The beat of a file's events; the reason there is none ("it holds no notes").
std::variant<MidiImport, std::string> ImportMidi(const MidiFileEvents& events);

// Reads `file` and imports it. On failure the reason in words, for a box that also names the file.
std::variant<MidiImport, std::string> ImportMidiFile(const std::filesystem::path& file);
