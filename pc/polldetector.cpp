#include "polldetector.h"

namespace pc {

void PollDetector::polled(uint32_t site, uint32_t value) {
    entryPolled_ = true;
    if (inInterrupt_) return;
    if (clock_.live()) {
        uint64_t host = clock_.hostNow();
        if (host - lastPollHost_ > kWorkBetweenPollsNs) forget();
        lastPollHost_ = host;
    }
    Site* known = nullptr;
    for (Site& entry : sites_) {
        if (entry.site == site) known = &entry;
    }
    if (!known || known->value != value) {
        forget();
        if (!known) {
            known = &sites_[nextSite_];
            nextSite_ = (nextSite_ + 1) % sites_.size();
            known->site = site;
        }
        known->value = value;
        return;
    }
    // The program came back to the same place and found the same again,
    // with only polls between: it is going round a waiting loop. After the
    // wait it starts afresh: the event must get its chance to be seen at
    // every site the loop polls, not only at the one that waited.
    if (++known->repeats >= kSpinningPolls) {
        waitForEvent();
        forget();
    }
}

void PollDetector::forget() {
    for (Site& entry : sites_) entry.repeats = 0;
}

}  // namespace pc
