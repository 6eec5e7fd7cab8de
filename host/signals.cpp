#include "signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <thread>

#include "machine.h"
#include "report.h"

namespace host {

namespace {

// How long the program has to come back into the machine for its end; a
// program that does not (a long computation) then ends by the signal.
constexpr timespec kGrace = {5, 0};

[[noreturn]] void DieBy(int number) {
    signal(number, SIG_DFL);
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
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, number);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([&machine, set] {
        int number = 0;
        while (sigwait(&set, &number) != 0) {
        }
        machine.post([&machine, number] {
            const char* name = sigabbrev_np(number);
            End(machine, kExitSignal + number, std::string("ended by SIG") + (name ? name : "?"));
        });
        machine.wakeFromHost();
        // A second signal, or none taken up in time: end at once.
        siginfo_t info;
        sigtimedwait(&set, &info, &kGrace);
        DieBy(number);
    }).detach();
}

}  // namespace host
