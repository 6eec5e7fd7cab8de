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
    if (!signal_.enabled() || shutDown_ || !clock_.live()) return;
    if (depth_ > 0 || inInterrupt_) {
        pending_ = true;
        return;
    }
    pending_ = false;
    do {
        depth_++;
        clock_.noticeStalls();
        runDue_(clock_.now());
        arm();
        depth_--;
        // Input that came while this ran found the program inside.
    } while (pending_.exchange(false));
}

void AsyncPath::arm() {
    if (!signal_.enabled()) return;
    uint64_t next = scheduler_.next(true);
    signal_.armAt(next == kNever ? kNever : clock_.hostDeadline(next));
}

}  // namespace pc
