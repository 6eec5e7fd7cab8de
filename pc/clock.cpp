/*
 * Reads the host's clocks and adjusts the lag by which live machine time trails them; start() sets
 * the origin that the other calls measure from.
 */
#include "clock.h"

#include <chrono>

#include <time.h>

namespace pc {

uint64_t Clock::hostNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

uint64_t Clock::threadNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void Clock::start(bool live, uint64_t accessCostNs) {
    live_ = live;
    accessCost_ = accessCostNs;
    now_ = lag_ = slept_ = 0;
    hostStart_ = hostNanoseconds();
    lookedAt_ = 0;
    cpuAt_ = live ? threadNanoseconds() : 0;
}

void Clock::noticeStalls() {
    if (!live_) return;
    uint64_t host = hostNow();
    // Returning here keeps the old marks, so short gaps add up until a look is due.
    if (host - lookedAt_ < kStallNs) return;
    uint64_t cpu = threadNanoseconds();
    uint64_t busy = (cpu - cpuAt_) + slept_;
    uint64_t passed = host - lookedAt_;
    // With 10 ms passed, 3 ms of processor time and 2 ms slept, 5 ms are hidden.
    if (passed > busy + kStallNs) hide(passed - busy);
    lookedAt_ = host;
    cpuAt_ = cpu;
    slept_ = 0;
}

void Clock::settle(uint64_t when) {
    reach(when);
    if (!live_) return;
    uint64_t host = hostNow();
    // The old lag is replaced, not added to: an event due at 10 ms and met at 12 ms leaves 2 ms.
    lag_ = host > now_ ? host - now_ : 0;
    if (lag_ > kMaxHiddenLagNs) lag_ = kMaxHiddenLagNs;
}

void Clock::hide(uint64_t ns) {
    now();  // what ran up to here stays
    lag_ += ns;
    if (lag_ > kMaxHiddenLagNs) lag_ = kMaxHiddenLagNs;
}

}  // namespace pc
