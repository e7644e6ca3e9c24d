#pragma once

#include "EngineClock.h"

#include <cmath>

namespace audio {

// Estimates when each block's first frame reaches the output. The callback's own wake-ups jitter by
// milliseconds, but the device plays frames at a steady rate: the estimate advances by each block's
// length and follows the callback's readings only slowly, so that it tracks drift and not jitter.
// Threading: the audio callback only.
class OutputClock {
public:
    // `deviceDelay`: how long after its callback a block starts to sound; `settle`: an error that, kept
    // for several blocks in a row, means the stream shifted (an under-run delays everything after it),
    // so the estimate jumps by it instead of following slowly.
    void reset(double framesPerTick, Ticks deviceDelay, Ticks settle)
    {
        *this = OutputClock{};
        ticksPerFrame_ = 1.0 / framesPerTick;
        deviceDelay_ = deviceDelay;
        settle_ = settle;
    }

    // The output time of the block that the callback called at `now` fills, given `frames` in it.
    double nextBlock(Ticks now, int frames)
    {
        if (!started_) {
            started_ = true;
            anchor_ = now;
            blockStart_ = static_cast<double>(deviceDelay_);
        } else {
            const double reading = static_cast<double>(now - anchor_) + static_cast<double>(deviceDelay_);
            const double predicted = blockStart_ + previousFrames_ * ticksPerFrame_;
            const double error = reading - predicted;
            blockStart_ = predicted + error * kFollow;
            if (std::abs(error) <= static_cast<double>(settle_)) {
                shiftRun_ = 0;
            } else {
                if (shiftRun_ == 0 || (error > 0) != (smallestShift_ > 0))
                    shiftRun_ = 0, smallestShift_ = error;
                else if (std::abs(error) < std::abs(smallestShift_))
                    smallestShift_ = error;
                if (++shiftRun_ >= kShiftRun) {
                    // A single late wake-up does not last; a shifted stream does. Jump by the least of the run.
                    blockStart_ = predicted + smallestShift_;
                    shiftRun_ = 0;
                    ++resyncs_;
                }
            }
        }
        previousFrames_ = frames;
        return static_cast<double>(anchor_) + blockStart_;
    }

    unsigned long resyncs() const { return resyncs_; }

private:
    static constexpr double kFollow = 0.005;
    static constexpr int kShiftRun = 8;

    double ticksPerFrame_ = 0;
    Ticks deviceDelay_ = 0;
    Ticks settle_ = 0;
    int shiftRun_ = 0;            // blocks in a row with the error beyond settle_, of one sign
    double smallestShift_ = 0;    // the smallest such error of the run
    bool started_ = false;
    Ticks anchor_ = 0;         // keeps the doubles small, and so exact
    double blockStart_ = 0;    // relative to anchor_
    int previousFrames_ = 0;
    unsigned long resyncs_ = 0;
};

} // namespace audio
