#pragma once

#include "DrumEngine.h"
#include "PatternFile.h"

#include <array>

// The Mixer's settings as the engine plays them: a track's level, pan, mute and solo as the gains of its
// voice's two output channels, the feel as the step clock's swing and accents, and the MIDI settings as
// what the step clock sends.

using TrackMixes = std::array<TrackMix, kTrackCount>;

struct StereoGains {
    float left = 1.0f;
    float right = 1.0f;
    bool operator==(const StereoGains&) const = default;
};

// A gain in decibels as a factor: 0 dB is exactly 1.
float GainOfDb(double db);

// Track `track` (1 to 4) among `mixes`: its level; its pan by a constant-power law scaled so that the
// centre is unity in both channels and hard left or right is +3 dB in that channel and silence in the
// other; silence when it is muted, its level is off, or another track is soloed and it is not.
StereoGains TrackGains(const TrackMixes& mixes, int track);

TrackMixes MixesOf(const Pattern& pattern);

// How a track's sound is tuned and trimmed as it loads.
audio::SoundShape ShapeOf(const TrackMix& mix);

// Hands the feel to the step clock (it applies from the next step fired) and each track's gains to its
// voice (they glide there over a few milliseconds). UI thread, or a thread that owns `engine` alone.
void ApplyMix(DrumEngine& engine, const Feel& feel, const TrackMixes& mixes);
// Hands the MIDI notes and the clock switch to the step clock; they apply from the next step fired.
void ApplyMidi(DrumEngine& engine, const MidiSettings& midi);
