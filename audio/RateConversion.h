#pragma once

#include "AudioBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace audio {

// How a sound is shaped as it is loaded: tuned by `tune` semitones (a higher tune is also shorter), and
// trimmed to play from `startMs` to `endMs` (to its end when none), a cut end faded out over 2 ms.
struct SoundShape {
    double tune = 0;
    int startMs = 0;
    std::optional<int> endMs;
    bool operator==(const SoundShape&) const = default;
};
inline constexpr double kMaxTune = 24;

// The most frames of `channels` interleaved 16-bit samples that one buffer can hold.
std::uint64_t MaxBufferFrames(int channels);

// Turns a sound fed to it a block at a time into one buffer at the rate it plays at: converted from
// `fromRate` to `toRate`, then trimmed at `toRate` and tuned as `shape` says. Each block goes through
// every stage as it comes, so that what it holds is the result so far plus a block, never the whole
// sound at another stage. `expectedFrames` (the source's length, as far as it is known) sizes the
// result once; a source that turns out longer grows it. One thread at a time.
class SoundConverter {
public:
    SoundConverter(int channels, double fromRate, int toRate, const SoundShape& shape, std::uint64_t expectedFrames);
    ~SoundConverter();
    SoundConverter(const SoundConverter&) = delete;
    SoundConverter& operator=(const SoundConverter&) = delete;

    // The frames the result is expected to have, from the expected source frames.
    std::uint64_t expectedFrames() const { return expected_; }
    // Why the sound cannot be converted, in words; empty while it can.
    const std::string& problem() const { return problem_; }
    // Allocates the result first for no more than `sourceFrames` of the source: for a length that
    // only a header claims, and the file's size cannot back.
    void limitFirstCapacity(std::uint64_t sourceFrames);

    // Takes `frames` interleaved frames; false once a problem stops the conversion.
    bool feed(const std::int16_t* samples, std::uint64_t frames);
    // Where the next `frames` frames may be written in place, when the sound passes through unchanged
    // (no conversion, trim or tune), so that a decoder need not copy it; nothing otherwise, or after a
    // problem. Frames written there are taken by `taken`.
    std::int16_t* spaceFor(std::uint64_t frames);
    void taken(std::uint64_t frames);
    // Ends the sound: the converters' last frames, and the buffer. Nothing after a problem, or when the
    // trim leaves no sound.
    std::unique_ptr<AudioBuffer> finish();

private:
    struct Stage;
    bool convertThrough(int stage, const std::int16_t* samples, std::uint64_t frames);
    bool trim(const std::int16_t* samples, std::uint64_t frames);
    bool append(const std::int16_t* samples, std::uint64_t frames);
    bool reserve(std::uint64_t frames);
    bool fail(std::string problem);

    int channels_;
    int rate_;
    std::unique_ptr<Stage> rateStage_; // the file's rate to the output's; none when they are the same
    std::unique_ptr<Stage> tuneStage_; // the tune; none at 0
    // The trim, in frames at the output's rate, counted from the first converted frame.
    std::uint64_t position_ = 0;
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t fade_ = 0; // frames faded before a cut end; 0 when the end is the sound's own
    std::uint64_t sourceFrames_ = 0;
    std::uint64_t expected_ = 0;
    std::uint64_t firstCapacity_ = 0;
    std::unique_ptr<std::int16_t[]> samples_;
    std::uint64_t capacity_ = 0; // frames
    std::uint64_t frames_ = 0;
    std::string problem_;
};

// Converts a buffer of interleaved 16-bit samples to another rate once, ahead of playback, so that
// the mixer need not convert it at every trigger. Nothing when the conversion or its memory fails.
std::unique_ptr<AudioBuffer> ConvertRate(const AudioBuffer& buffer, int channels, double fromRate, double toRate);

// The buffer (`channels` interleaved at `rate`) trimmed and tuned as `shape` says, at the same rate;
// the buffer itself when the shape leaves it as it is; nothing when it leaves no sound or fails.
std::unique_ptr<AudioBuffer> ShapeSound(std::unique_ptr<AudioBuffer> buffer, int channels, int rate, const SoundShape& shape);

} // namespace audio
