#include "Mixing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

float GainOfDb(double db)
{
    return db == 0 ? 1.0f : static_cast<float>(std::pow(10.0, db / 20.0));
}

StereoGains TrackGains(const TrackMixes& mixes, int track)
{
    const int count = std::clamp(mixes.count, 0, kMaxTracks);
    if (track < 1 || track > count)
        return {0.0f, 0.0f};
    const TrackMix& mix = mixes[static_cast<std::size_t>(track - 1)];
    const bool anySolo = std::any_of(mixes.tracks.begin(), mixes.tracks.begin() + count, [](const TrackMix& other) { return other.solo; });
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

TrackMixes MixesOf(const Pattern& pattern)
{
    TrackMixes mixes{.count = kTrackCount};
    for (std::size_t track = 0; track < kTrackCount; ++track)
        mixes[track] = pattern.tracks[track].mix;
    return mixes;
}

void ApplyMix(DrumEngine& engine, const Feel& feel, const TrackMixes& mixes)
{
    std::uint16_t accents = 0;
    for (int step = 0; step < kStepsPerRow; ++step)
        accents |= feel.accent[static_cast<std::size_t>(step)] ? static_cast<std::uint16_t>(1u << step) : 0;
    engine.play.edit([&](PlaySnapshot& play) {
        play.swing = feel.swing;
        play.accents = accents;
        play.accentGain = GainOfDb(feel.accentDb);
        for (std::size_t track = 0; track < kMaxTracks; ++track)
            play.chokeGroups[track] = static_cast<std::uint8_t>(std::clamp(mixes[track].choke, 0, kMaxChokeGroup));
    });
    for (int track = 1; track <= kMaxTracks; ++track) {
        const StereoGains gains = TrackGains(mixes, track);
        SetOutputGains(*engine.slots[static_cast<std::size_t>(track - 1)], gains.left, gains.right);
    }
}

void ApplyMidi(DrumEngine& engine, const MidiSettings& midi)
{
    engine.play.edit([&](PlaySnapshot& play) {
        for (std::size_t track = 0; track < midi.notes.size(); ++track)
            play.midiNotes[track] = midi.notes[track];
        play.midiClock = midi.clock;
    });
}
