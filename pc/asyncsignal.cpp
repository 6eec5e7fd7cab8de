#include "asyncsignal.h"

#ifdef __EMSCRIPTEN__

namespace pc {
bool AsyncSignal::enable(Handler, const std::atomic<int>*) { return false; }
void AsyncSignal::disable() {}
void AsyncSignal::raise() {}
void AsyncSignal::armAt(uint64_t) {}
void AsyncSignal::armEvery(uint64_t) {}
}  // namespace pc

#else

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "clock.h"

namespace pc {

namespace {

int SignalNumber() { return SIGRTMIN + 2; }

AsyncSignal::Handler installedHandler = nullptr;
AsyncSignal* installedSignal = nullptr;

}  // namespace

void AsyncSignal::onSignal(int) {
    int savedErrno = errno;
    if (installedSignal) installedSignal->armed_.store(UINT64_MAX, std::memory_order_relaxed);
    if (installedHandler) installedHandler();
    errno = savedErrno;
}

bool AsyncSignal::enable(Handler handler, const std::atomic<int>* inside) {
    if (enabled_) return true;
    // The timer signals this thread, never another of the process's.
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SignalNumber();
#ifdef sigev_notify_thread_id
    event.sigev_notify_thread_id = gettid();
#else
    event._sigev_un._tid = gettid();  // this glibc names it only so
#endif
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return false;
    armed_ = UINT64_MAX;
    installedHandler = handler;
    installedSignal = this;
    inside_ = inside;
    thread_ = pthread_self();
    // Timed waits of this thread end within a microsecond of their time:
    // at 115200 baud a character takes 87 us.
    prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SignalNumber(), &action, nullptr);
    // The watchdog must not take the signal itself.
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SignalNumber());
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    stopping_ = false;
    watchdog_ = std::thread([this] {
        prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
        watch();
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    enabled_ = true;
    return true;
}

void AsyncSignal::disable() {
    if (!enabled_) return;
    enabled_ = false;
    timer_delete(timer_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    watchdog_.join();
    installedHandler = nullptr;
    installedSignal = nullptr;
    period_ = 0;
    lookDeadline_ = UINT64_MAX;
    armed_ = UINT64_MAX;
}

void AsyncSignal::raise() {
    if (enabled_ && inside_->load() == 0) pthread_kill(static_cast<pthread_t>(thread_), SignalNumber());
}

// Called on the program's thread at every exit from the machine: a load,
// and a system call only when the time changed.
void AsyncSignal::armAt(uint64_t deadline) {
    if (!enabled_) return;
    if (period_.load(std::memory_order_relaxed)) {
        period_.store(0);
        setLookDeadline(UINT64_MAX);
    }
    if (armed_.load(std::memory_order_relaxed) == deadline) return;
    armed_.store(deadline, std::memory_order_relaxed);
    struct itimerspec when {};  // all zero: disarmed
    if (deadline != UINT64_MAX) {
        uint64_t at = std::max<uint64_t>(deadline, 1);
        when.it_value.tv_sec = static_cast<time_t>(at / 1'000'000'000);
        when.it_value.tv_nsec = static_cast<long>(at % 1'000'000'000);
    }
    timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
}

// Only this thread sets the period: a load, on every exit, and nothing more
// once the beat is set.
void AsyncSignal::armEvery(uint64_t period) {
    if (!enabled_ || period_.load(std::memory_order_relaxed) == period) return;
    armAt(UINT64_MAX);
    period_.store(period);
    setLookDeadline(Clock::hostNanoseconds() + period);
}

// A wake of the watchdog only when the time comes earlier than it waits
// for (a later one it reads when it wakes for the earlier).
void AsyncSignal::setLookDeadline(uint64_t deadline) {
    if (lookDeadline_.exchange(deadline) == deadline) return;
    bool earlier;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        earlier = deadline < watchedDeadline_;
    }
    if (earlier) changed_.notify_one();
}

void AsyncSignal::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        uint64_t deadline = lookDeadline_.load();
        watchedDeadline_ = deadline;
        uint64_t now = Clock::hostNanoseconds();
        if (deadline > now) {
            if (deadline == UINT64_MAX) {
                changed_.wait(lock);
            } else {
                auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
                changed_.wait_until(lock, until);
            }
            continue;
        }
        // Due: a program in plain code is interrupted; one inside the
        // machine is left alone (the look is for plain code only).
        uint64_t period = period_.load();
        uint64_t expected = deadline;
        lookDeadline_.compare_exchange_strong(expected, period ? now + period : UINT64_MAX);
        if (inside_->load() == 0) pthread_kill(static_cast<pthread_t>(thread_), SignalNumber());
    }
}

}  // namespace pc

#endif
