#pragma once

namespace platform {

// Asks the kernel to wake this thread as close to its deadlines as it can, instead of batching the
// wake-up with others (50 µs by default): a step clock hears the difference.
void RequestPreciseWakeups();

// Asks for real-time scheduling (first in, first out, at `priority` 1..99) for the calling thread, as
// sound-server clients do, so that other programs' work cannot delay it: directly where RLIMIT_RTPRIO
// allows it (root, the audio group on most desktops), otherwise through rtkit where the desktop runs
// it. Where both refuse, the thread goes on as it was. Children started from the thread do not inherit
// it. A thread that asks for it must block regularly: the kernel ends one that does not.
bool RequestRealTimePriority(int priority);

// Back to the normal time-sharing priority, for a thread that no longer blocks.
void RequestNormalPriority();

// Whether a thread of a clock sleeps between its steps, or fires one at every check without ever blocking.
enum class ClockPace { Timed, EveryCheck };

} // namespace platform
