#pragma once

#include "EngineClock.h"

#include <cstdint>

namespace audio {

// When the frames of one mixing block reach the output, as the voices need it to place their starts.
struct BlockTiming {
    std::int64_t firstFrame = 0; // output frame of the block's first frame; the mixer counts them
    double startTicks = 0;      // clock reading at which the block's first frame sounds
    double framesPerTick = 0;   // output rate / TickFrequency()
    Ticks latency = 0;          // added to every start moment
    // The device places a start with no moment, and a buffer that wakes a drained voice, by the time the
    // call was made; offline they sound from the block's first frame, so renderings never depend on the clock.
    bool placeByCallTime = false;
};

} // namespace audio
