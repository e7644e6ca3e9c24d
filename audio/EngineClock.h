#pragma once

#include "platform/Clock.h"

namespace audio {

// The engine's moments are readings of the platform's monotonic clock.
using platform::Now;
using platform::TickFrequency;
using platform::Ticks;
using platform::TicksFromSeconds;
using platform::TimePointFromTicks;

} // namespace audio
