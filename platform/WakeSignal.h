#pragma once

#include "Clock.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace platform {

// A count that a thread waits on to change, until a deadline if it likes, and that any thread bumps
// to wake it. Bumping takes no lock and allocates nothing (a futex), so a real-time thread may do it.
class WakeSignal {
public:
    std::uint32_t read() const { return count_.load(std::memory_order_acquire); }
    // Returns once the count is no longer `seen`, or `until` has come; now and then for no reason.
    void waitForChange(std::uint32_t seen, std::optional<Ticks> until = std::nullopt) const;
    // Changes the count and wakes every waiter.
    void bump();

private:
    std::atomic<std::uint32_t> count_{0};
};

} // namespace platform
