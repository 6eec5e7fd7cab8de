// A fixed queue of N entries between one producer thread and one consumer
// thread. Lock-free and allocation-free (the entries live inside it), so
// either side may be the machine inside its interrupt-delivery signal
// handler. N is a power of two; the indices run on and wrap by masking.
// Each side's stores and looks at the other side's index are sequentially
// consistent, so that a flag of the caller's, set before or looked at after
// them, orders with them too (SerialLine's wait for room).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <span>

namespace pc {

template <typename T, size_t N>
class SpscRing {
    static_assert(N > 0 && (N & (N - 1)) == 0, "the size is a power of two");

public:
    static constexpr size_t capacity() { return N; }

    // Entries queued. Either side may ask: the other side's index may be a
    // little old, so the producer sees no less than there is and the
    // consumer no more.
    size_t size() const { return head_.load() - tail_.load(); }
    bool empty() const { return size() == 0; }

    // ---- the producer ----

    // False when the ring is full; the entry is not queued then.
    bool push(const T& value) {
        size_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load() >= N) return false;
        entries_[head & (N - 1)] = value;
        head_.store(head + 1);
        return true;
    }

    // ---- the consumer ----

    const T& front() const { return entries_[tail_.load(std::memory_order_relaxed) & (N - 1)]; }
    // The queued entries from the front that lie in one piece (all of them,
    // or those up to the end of the storage), for a single write.
    std::span<const T> contiguous() const {
        size_t tail = tail_.load(std::memory_order_relaxed);
        size_t queued = head_.load() - tail;
        size_t start = tail & (N - 1);
        return {entries_.data() + start, std::min(queued, N - start)};
    }
    // Takes `count` entries off the front (no more than are queued).
    void pop(size_t count = 1) { tail_.store(tail_.load(std::memory_order_relaxed) + count); }
    // Drops everything queued so far.
    void clear() { tail_.store(head_.load()); }

private:
    std::array<T, N> entries_{};
    std::atomic<size_t> head_{0};  // written by the producer only
    std::atomic<size_t> tail_{0};  // written by the consumer only
};

}  // namespace pc
