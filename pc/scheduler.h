// The machine's one timer queue.
//
// A timer belongs to the device (or front-end) that arms it and lives as
// long as its owner; the queue only links armed timers together, so arming
// and firing allocate nothing. Timers due at the same instant fire in the
// order they were armed.
//
// Some timers may also fire from the asynchronous line path, which runs
// between two of the program's statements from a signal handler: those
// are marked `SignalSafe` and must not allocate, lock or call the host.
// The others fire only in the program's own flow (a port access, a
// service call, a wait).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

constexpr uint64_t kNever = UINT64_MAX;

class Timer {
public:
    enum class Context { ProgramFlow, SignalSafe };
    using Action = std::function<void(uint64_t when)>;

    explicit Timer(Action action, Context context = Context::ProgramFlow)
        : action_(std::move(action)), context_(context) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool armed() const { return armed_; }
    uint64_t when() const { return when_; }
    bool signalSafe() const { return context_ == Context::SignalSafe; }

private:
    friend class Scheduler;
    Action action_;
    Context context_;
    bool armed_ = false;
    uint64_t when_ = kNever;
    uint64_t order_ = 0;
    Timer* next_ = nullptr;
};

class Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Arms `timer` for `when`; a timer already armed moves there.
    void arm(Timer& timer, uint64_t when);
    void cancel(Timer& timer);
    // Every timer disarmed (a machine reset).
    void clear();

    // The earliest armed time (of the signal-safe timers, when
    // asked), kNever when none.
    uint64_t next(bool signalSafeOnly = false) const;
    // The earliest armed time of the timers other than `timer`.
    uint64_t nextOtherThan(const Timer& timer) const;
    // Fires the earliest timer due at or before `until`; false when none is.
    // The timer is disarmed before its action runs, which may arm it again.
    bool fireNext(uint64_t until, bool signalSafeOnly = false);

private:
    Timer* first(bool signalSafeOnly) const;

    Timer* head_ = nullptr;  // sorted by (when, order)
    uint64_t order_ = 0;
};

// One-off work at given times (tests, tools, front-ends), earliest first,
// on one timer. Allocates: devices use timers of their own.
class JobQueue {
public:
    explicit JobQueue(Scheduler& scheduler) : scheduler_(scheduler), timer_([this](uint64_t when) { run(when); }) {}

    void schedule(uint64_t when, std::function<void()> work);
    // Nothing left to do (a machine reset, which also disarms the timer).
    void clear() { jobs_.clear(); }

private:
    struct Job {
        uint64_t when;
        uint64_t order;
        std::function<void()> work;
    };
    void run(uint64_t when);

    Scheduler& scheduler_;
    std::vector<Job> jobs_;
    uint64_t order_ = 0;
    Timer timer_;
};

}  // namespace pc
