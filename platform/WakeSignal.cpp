#include "WakeSignal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace platform {

namespace {

// The futex calls work on the count's own word, which std::atomic keeps as a plain 32-bit integer.
std::uint32_t* Word(const std::atomic<std::uint32_t>& count)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&count));
}

} // namespace

void WakeSignal::waitForChange(std::uint32_t seen, std::optional<Ticks> until) const
{
    // A deadline on the monotonic clock, which the steady clock's ticks count.
    timespec deadline{};
    if (until) {
        const Ticks frequency = TickFrequency();
        deadline.tv_sec = static_cast<time_t>(*until / frequency);
        deadline.tv_nsec = static_cast<long>((*until % frequency) * 1'000'000'000 / frequency);
    }
    syscall(SYS_futex, Word(count_), FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &deadline : nullptr, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void WakeSignal::bump()
{
    count_.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, Word(count_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace platform
