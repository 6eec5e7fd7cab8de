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
            // A plain-code wait: its next event comes now.
            uint64_t next = scheduler_.next(true);
            if (next != kNever && (!limit_ || next <= limit_)) runDue_(next);
        }
        arm();
        depth_--;
        // Input that came while this ran found the program inside.
    } while (pending_.exchange(false));
}

void AsyncPath::arm() {
    if (!signal_.enabled()) return;
    uint64_t next = scheduler_.next(true);
    if (next == kNever) {
        signal_.armAt(kNever);
    } else if (clock_.live()) {
        signal_.armAt(clock_.hostDeadline(next));
    } else {
        // kPlainWaitNs to twice that from now, in steps of kPlainWaitNs,
        // so that a program that comes back often moves the deadline
        // only now and then.
        uint64_t now = Clock::hostNanoseconds();
        signal_.armAt((now / kPlainWaitNs + 2) * kPlainWaitNs);
    }
}

}  // namespace pc
