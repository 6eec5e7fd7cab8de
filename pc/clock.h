// The machine's clock, in nanoseconds since the machine started.
//
// Time moves by what the program does: each port access or service call
// costs it a fixed amount, and a wait jumps to the event it waits for. On
// virtual time that is all. In live runs plain code between two entries
// into the machine costs what it took on the host's clock, and a wait
// first sleeps until the host's clock reaches the event.
//
// What the host takes inside the machine (waking it late from a sleep,
// a window's present, a stall of the thread) is not the program's time: a
// program that waited goes on as of the moment its event came, so host
// delays are hidden from it. The machine's clock then runs behind the
// host's, by the lag, and catches up as the program goes through events
// that are already due. A lag beyond kMaxHiddenLagNs is given up: the
// program sees that delay, as a PC stalled that long would.
#pragma once

#include <cstdint>

namespace pc {

class Clock {
public:
    static constexpr uint64_t kMaxHiddenLagNs = 50'000'000;

    static uint64_t hostNanoseconds();

    void start(bool live, uint64_t accessCostNs) {
        live_ = live;
        accessCost_ = accessCostNs;
        now_ = leftAt_ = 0;
        hostStart_ = hostNanoseconds();
        hostLeftAt_ = 0;
    }
    bool live() const { return live_; }
    uint64_t now() const { return now_; }

    // The program comes into the machine (or its interrupt arrives) after
    // running plain code since it last left.
    void resume() {
        if (!live_) return;
        uint64_t host = hostNow();
        uint64_t ran = host > hostLeftAt_ ? host - hostLeftAt_ : 0;
        if (leftAt_ + ran > now_) now_ = leftAt_ + ran;
        if (host > now_ + kMaxHiddenLagNs) now_ = host - kMaxHiddenLagNs;
    }
    // The program leaves the machine: the access is paid for.
    void pause() {
        now_ += accessCost_;
        leftAt_ = now_;
        if (live_) hostLeftAt_ = hostNow();
    }
    // An event due at `when` has happened.
    void reach(uint64_t when) {
        if (when > now_) now_ = when;
    }

    // The host's clock on the machine's scale.
    uint64_t hostNow() const { return hostNanoseconds() - hostStart_; }
    // Host monotonic time at which machine time `when` comes.
    uint64_t hostTime(uint64_t when) const { return hostStart_ + when; }
    // Host monotonic time at which a program running plain code since it
    // left the machine reaches machine time `when`.
    uint64_t hostTimeInPlainCode(uint64_t when) const {
        return when > leftAt_ ? hostStart_ + hostLeftAt_ + (when - leftAt_) : hostStart_ + hostLeftAt_;
    }

private:
    bool live_ = false;
    uint64_t accessCost_ = 0;
    uint64_t now_ = 0;
    uint64_t leftAt_ = 0;      // machine time when the program last left the machine
    uint64_t hostStart_ = 0;
    uint64_t hostLeftAt_ = 0;  // the host's time then
};

}  // namespace pc
