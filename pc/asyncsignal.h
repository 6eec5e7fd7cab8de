// Interrupts the program's thread between two of its statements, for live
// input (serial lines) that must reach the program's interrupt routines
// while it runs plain code. On Linux a real-time signal, sent only while
// the program is outside the machine: by a host thread that queued input,
// or by a watchdog thread at the machine's next asynchronous event. Inside
// the machine the program takes both at its next service point or wake,
// so a program that waits in the machine is never signalled. Where the
// host has no such signals (the browser) this does nothing, and input is
// taken at the service points only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
    // Interrupt it at host monotonic time `deadline` (ns) if it then runs
    // plain code; UINT64_MAX: never. Only the latest time counts.
    void armAt(uint64_t deadline);
    // Interrupt it every `period` ns of host time, whenever it then runs
    // plain code, until armAt() sets a single time again. The watchdog
    // sets the next time itself, so no look is lost to a program that
    // leaves the machine as one comes.
    void armEvery(uint64_t period);

private:
#ifndef __EMSCRIPTEN__
    void watch();
    void setDeadline(uint64_t deadline);

    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    uint64_t watchedDeadline_ = UINT64_MAX;  // what the watchdog sleeps towards, under mutex_
    unsigned long thread_ = 0;
#endif
    std::atomic<uint64_t> deadline_{UINT64_MAX};
    std::atomic<uint64_t> period_{0};
    const std::atomic<int>* inside_ = nullptr;
    std::atomic<bool> enabled_{false};  // read by the host threads that raise()
};

}  // namespace pc
