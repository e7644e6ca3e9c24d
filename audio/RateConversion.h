#pragma once

#include "AudioBuffer.h"

#include <memory>
#include <optional>

namespace audio {

// Converts a buffer of interleaved 16-bit samples to another rate once, ahead of playback, so that
// the mixer need not convert it at every trigger. Nothing when the conversion or its memory fails.
std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, double fromRate, double toRate);

// How a sound is shaped as it is loaded: tuned by `tune` semitones (a higher tune is also shorter), and
// trimmed to play from `startMs` to `endMs` (to its end when none), a cut end faded out over 2 ms.
struct SoundShape {
    double tune = 0;
    int startMs = 0;
    std::optional<int> endMs;
    bool operator==(const SoundShape&) const = default;
};
inline constexpr double kMaxTune = 24;

// The buffer (`channels` interleaved at `rate`) trimmed and tuned as `shape` says, at the same rate;
// the buffer itself when the shape leaves it as it is; nothing when it leaves no sound or fails.
std::unique_ptr<AudioBuffer> ShapeSound(std::unique_ptr<AudioBuffer> buffer, int channels, int rate, const SoundShape& shape);

} // namespace audio
