#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "machine.h"
#include "report.h"

namespace host {

namespace {

// How long the program has to come back into the machine for its end; a
// program that does not (a long computation) then ends by the signal.
constexpr auto kGrace = std::chrono::seconds(5);

// By the signal's own handler when there is one (the terminal's restores
// the terminal), else by its default action.
[[noreturn]] void DieBy(int number) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(number);
    _exit(kExitSignal + number);
}

}  // namespace

void HandleEndSignals(pc::Machine& machine) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        // One the program was started to ignore (nohup) stays ignored.
        struct sigaction old {};
        if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&set, number);
    }
    if (sigisemptyset(&set)) return;
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([&machine, set] {
        int number = 0;
        while (sigwait(&set, &number) != 0) {
        }
        auto ending = std::make_shared<std::atomic<bool>>(false);
        // The end runs exit(), which destroys the machine: it waits until
        // this thread has let go of the machine.
        auto handed = std::make_shared<std::atomic<bool>>(false);
        machine.post([&machine, number, ending, handed] {
            while (!*handed) std::this_thread::yield();
            *ending = true;
            const char* name = sigabbrev_np(number);
            End(machine, kExitSignal + number, std::string("ended by SIG") + (name ? name : "?"));
        });
        machine.wakeFromHost();
        *handed = true;
        // A second signal ends the run by the signal at once, whatever the
        // end is doing; so does the end not begun in time. An end under way
        // is otherwise left to finish (it is bounded). Other signals (the
        // sanitizers' own) cut the wait short.
        auto deadline = std::chrono::steady_clock::now() + kGrace;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline -
                                                                             std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
            siginfo_t info;
            int second = sigtimedwait(&set, &info, &wait);
            if (second > 0) DieBy(second);
            if (errno != EINTR) break;
        }
        if (!*ending) DieBy(number);
        while (sigwait(&set, &number) != 0) {
        }
        DieBy(number);
    }).detach();
}

}  // namespace host
