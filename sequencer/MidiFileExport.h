#pragma once

#include "PatternExport.h"

#include <filesystem>
#include <string>

// Whether `output` names a MIDI file (.mid, in any case), which ExportMidiFile writes and ExportPattern
// does not.
bool IsMidiFileName(const std::filesystem::path& output);

// Writes what `loops` passes of the beat send on midi_out as a Standard MIDI File of type 1 at
// kMidiFileDivision ticks a quarter: the passes ExportPattern renders (the song from row 1, or the
// first pattern when there is no song, from step 0), run through the same sequencer. Track 0 holds the
// tempo and a time signature of the pattern's length, and in a song a new one at each row whose length
// differs from the row before; then a track for each Tamboro track that sends a note, named as the
// track is, with exactly its notes on channel 10 (swing, nudges, rolls, chances, conditions and the
// humanize as they play). Each event is on the tick nearest its frame at kExportRate; every track ends
// with the last pass, or with its last note-off after it. No sound is loaded. The same beat always
// gives the same bytes, and the file is written atomically, as patterns are. Returns what failed, in
// one line, or nothing on success; kExportCancelled when `control` cancelled it.
std::string ExportMidiFile(const Beat& beat, const std::filesystem::path& output, int loops,
                           const ExportControl& control = {});

inline constexpr int kMidiFileDivision = 960;
// A MIDI file says a tempo in microseconds a quarter note, in three bytes: 4 to 60 000 000 beats a
// minute.
inline constexpr int kSlowestMidiFileTempo = 4;
inline constexpr int kFastestMidiFileTempo = 60'000'000;
