#pragma once

#include "platform/Clock.h"

#include <cmath>

namespace platform::audio {

// Estimates when each block's first frame reaches the output. The callback's own wake-ups jitter by
// milliseconds, but the device plays frames at a steady rate: the estimate advances by each block's
// length and follows the callback's readings only slowly, so that it tracks drift and not jitter.
// Threading: the audio callback only.
class OutputClock {
public:
    // `deviceDelay`: how long after its callback a block starts to sound; `resyncAfter`: an error beyond
    // which the estimate jumps to the reading (the stream was interrupted).
    void reset(double framesPerTick, Ticks deviceDelay, Ticks resyncAfter)
    {
        *this = OutputClock{};
        ticksPerFrame_ = 1.0 / framesPerTick;
        deviceDelay_ = deviceDelay;
        resyncAfter_ = resyncAfter;
    }

    // The output time of the block that the callback called at `now` fills, given `frames` in it.
    double nextBlock(Ticks now, int frames)
    {
        const double reading = static_cast<double>(now - anchor_) + static_cast<double>(deviceDelay_);
        if (!started_) {
            started_ = true;
            anchor_ = now;
            blockStart_ = static_cast<double>(deviceDelay_);
        } else {
            const double predicted = blockStart_ + previousFrames_ * ticksPerFrame_;
            const double error = reading - predicted;
            if (std::abs(error) > static_cast<double>(resyncAfter_)) {
                blockStart_ = reading;
                ++resyncs_;
            } else {
                blockStart_ = predicted + error * kFollow;
            }
        }
        previousFrames_ = frames;
        return static_cast<double>(anchor_) + blockStart_;
    }

    unsigned long resyncs() const { return resyncs_; }

private:
    static constexpr double kFollow = 0.005;

    double ticksPerFrame_ = 0;
    Ticks deviceDelay_ = 0;
    Ticks resyncAfter_ = 0;
    bool started_ = false;
    Ticks anchor_ = 0;         // keeps the doubles small, and so exact
    double blockStart_ = 0;    // relative to anchor_
    int previousFrames_ = 0;
    unsigned long resyncs_ = 0;
};

} // namespace platform::audio
