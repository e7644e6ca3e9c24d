/*
 * Exposes steady_clock readings as plain integers and converts them from seconds and back to time
 * points; they measure elapsed time, not the time of day.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Monotonic clock readings in ticks; TickFrequency() ticks make one second.
using Ticks = std::int64_t;

inline Ticks Now()
{
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

inline constexpr Ticks TickFrequency()
{
    using Period = std::chrono::steady_clock::period;
    return Period::den / Period::num;
}

inline constexpr Ticks TicksFromSeconds(double seconds)
{
    // Truncates toward zero: at 1000000000 ticks a second, 2.5e-9 seconds becomes 2 ticks.
    return static_cast<Ticks>(seconds * static_cast<double>(TickFrequency()));
}

inline std::chrono::steady_clock::time_point TimePointFromTicks(Ticks ticks)
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

} // namespace platform
