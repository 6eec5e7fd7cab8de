// Interrupts the program's thread between two of its statements, for live
// input (serial lines, the timer's IRQ 0) that must reach the program's
// interrupt routines while it runs plain code. On Linux a real-time
// signal: sent by a host thread that queued input, or by a kernel timer of
// the program's own thread at the machine's next asynchronous event. The
// timer is set as the program leaves the machine and put off while it
// sleeps there (the machine wakes it itself), so a program that waits in
// the machine is not signalled, and no other thread wakes for a tick.
// Where the host has no such signals (the browser) this does nothing, and
// input is taken at the service points only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#ifndef __EMSCRIPTEN__
#include <ctime>
#endif

namespace pc {

class AsyncSignal {
public:
    using Handler = void (*)();
    ~AsyncSignal() { disable(); }

    // The calling thread is the one interrupted, when `inside` (its depth
    // in the machine) is 0. False when unavailable.
    bool enable(Handler handler, const std::atomic<int>* inside);
    void disable();
    bool enabled() const { return enabled_; }
    // Host input is queued: interrupt the thread if it runs plain code
    // (inside the machine it takes the input itself). Any thread.
    void raise();
    // Interrupt it at host monotonic time `deadline` (ns); UINT64_MAX:
    // never. Only the latest time counts. The program's thread only; a
    // signal that finds the thread inside the machine is for the machine
    // to take (the handler sees the depth).
    void armAt(uint64_t deadline);
    // Virtual time: interrupt it every `period` ns of host time, whenever
    // it then runs plain code (never inside the machine), until armAt()
    // sets a single time again. A watchdog thread keeps this beat itself,
    // so no look is lost to a program that leaves the machine as one comes.
    void armEvery(uint64_t period);

private:
#ifndef __EMSCRIPTEN__
    static void onSignal(int);
    void watch();
    void setLookDeadline(uint64_t deadline);

    timer_t timer_{};
    // The time the thread's timer is set for; UINT64_MAX once it fired
    // (any signal marks it so: at worst the timer is set again for the
    // same time).
    std::atomic<uint64_t> armed_{UINT64_MAX};
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    uint64_t watchedDeadline_ = UINT64_MAX;  // what the watchdog sleeps towards, under mutex_
    unsigned long thread_ = 0;
#endif
    std::atomic<uint64_t> lookDeadline_{UINT64_MAX};
    std::atomic<uint64_t> period_{0};
    const std::atomic<int>* inside_ = nullptr;
    std::atomic<bool> enabled_{false};  // read by the host threads that raise()
};

}  // namespace pc
