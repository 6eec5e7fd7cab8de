#include "hostinbox.h"

#include <chrono>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "clock.h"

namespace pc {

// Both notify under the lock: once the machine has closed the inbox (at
// its end, and it is destroyed at exit), a host thread no longer touches
// the condition variable.
void HostInbox::post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    posted_.push_back(std::move(work));
    pending_ = true;
    woken_ = true;
    arrived_.notify_one();
}

void HostInbox::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    woken_ = true;
    arrived_.notify_one();
}

void HostInbox::drain() {
    if (!pending_.load(std::memory_order_acquire)) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_.swap(posted_);
        pending_ = false;
    }
    for (auto& work : running_) work();
    running_.clear();
}

#ifdef __EMSCRIPTEN__
// The browser's own event loop must run while the machine waits: sleep in
// slices that hand control back to it (Asyncify), waking early for input.
bool HostInbox::sleepUntil(uint64_t deadline) {
    for (;;) {
        if (woken_) {
            woken_ = false;
            return true;
        }
        uint64_t now = Clock::hostNanoseconds();
        if (now >= deadline) return false;
        uint64_t slice = std::min<uint64_t>(deadline - now, 4'000'000);
        emscripten_sleep(static_cast<unsigned>((slice + 999'999) / 1'000'000));
    }
}
#else
bool HostInbox::sleepUntil(uint64_t deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!woken_ && deadline != UINT64_MAX) {
        auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
        arrived_.wait_until(lock, until, [this] { return woken_; });
    } else if (!woken_) {
        arrived_.wait(lock, [this] { return woken_; });
    }
    bool input = woken_;
    woken_ = false;
    return input;
}
#endif

void HostInbox::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
    pending_ = false;
    woken_ = false;
    closed_ = false;
}

void HostInbox::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.clear();
    pending_ = false;
    closed_ = true;
}

}  // namespace pc
