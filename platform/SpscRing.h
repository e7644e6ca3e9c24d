#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace platform {

// A bounded single-producer, single-consumer queue of plain values. It carries a voice's requests from
// its callers to the mixing callback, and the playhead's steps from the step clock to the UI thread.
// Threading: one thread at a time pushes (callers serialise among themselves), one thread pops.
// Neither side ever waits: push fails when full, pop finds nothing when empty.
template <typename T, std::size_t Capacity>
class SpscRing {
    static_assert((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    bool push(const T& value)
    {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity)
            return false;
        items_[tail & (Capacity - 1)] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    std::optional<T> pop()
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return std::nullopt;
        T value = items_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return value;
    }

    // The consumer: the value pop() would give next, left in place; none when empty.
    const T* front() const
    {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return nullptr;
        return &items_[head & (Capacity - 1)];
    }

    // Either side: whether nothing waits to be popped, as of this reading.
    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    std::array<T, Capacity> items_{};
    std::atomic<std::size_t> head_{0}; // written by the consumer
    std::atomic<std::size_t> tail_{0}; // written by the producer
};

} // namespace platform
