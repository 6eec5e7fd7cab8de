// The asynchronous path: bytes from a live line and the timer's IRQ 0
// reach the program's interrupt routines while it runs plain code
// (docs/design.md, "The asynchronous line path").
//
// A host thread that queued input marks it pending and raises the signal
// (AsyncSignal); the thread's timer raises it when the earliest signal-safe
// timer falls due. The signal handler runs what is due (the signal-safe
// timers only) unless the program is inside the machine, or in one of its
// interrupt routines: then the mark stays, and the machine takes it when
// the program leaves.
//
// On virtual time nothing comes from outside, and no time passes while
// the program stays away from the machine: one that has stayed away while
// running kPlainWaitNs on the processor (its own thread's time, which a
// loaded host does not stretch) is taken to wait in plain code (on a count
// its own interrupt routine keeps), and the handler lets virtual time pass
// to the next signal-safe event and runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "asyncsignal.h"
#include "clock.h"
#include "scheduler.h"

namespace pc {

class AsyncPath {
public:
    // `depth` is the program's depth in the machine (0: it runs plain
    // code), `inInterrupt` set while an interrupt routine runs; `runDue`
    // runs the signal-safe timers due up to a time.
    AsyncPath(Clock& clock, const Scheduler& scheduler, std::atomic<int>& depth, const std::atomic<bool>& inInterrupt,
              std::function<void(uint64_t until)> runDue)
        : clock_(clock), scheduler_(scheduler), depth_(depth), inInterrupt_(inInterrupt), runDue_(std::move(runDue)) {}

    // The calling thread is the program's: from then on `handler` (which
    // calls service()) interrupts it.
    void enable(AsyncSignal::Handler handler);
    // For good (the machine shuts down); a reset opens the path again.
    void shutDown();
    void reset() { shutDown_ = false; }
    // Virtual time passes no further than this in plain-code waits (the
    // headless limit; 0: no limit).
    void setLimit(uint64_t when) { limit_ = when; }

    // How long a program on virtual time runs away from the machine before
    // it is taken to wait in plain code: 20 ms of its thread's processor
    // time (a frame's work is far less), looked at every kLookNs.
    static constexpr uint64_t kPlainWaitNs = 20'000'000;
    static constexpr uint64_t kLookNs = 5'000'000;

    // Host input is queued (or modem lines changed): mark it, then
    // interrupt the program if it runs plain code. Safe from any thread.
    void wake();
    // The mark, taken: true when input came while the program was inside.
    bool takePending() { return pending_.exchange(false); }

    // The signal handler's work. It touches the devices, the PIC, the
    // interrupt vectors and the timer queue, and runs the program's
    // interrupt routine; all of that is machine state that only this
    // thread changes, and only while depth is above 0, so a signal that
    // finds depth at 0 finds it consistent.
    void service();
    // The program leaves the machine: the signal's timer follows the
    // earliest signal-safe event (live), or looks again (virtual time).
    void arm();
    // The program sleeps in the machine, which wakes it for its events
    // itself: no signal comes until it leaves again.
    void sleeps() {
        if (clock_.live()) signal_.armAt(kNever);
    }

private:
    Clock& clock_;
    const Scheduler& scheduler_;
    std::atomic<int>& depth_;
    const std::atomic<bool>& inInterrupt_;
    std::function<void(uint64_t)> runDue_;
    AsyncSignal signal_;
    // Read by the signal handler on the same thread: atomic keeps the
    // compiler from holding it in a register across the window.
    std::atomic<bool> pending_{false};
    bool shutDown_ = false;
    uint64_t limit_ = 0;
    // Virtual time: leaves of the machine, and the stretch away from it.
    void rearm();
    void plainWait();
    std::atomic<uint64_t> leaves_{0};
    uint64_t seenLeaves_ = 0;
    uint64_t awaySince_ = 0;  // the thread's processor time when the stretch was first seen
};

}  // namespace pc
