#pragma once

#include <chrono>
#include <cstdint>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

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
    return static_cast<Ticks>(seconds * static_cast<double>(TickFrequency()));
}

inline std::chrono::steady_clock::time_point TimePointFromTicks(Ticks ticks)
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
}

// Asks the kernel to wake this thread as close to its deadlines as it can, instead of batching the
// wake-up with others (50 µs by default): a step clock hears the difference.
inline void RequestPreciseWakeups()
{
#if defined(__linux__)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

// Asks for real-time scheduling (first in, first out, at `priority` 1..99) for the calling thread, as
// sound-server clients do, so that other programs' work cannot delay it. Granted to root and where
// RLIMIT_RTPRIO allows it (the audio group's limits on most desktops); otherwise the thread goes on as
// it was. Children started from the thread do not inherit it.
inline bool RequestRealTimePriority(int priority)
{
#if defined(__linux__)
    sched_param parameters{};
    parameters.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0;
#else
    (void)priority;
    return false;
#endif
}

// Whether a clock thread sleeps between its steps, or fires one at every check without ever blocking.
enum class ClockPace { Timed, EveryCheck };

// Back to the normal time-sharing priority, for a thread that no longer blocks.
inline void RequestNormalPriority()
{
#if defined(__linux__)
    sched_param parameters{};
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
#endif
}

} // namespace platform
