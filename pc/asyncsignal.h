// Interrupts the program's thread between two of its statements, for live
// input (serial lines) that must reach the program's interrupt routines
// while it runs plain code. On Linux a real-time signal, raised by a host
// thread or by a timer at the machine's next asynchronous event; where the
// host has no such signals (the browser) it does nothing, and input is
// taken at the machine's service points only.
#pragma once

#include <cstdint>

namespace pc {

class AsyncSignal {
public:
    using Handler = void (*)();
    ~AsyncSignal() { disable(); }

    // The calling thread is the one interrupted. False when unavailable.
    bool enable(Handler handler);
    void disable();
    bool enabled() const { return enabled_; }
    // Interrupt the thread now (any thread).
    void raise();
    // Interrupt it at host monotonic time `deadline` (ns); UINT64_MAX: never.
    // Only the latest time counts. Called on the interrupted thread only.
    void armAt(uint64_t deadline);
    // The signal came: the next armAt sets the timer again whatever it held.
    void fired() { armedAt_ = UINT64_MAX - 1; }

private:
    bool enabled_ = false;
    uint64_t armedAt_ = UINT64_MAX;
#ifndef __EMSCRIPTEN__
    void* timer_ = nullptr;
    unsigned long thread_ = 0;
#endif
};

}  // namespace pc
