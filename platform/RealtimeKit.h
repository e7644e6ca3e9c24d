#pragma once

#include <sys/types.h>

namespace platform {

// Asks rtkit, the desktop's real-time broker on the system bus, to run `thread` (a kernel thread id of
// this process) first in, first out at `priority`, or at the highest it allows when that is lower. It
// caps the real-time CPU time a thread may take without blocking, as rtkit requires. False where there
// is no system bus or no rtkit, or where it refuses; it waits at most a couple of seconds for an answer.
bool AskRealtimeKit(pid_t thread, int priority);

} // namespace platform
