#pragma once

#include "PatternShape.h"

#include "audio/RateConversion.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A beat as a pattern file keeps it: what the window shows, nothing judged. The tempo and the length
// are whatever the boxes held (Start judges them); the resolution is an index into
// kResolutions; the sound files are full paths, or names as typed when they were relative.
// A track's place in the mix, as the Mixer window sets it.
struct TrackMix {
    std::optional<double> levelDb = 0.0; // kMinLevelDb to kMaxLevelDb; none: off
    int pan = 0;                         // -100 (left) to 100 (right)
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

// How the pattern is played: the swing of each pair of steps and the accented steps.
struct Feel {
    double swing = kStraightSwing;            // percent of a pair of steps the first takes, 50 to 75
    std::array<bool, kStepsPerRow> accent{};  // per step
    double accentDb = kDefaultAccentDb;       // 0 to kMaxAccentDb
    bool operator==(const Feel&) const = default;
};

// What the output's MIDI port sends: each track's note number and whether a clock runs with them.
struct MidiSettings {
    std::array<int, kTrackCount> notes = kDefaultMidiNotes; // 0 to kMaxMidiNote
    bool clock = true;
    bool operator==(const MidiSettings&) const = default;
};

// The cells of one of a file's patterns, its length and its accented steps.
struct PatternCells {
    std::int32_t length = kDefaultLength;
    std::array<std::array<bool, kStepsPerRow>, kTrackCount> steps{};
    std::array<bool, kStepsPerRow> accent{};
    TrackStepValues values{}; // each step's velocity, chance, condition, nudge and ratchet
    bool operator==(const PatternCells&) const = default;
};

// A step's condition as a file and the step editor write it: "" (always), "A:B" (pass A of every
// B, 1 ≤ A ≤ B ≤ 8), "first" or "!first"; none for any other text.
std::optional<StepCondition> ConditionFromText(const std::string& text);
std::string ConditionText(const StepCondition& condition);

// A row of the song: pattern `pattern` (from 0) played `repeats` passes in a row.
struct SongEntry {
    int pattern = 0;
    int repeats = 1;
    bool operator==(const SongEntry&) const = default;
};

struct Pattern {
    struct Track {
        std::string file;
        std::array<bool, kStepsPerRow> steps{};
        std::array<StepValues, kStepsPerRow> stepValues{}; // of the first pattern, as `steps`
        TrackMix mix;
        bool operator==(const Track&) const = default;
    };
    std::int32_t tempo = kDefaultTempo;
    std::int32_t length = kDefaultLength;
    int resolution = kDefaultResolution;
    std::array<Track, kTrackCount> tracks{};
    Feel feel;
    MidiSettings midi;
    // A file holds 1 to 16 patterns. The first is the beat above (its length, its tracks' steps and step
    // values, and its feel's accents), as in a file of one; the second and on are here. The song chains them in rows;
    // without rows the file plays one pattern at a time.
    std::vector<PatternCells> laterPatterns;
    std::vector<SongEntry> song;
    std::uint32_t seed = 0; // the steps' chances are drawn from it; kept where a chance is below 100
    bool operator==(const Pattern&) const = default;
};

inline int PatternCount(const Pattern& pattern)
{
    return 1 + static_cast<int>(pattern.laterPatterns.size());
}
// The cells of pattern `index` (from 0, below PatternCount), and a change of them.
PatternCells CellsOf(const Pattern& pattern, int index);
void SetCells(Pattern& pattern, int index, const PatternCells& cells);
// Pattern `index` (from 0, below PatternCount) as a file of its own: the same sounds, mix, feel and
// MIDI, no song.
Pattern PatternAlone(const Pattern& pattern, int index);

// Files larger than this are refused unread.
inline constexpr std::uintmax_t kMaxPatternFileBytes = 1024 * 1024;

// Reads a .tamboro file (JSON, UTF-8). A relative sound file is relative to the folder the pattern file
// really lies in (links followed) or, when it is not there, found in the first of `kitFolders` that
// holds it; it comes back as a full path. On failure, the reason in words ("not a Tamboro pattern", "track 3: steps
// must be 16 characters of x and .", ...), for a box that also names the file.
std::variant<Pattern, std::string> ReadPattern(const std::filesystem::path& file,
                                               const std::vector<std::filesystem::path>& kitFolders = {});

// A pattern whose feel, mix and MIDI are all at their defaults is written as version 1, byte for byte
// as before they existed; any other as version 2, which adds "swing", "accent" and "accent_db" at the
// top and "level_db", "pan", "mute" and "solo" to each track, and, only where they differ from the
// defaults, "midi_clock" at the top and "midi_note" to a track. A file of several patterns, or with a
// song, or with a step's value other than its default, is version 3: its "patterns" each hold a
// length, four tracks' steps and, where any step is accented, an accent row, and its "song" the rows,
// patterns numbered from 1; the tracks keep only their files and the version 2 keys, written as version
// 2 writes them. A pattern's track has "velocity", "probability", "condition", "nudge" and "ratchet"
// beside its steps, each written only where a value differs from its default, and "seed" is written
// where a chance is below 100.
// Writes `pattern` to `file` atomically (see platform::FileReplacement): a failure leaves the old file
// as it was, and a link stays a link to the file it names. A sound inside the folder the pattern really
// lies in (or below it) is written relative to it, a sound from the kit as its bare name, any other as a
// full path; a relative name is first taken as relative to `workingFolder`. A file name is bytes: a byte
// that is not part of UTF-8 is written as the JSON escape "\udc80" to "\udcff" (0x80 to 0xFF), which
// ReadPattern turns back into that byte. Returns the reason on failure, nothing on success.
std::string WritePattern(const Pattern& pattern, const std::filesystem::path& file,
                         const std::filesystem::path& workingFolder,
                         const std::vector<std::filesystem::path>& kitFolders = {});
