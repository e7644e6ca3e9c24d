/*
 * Works out how loud each track plays on the left and right from its level, pan, mute and solo,
 * and passes that to the engine's slots. A solo anywhere changes the other tracks too, so
 * TrackGains needs the mixes of the whole beat and ApplyGains sets all slots again.
 */
#include "Mixing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

float GainOfDb(double db)
{
    return db == 0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
}

StereoGains TrackGains(std::span<const TrackMix> mixes, int track)
{
    if (track < 1 || track > static_cast<int>(mixes.size()))
        return {0.0f, 0.0f};
    const TrackMix& mix = mixes[static_cast<std::size_t>(track - 1)];
    // A track that is both soloed and muted still counts here: it is silent itself and silences
    // those without solo.
    const bool anySolo = std::any_of(mixes.begin(), mixes.end(), [](const TrackMix& other) { return other.solo; });
    if (mix.mute || !mix.levelDb || (anySolo && !mix.solo))
        return {0.0f, 0.0f};
    const float level = GainOfDb(*mix.levelDb);
    if (mix.pan == 0)
        return {level, level}; // exactly today's sound
    // The angle runs from 0 (hard left) to a quarter turn (hard right); √2 makes the centre unity.
    const double angle = (mix.pan + kMaxPan) / (2.0 * kMaxPan) * std::numbers::pi / 2;
    return {static_cast<float>(level * std::numbers::sqrt2 * std::cos(angle)),
            static_cast<float>(level * std::numbers::sqrt2 * std::sin(angle))};
}

audio::SoundShape ShapeOf(const TrackMix& mix)
{
    return {.tune = mix.tune, .startMs = mix.startMs, .endMs = mix.endMs};
}

std::vector<TrackMix> MixesOf(const Beat& beat)
{
    // Keeps the beat's order, so that track n is found at index n - 1.
    std::vector<TrackMix> mixes;
    for (const BeatTrack& track : beat.tracks)
        mixes.push_back(track.mix);
    return mixes;
}

void ApplyGains(DrumEngine& engine, const Beat& beat)
{
    const std::vector<TrackMix> mixes = MixesOf(beat);
    for (int track = 1; track <= static_cast<int>(engine.slots.size()); ++track) {
        const StereoGains gains = TrackGains(mixes, track); // silence past the beat's tracks
        SetOutputGains(*engine.slots[static_cast<std::size_t>(track - 1)], gains.left, gains.right);
    }
}
