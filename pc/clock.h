// The machine's clock, in nanoseconds since the machine started.
//
// Virtual: time moves only by what the program does (each port access or
// service call costs a fixed amount) and by waits, which jump to the next
// event. Live: the same, and time is also kept up with the host's
// monotonic clock, less a lag. The lag is how late the host woke the
// machine from its last wait: a program that waited for an event goes on
// as of the moment the event came, so host delays up to kMaxHiddenLagNs
// are hidden from it. Beyond that the machine's time is pulled forward and
// the program sees the delay, as a PC stalled that long would.
#pragma once

#include <algorithm>
#include <cstdint>

namespace pc {

class Clock {
public:
    static constexpr uint64_t kMaxHiddenLagNs = 50'000'000;

    static uint64_t hostNanoseconds();

    void start(bool live) {
        live_ = live;
        now_ = 0;
        lag_ = 0;
        hostStart_ = hostNanoseconds();
    }
    bool live() const { return live_; }

    uint64_t now() {
        if (live_) {
            uint64_t host = hostNow();
            if (host > lag_) now_ = std::max(now_, host - lag_);
        }
        return now_;
    }
    // Time the program's own work took (an access, a service call).
    void spend(uint64_t ns) { now_ += ns; }
    // An event due at `when` has happened.
    void reach(uint64_t when) { now_ = std::max(now_, when); }
    // The machine woke from a wait for an event due at `when`: from here the
    // program goes on as of that moment.
    void settle(uint64_t when) {
        reach(when);
        if (!live_) return;
        uint64_t host = hostNow();
        lag_ = std::min(host > now_ ? host - now_ : 0, kMaxHiddenLagNs);
    }

    // The host's clock on the machine's scale.
    uint64_t hostNow() const { return hostNanoseconds() - hostStart_; }
    // Host monotonic time at which machine time `when` falls due in the
    // program's flow: `when` plus the lag.
    uint64_t hostDeadline(uint64_t when) const { return hostStart_ + when + lag_; }
    // Host monotonic time of machine time `when` itself.
    uint64_t hostTime(uint64_t when) const { return hostStart_ + when; }

private:
    bool live_ = false;
    uint64_t now_ = 0;
    uint64_t lag_ = 0;
    uint64_t hostStart_ = 0;
};

}  // namespace pc
