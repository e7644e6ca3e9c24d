/*
 * Adjusts how the kernel schedules the calling thread; off Linux the requests change nothing and
 * the real-time one reports false.
 */
#include "Scheduling.h"

#include "RealtimeKit.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace platform {

void RequestPreciseWakeups()
{
#if defined(__linux__)
    // One nanosecond, the smallest slack: zero would bring back the thread's default.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

bool RequestRealTimePriority(int priority)
{
#if defined(__linux__)
    sched_param parameters{};
    parameters.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) == 0)
        return true;
    // Desktops without the audio group's limits grant it through rtkit.
    return AskRealtimeKit(gettid(), priority);
#else
    (void)priority;
    return false;
#endif
}

void RequestNormalPriority()
{
#if defined(__linux__)
    sched_param parameters{};
    // SCHED_OTHER takes no other static priority than 0.
    parameters.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
#endif
}

} // namespace platform
