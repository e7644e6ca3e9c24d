#pragma once

#include "PatternShape.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The whole beat, as one record: what the user makes, the same for every version of the file. Nothing
// in it is judged: the tempo and the lengths are whatever was typed (Start judges them), and the
// resolution is an index into kResolutions. The windows show it, the files keep it, and what plays is
// made from it.

// A track's place in the mix, as the Mixer sets it, and how its sound is shaped.
struct TrackMix {
    std::optional<double> levelDb = 0.0; // kMinLevelDb to kMaxLevelDb; none: off
    int pan = 0;                         // -kMaxPan (left) to kMaxPan (right)
    bool mute = false;
    bool solo = false;
    int choke = 0; // 0 (none) to kMaxChokeGroup
    // The sound's tune in semitones (-24 to 24, in hundredths) and its trim: it plays from startMs (0
    // or more) to endMs (more than startMs; none: to its end).
    double tune = 0;
    int startMs = 0;
    std::optional<int> endMs;
    bool operator==(const TrackMix&) const = default;
};

// A track: its sound (a file as typed, or as a file names it; or an instrument of a drum kit), its
// name (none: the sound's), its mix and the MIDI note it sends.
struct BeatTrack {
    std::string file;
    // An instrument of a kit instead of a file: the kit as a file names it (its folder's name, found
    // where kits are kept, or a path to its folder) and the instrument's name in that kit. A track with
    // a kit has no file.
    std::string kit;
    std::string instrument;
    std::string name;
    TrackMix mix;
    int midiNote = 0; // 0 to kMaxMidiNote
    bool operator==(const BeatTrack&) const = default;
};

// How every pattern is played: the swing of each pair of steps and how loud an accent is.
struct Feel {
    double swing = kStraightSwing;      // percent of a pair of steps the first takes, kStraightSwing to kMaxSwing
    double accentDb = kDefaultAccentDb; // 0 to kMaxAccentDb
    bool operator==(const Feel&) const = default;
};

// One track's row in one pattern: its checked steps, each step's values, and its own length (1 to
// kStepsPerRow; 0: the pattern's).
struct TrackSteps {
    std::array<bool, kStepsPerRow> steps{};
    std::array<StepValues, kStepsPerRow> values{};
    int length = 0;
    bool operator==(const TrackSteps&) const = default;
};

// One of the beat's patterns: its length, a row for each track, and its accented steps.
struct PatternCells {
    std::int32_t length = kDefaultLength;
    std::vector<TrackSteps> tracks = std::vector<TrackSteps>(kTrackCount);
    std::array<bool, kStepsPerRow> accent{};
    bool operator==(const PatternCells&) const = default;
};

// A row of the song: pattern `pattern` (from 0) played `repeats` passes in a row.
struct SongEntry {
    int pattern = 0;
    int repeats = 1;
    bool operator==(const SongEntry&) const = default;
};

// The four tracks a beat has unless it says otherwise: no file yet, each sending its General MIDI note.
std::vector<BeatTrack> DefaultTracks();
// The note track `track` (from 1) sends unless told otherwise: General MIDI's kick, snare and hi-hats
// for the first four, 35 + track after them.
int DefaultMidiNote(int track);

// How far every hit strays from the grid, drawn hit by hit: its time by up to ± timingMs, its gain by
// up to ± velocityPercent.
struct Humanize {
    int timingMs = 0;        // 0 to kMaxHumanizeMs
    int velocityPercent = 0; // 0 to kMaxHumanizeVelocity
    bool operator==(const Humanize&) const = default;
};

struct Beat {
    std::int32_t tempo = kDefaultTempo;
    int resolution = kDefaultResolution;
    std::vector<BeatTrack> tracks = DefaultTracks(); // 1 to kMaxTracks
    Feel feel;
    Humanize humanize;
    bool midiClock = true; // with the notes, a MIDI clock goes out
    // 1 to kMaxPatterns, each with a row for every track. The song chains them in rows; without rows
    // the beat plays one pattern at a time.
    std::vector<PatternCells> patterns{PatternCells{}};
    std::vector<SongEntry> song;
    std::uint32_t seed = 0; // the steps' chances are drawn from it
    bool operator==(const Beat&) const = default;
};

inline int PatternCount(const Beat& beat)
{
    return static_cast<int>(beat.patterns.size());
}
inline int TrackCount(const Beat& beat)
{
    return static_cast<int>(beat.tracks.size());
}

// Whether the track plays an instrument of a kit rather than a file.
inline bool PlaysKit(const BeatTrack& track)
{
    return !track.kit.empty();
}
// Whether the track has a sound to load: a file or a kit's instrument.
inline bool HasSound(const BeatTrack& track)
{
    return !track.file.empty() || PlaysKit(track);
}

// Whether track `track` (from 1) has no sound yet and is silent without a word until it is given one: an
// added track, or one with a name of its own (a drum a MIDI file brought). The first four, unnamed, play
// their files and say when one cannot be loaded.
bool WaitsForASound(const Beat& beat, int track);

// What track `track` (from 1) is called: the name given it, else its sound's (its instrument's, or
// its file's stem).
std::string TrackName(const Beat& beat, int track);

// The steps track `track` (from 1) has in `pattern`: its own length, else the pattern's.
std::int32_t TrackLength(const PatternCells& pattern, int track);

// Pattern `index` (from 0, below PatternCount) as a beat of its own: the same sounds, mix and feel, no
// song.
Beat BeatAlone(const Beat& beat, int index);

// Whether track `track` (from 1) sounds anywhere the beat plays: a checked step within its length in a
// pattern its song plays, or in the first pattern when it has no song.
bool TrackSounds(const Beat& beat, int track);

// A step's condition as a file and the step editor write it: "" (always), "A:B" (pass A of every
// B, 1 ≤ A ≤ B ≤ kMaxConditionPasses), "first" or "!first"; none for any other text.
std::optional<StepCondition> ConditionFromText(const std::string& text);
std::string ConditionText(const StepCondition& condition);
