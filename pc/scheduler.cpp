/*
 * Keeps armed timers in a linked list sorted by due time, so the earliest sits at the head. Firing
 * unlinks a timer, then passes its action the time it was due, not the limit asked for. The job
 * queue sorts its own vector and keeps one timer armed for the front job.
 */
#include "scheduler.h"

#include <algorithm>

namespace pc {

void Scheduler::arm(Timer& timer, uint64_t when) {
    // Linking a timer that is still in the list would corrupt the chain.
    cancel(timer);
    timer.armed_ = true;
    timer.when_ = when;
    timer.order_ = order_++;
    // Equal times are passed over: with 10, 20, 30 queued, a new 20 lands before 30.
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
    // Copied first, because cancel() resets when_ to kNever.
    uint64_t when = timer->when_;
    cancel(*timer);
    timer->action_(when);
    return true;
}

void JobQueue::schedule(uint64_t when, std::function<void()> work) {
    Job job{when, order_++, std::move(work)};
    auto later = std::upper_bound(jobs_.begin(), jobs_.end(), job, [](const Job& a, const Job& b) {
        return a.when != b.when ? a.when < b.when : a.order < b.order;
    });
    jobs_.insert(later, std::move(job));
    scheduler_.arm(timer_, jobs_.front().when);
}

void JobQueue::run(uint64_t when) {
    while (!jobs_.empty() && jobs_.front().when <= when) {
        // Moved out and erased before the call, since the work may call schedule() and shift or
        // reallocate jobs_.
        std::function<void()> work = std::move(jobs_.front().work);
        jobs_.erase(jobs_.begin());
        work();
    }
    if (!jobs_.empty()) scheduler_.arm(timer_, jobs_.front().when);
}

}  // namespace pc
