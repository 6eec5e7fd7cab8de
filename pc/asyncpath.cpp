#include "asyncpath.h"

namespace pc {

void AsyncPath::enable(AsyncSignal::Handler handler) { signal_.enable(handler, &depth_); }

void AsyncPath::shutDown() {
    shutDown_ = true;
    signal_.disable();
}

void AsyncPath::wake() {
    // Marked before the signal looks whether the program is inside: one
    // that leaves the machine after that look finds the mark and takes the
    // input itself; one outside is interrupted.
    pending_ = true;
    signal_.raise();
}

void AsyncPath::service() {
    if (!signal_.enabled() || shutDown_) return;
    if (depth_ > 0 || inInterrupt_) {
        pending_ = true;
        return;
    }
    pending_ = false;
    do {
        depth_++;
        if (clock_.live()) {
            clock_.noticeStalls();
            runDue_(clock_.now());
        } else {
            plainWait();
        }
        rearm();
        depth_--;
        // Input that came while this ran found the program inside.
    } while (pending_.exchange(false));
}

// A program that has been in the machine since the last look starts a new
// stretch; one that has run kPlainWaitNs away from it waits in plain code,
// and its next event comes now.
void AsyncPath::plainWait() {
    uint64_t cpu = Clock::threadNanoseconds();
    uint64_t leaves = leaves_.load(std::memory_order_relaxed);
    if (leaves != seenLeaves_) {
        seenLeaves_ = leaves;
        awaySince_ = cpu;
        return;
    }
    if (cpu - awaySince_ < kPlainWaitNs) return;
    awaySince_ = cpu;
    uint64_t next = scheduler_.next(true);
    if (next != kNever && (!limit_ || next <= limit_)) runDue_(next);
}

void AsyncPath::arm() {
    leaves_.fetch_add(1, std::memory_order_relaxed);
    rearm();
}

void AsyncPath::rearm() {
    if (!signal_.enabled()) return;
    if (!clock_.live()) {
        // The look needs no event's time: the watchdog keeps its beat, so
        // a program that leaves the machine often pays nothing.
        signal_.armEvery(kLookNs);
        return;
    }
    uint64_t next = scheduler_.next(true);
    signal_.armAt(next == kNever ? kNever : clock_.hostDeadline(next));
}

}  // namespace pc
