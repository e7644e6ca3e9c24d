#pragma once

#include <array>
#include <cstdint>

// The pattern the sequencer steps through: four tracks of sixteen audible steps.
inline constexpr int kTrackCount = 4;
inline constexpr int kStepsPerRow = 16;
// A file holds 1 to 16 patterns, and a song chains them in rows, each a pattern played 1 to 99 times.
inline constexpr int kMaxPatterns = 16;
inline constexpr int kMaxSongRows = 256;
inline constexpr int kMaxRepeats = 99;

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

// What Start, and an export, say to a length or a tempo of 0.
inline constexpr const char* kZeroLengthRefusal = "I refuse to play with 0 beats per pattern.";
inline constexpr const char* kZeroTempoRefusal = "I refuse to play with 0 beats per minute.";
