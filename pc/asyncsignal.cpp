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

#include <cerrno>
#include <chrono>
#include <csignal>

#include <pthread.h>
#include <sys/prctl.h>

#include "clock.h"

namespace pc {

namespace {

int SignalNumber() { return SIGRTMIN + 2; }

AsyncSignal::Handler installedHandler = nullptr;

void OnSignal(int) {
    int savedErrno = errno;
    if (installedHandler) installedHandler();
    errno = savedErrno;
}

}  // namespace

bool AsyncSignal::enable(Handler handler, const std::atomic<int>* inside) {
    if (enabled_) return true;
    installedHandler = handler;
    inside_ = inside;
    thread_ = pthread_self();
    // Timed waits of this thread end within a microsecond of their time:
    // at 115200 baud a character takes 87 us.
    prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
    struct sigaction action {};
    action.sa_handler = OnSignal;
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    watchdog_.join();
    installedHandler = nullptr;
    period_ = 0;
    deadline_ = UINT64_MAX;
}

void AsyncSignal::raise() {
    if (enabled_ && inside_->load() == 0) pthread_kill(static_cast<pthread_t>(thread_), SignalNumber());
}

// Called on the program's thread at every exit from the machine: a store,
// and a wake of the watchdog only when the time comes earlier than it waits
// for (a later one it reads when it wakes for the earlier).
void AsyncSignal::armAt(uint64_t deadline) {
    if (!enabled_) return;
    if (period_.load(std::memory_order_relaxed)) period_.store(0);
    setDeadline(deadline);
}

// Only this thread sets the period: a load, on every exit, and nothing more
// once the beat is set.
void AsyncSignal::armEvery(uint64_t period) {
    if (!enabled_ || period_.load(std::memory_order_relaxed) == period) return;
    period_.store(period);
    setDeadline(Clock::hostNanoseconds() + period);
}

void AsyncSignal::setDeadline(uint64_t deadline) {
    if (deadline_.exchange(deadline) == deadline) return;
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
        uint64_t deadline = deadline_.load();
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
        // machine takes it itself.
        uint64_t period = period_.load();
        uint64_t expected = deadline;
        deadline_.compare_exchange_strong(expected, period ? now + period : UINT64_MAX);
        if (inside_->load() == 0) pthread_kill(static_cast<pthread_t>(thread_), SignalNumber());
    }
}

}  // namespace pc

#endif
