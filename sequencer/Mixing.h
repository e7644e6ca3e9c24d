#pragma once

#include "Beat.h"
#include "DrumEngine.h"

#include <span>
#include <vector>

// The Mixer's settings as the engine plays them: a track's level, pan, mute and solo as the gains of its
// voice's two output channels, and its tune and trim as the shape its sound loads with.

struct StereoGains {
    float left = 1.0f;
    float right = 1.0f;
    bool operator==(const StereoGains&) const = default;
};

// A gain in decibels as a factor: 0 dB is exactly 1.
float GainOfDb(double db);

// Track `track` (from 1) among `mixes`: its level; its pan by a constant-power law scaled so that the
// centre is unity in both channels and hard left or right is +3 dB in that channel and silence in the
// other; silence when it is muted, its level is off, another track is soloed and it is not, or it is
// past the mixes.
StereoGains TrackGains(std::span<const TrackMix> mixes, int track);

std::vector<TrackMix> MixesOf(const Beat& beat);

// How a track's sound is tuned and trimmed as it loads.
audio::SoundShape ShapeOf(const TrackMix& mix);

// Hands each track's gains to its voice (they glide there over a few milliseconds); a slot past the
// beat's tracks is silenced. UI thread, or a thread that owns `engine` alone.
void ApplyGains(DrumEngine& engine, const Beat& beat);
