#pragma once

#include "DrumEngine.h"
#include "PatternFile.h"

#include <array>

// The Mixer's settings as the engine plays them: a track's level, pan, mute and solo as the gains of its
// voice's two output channels, the feel as the step clock's swing and accents, and the MIDI settings as
// what the step clock sends.

// Each track's mix, for the first `count` of them; the tracks past the count are silent.
struct TrackMixes {
    std::array<TrackMix, kMaxTracks> tracks{};
    int count = kTrackCount; // 0 to kMaxTracks

    TrackMix& operator[](std::size_t index) { return tracks[index]; }
    const TrackMix& operator[](std::size_t index) const { return tracks[index]; }
    bool operator==(const TrackMixes&) const = default;
};

struct StereoGains {
    float left = 1.0f;
    float right = 1.0f;
    bool operator==(const StereoGains&) const = default;
};

// A gain in decibels as a factor: 0 dB is exactly 1.
float GainOfDb(double db);

// Track `track` (1 to kMaxTracks) among `mixes`: its level; its pan by a constant-power law scaled so
// that the centre is unity in both channels and hard left or right is +3 dB in that channel and silence
// in the other; silence when it is muted, its level is off, another track is soloed and it is not, or
// it is past the count.
StereoGains TrackGains(const TrackMixes& mixes, int track);

TrackMixes MixesOf(const Pattern& pattern);

// How a track's sound is tuned and trimmed as it loads.
audio::SoundShape ShapeOf(const TrackMix& mix);

// Hands the feel to the step clock (it applies from the next step fired) and each track's gains to its
// voice (they glide there over a few milliseconds); a slot past the mixes' count is silenced. UI thread,
// or a thread that owns `engine` alone.
void ApplyMix(DrumEngine& engine, const Feel& feel, const TrackMixes& mixes);
// Hands the MIDI notes of tracks 1..4 and the clock switch to the step clock; they apply from the next
// step fired.
void ApplyMidi(DrumEngine& engine, const MidiSettings& midi);
