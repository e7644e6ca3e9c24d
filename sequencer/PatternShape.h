#pragma once

#include <array>
#include <cstdint>

// The pattern the sequencer steps through: a row of sixteen audible steps for each track. A beat has
// kTrackCount tracks unless it says otherwise, and at most kMaxTracks.
inline constexpr int kTrackCount = 4;
inline constexpr int kMaxTracks = 32;
inline constexpr int kStepsPerRow = 16;
// A file holds 1 to 16 patterns, and a song chains them in rows, each a pattern played 1 to 99 times.
inline constexpr int kMaxPatterns = 16;
inline constexpr int kMaxSongRows = 256;
inline constexpr int kMaxRepeats = 99;

// What a checked step of one track plays beyond its place: how loud (the gain is velocity / 100), its
// chance in percent, the passes it plays on, how far off the grid (percent of a step) and how many hits
// it rolls over its step.
struct StepCondition {
    enum class Kind : std::uint8_t { Always, Every, First, NotFirst };
    Kind kind = Kind::Always;
    std::uint8_t pass = 1;  // Every: plays on pass `pass` of every `every`, counted from 1
    std::uint8_t every = 1;
    bool operator==(const StepCondition&) const = default;
};
inline constexpr int kDefaultVelocity = 100;
inline constexpr int kMaxVelocity = 127;
inline constexpr int kMaxNudge = 50;
inline constexpr int kMaxRatchet = 4;
inline constexpr int kMaxConditionPasses = 8;
struct StepValues {
    std::uint8_t velocity = kDefaultVelocity; // 1 to 127
    std::uint8_t probability = 100;           // 0 to 100
    StepCondition condition;
    std::int8_t nudge = 0;                    // -50 to 50
    std::uint8_t ratchet = 1;                 // 1 to 4
    bool operator==(const StepValues&) const = default;
};

// The resolutions a step can have, in the order the window lists them: how many steps make a beat.
struct Resolution {
    const char* name;
    int stepsPerBeat;
};
inline constexpr Resolution kResolutions[] = {{"1/32", 8}, {"1/16", 4}, {"1/8", 2}, {"1/4", 1}};
inline constexpr int kResolutionCount = static_cast<int>(sizeof kResolutions / sizeof kResolutions[0]);

// What a new window shows, and what the engine holds before the first Start: 120 BPM, 16 beats, 1/16,
// the four kit sounds, and the first step of the kick.
inline constexpr std::int32_t kDefaultTempo = 120;
inline constexpr std::int32_t kDefaultLength = 16;
inline constexpr int kDefaultResolution = 1;
// The feel and the mix a pattern starts with, and their ranges.
inline constexpr double kStraightSwing = 50;
inline constexpr double kMaxSwing = 75;
inline constexpr double kDefaultAccentDb = 6;
inline constexpr double kMaxAccentDb = 12;
inline constexpr double kMinLevelDb = -60;
inline constexpr double kMaxLevelDb = 6;
inline constexpr int kMaxPan = 100;
inline constexpr const char* kDefaultSoundFiles[kTrackCount] = {"kick.wav", "snare.wav", "c_hihat.wav", "hihat.wav"};
// General MIDI's kick, snare, closed and open hi-hat: the note each track sends on channel 10.
inline constexpr std::array<int, kTrackCount> kDefaultMidiNotes{36, 38, 42, 46};
inline constexpr int kMaxMidiNote = 127;
// A track's choke group: 0 for none, or 1 to 16; a note on a track ends the sounds of the others in its.
inline constexpr int kMaxChokeGroup = 16;
// The humanize's reach: each hit moved by up to ± kMaxHumanizeMs, its gain scaled by up to ±
// kMaxHumanizeVelocity percent.
inline constexpr int kMaxHumanizeMs = 20;
inline constexpr int kMaxHumanizeVelocity = 50;

// What Start, and an export, say to a length or a tempo of 0.
inline constexpr const char* kZeroLengthRefusal = "I refuse to play with 0 beats per pattern.";
inline constexpr const char* kZeroTempoRefusal = "I refuse to play with 0 beats per minute.";
