#include "scheduler.h"

namespace pc {

void Scheduler::arm(Timer& timer, uint64_t when) {
    cancel(timer);
    timer.armed_ = true;
    timer.when_ = when;
    timer.order_ = order_++;
    Timer** link = &head_;
    while (*link && (*link)->when_ <= when) link = &(*link)->next_;
    timer.next_ = *link;
    *link = &timer;
}

void Scheduler::cancel(Timer& timer) {
    if (!timer.armed_) return;
    for (Timer** link = &head_; *link; link = &(*link)->next_) {
        if (*link == &timer) {
            *link = timer.next_;
            break;
        }
    }
    timer.armed_ = false;
    timer.when_ = kNever;
    timer.next_ = nullptr;
}

void Scheduler::clear() {
    while (head_) cancel(*head_);
}

Timer* Scheduler::first(bool signalSafeOnly) const {
    Timer* timer = head_;
    if (signalSafeOnly) {
        while (timer && !timer->signalSafe()) timer = timer->next_;
    }
    return timer;
}

uint64_t Scheduler::next(bool signalSafeOnly) const {
    Timer* timer = first(signalSafeOnly);
    return timer ? timer->when_ : kNever;
}

uint64_t Scheduler::nextOtherThan(const Timer& timer) const {
    Timer* first = head_;
    if (first == &timer) first = first->next_;
    return first ? first->when_ : kNever;
}

bool Scheduler::fireNext(uint64_t until, bool signalSafeOnly) {
    Timer* timer = first(signalSafeOnly);
    if (!timer || timer->when_ > until) return false;
    uint64_t when = timer->when_;
    cancel(*timer);
    timer->action_(when);
    return true;
}

}  // namespace pc
