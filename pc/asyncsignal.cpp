#include "asyncsignal.h"

#ifdef __EMSCRIPTEN__

namespace pc {
bool AsyncSignal::enable(Handler) { return false; }
void AsyncSignal::disable() {}
void AsyncSignal::raise() {}
void AsyncSignal::armAt(uint64_t) {}
}  // namespace pc

#else

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

bool AsyncSignal::enable(Handler handler) {
    if (enabled_) return true;
    installedHandler = handler;
    thread_ = pthread_self();
    // Timed waits of this thread end within a microsecond of their time:
    // at 115200 baud a character takes 87 us.
    prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SignalNumber(), &action, nullptr);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SignalNumber();
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
    timer_ = timer;
    armedAt_ = UINT64_MAX;
    enabled_ = true;
    return true;
}

void AsyncSignal::disable() {
    if (!enabled_) return;
    enabled_ = false;
    timer_delete(static_cast<timer_t>(timer_));
    installedHandler = nullptr;
}

void AsyncSignal::raise() {
    if (enabled_) pthread_kill(static_cast<pthread_t>(thread_), SignalNumber());
}

void AsyncSignal::armAt(uint64_t deadline) {
    if (!enabled_ || deadline == armedAt_) return;
    armedAt_ = deadline;
    struct itimerspec when {};
    if (deadline != UINT64_MAX) {
        when.it_value.tv_sec = static_cast<time_t>(deadline / 1000000000ull);
        when.it_value.tv_nsec = static_cast<long>(deadline % 1000000000ull);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    timer_settime(static_cast<timer_t>(timer_), TIMER_ABSTIME, &when, nullptr);
}

}  // namespace pc

#endif
