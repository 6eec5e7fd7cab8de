// The machine's clock, in nanoseconds since the machine started.
//
// Virtual: time moves only by what the program does (each port access or
// service call costs it a fixed amount) and by waits, which jump to the
// event waited for.
//
// Live: the host's monotonic clock, less a lag. The lag is host time that
// is not the program's: how late the host woke the machine from a wait
// (and what the front-ends then took for the event, a window's present),
// and the time the program's thread was stalled, runnable but not running.
// So a program that waited goes on as of the moment its event came, and a
// program the host held up goes on where it was. The machine then runs
// behind the host and catches up as the program goes through events that
// are already due. A lag beyond kMaxHiddenLagNs is given up: the program
// sees that delay, as a PC stalled that long would.
#pragma once

#include <cstdint>

namespace pc {

class Clock {
public:
    static constexpr uint64_t kMaxHiddenLagNs = 50'000'000;
    // Stalls shorter than this are not looked for.
    static constexpr uint64_t kStallNs = 200'000;

    static uint64_t hostNanoseconds();
    // Processor time the calling thread has used.
    static uint64_t threadNanoseconds();

    void start(bool live, uint64_t accessCostNs);
    bool live() const { return live_; }

    uint64_t now() {
        if (live_) {
            uint64_t host = hostNow();
            if (host > lag_ && host - lag_ > now_) now_ = host - lag_;
        }
        return now_;
    }
    // A port access or service call is paid for (virtual time only: live,
    // the host's clock says what it took).
    void spend() {
        if (!live_) now_ += accessCost_;
    }
    // An event due at `when` has happened.
    void reach(uint64_t when) {
        if (when > now_) now_ = when;
    }
    // Looks back since the last look for time the thread was held up, and
    // hides it. Cheap when called often.
    void noticeStalls();
    // The machine slept of its own will, for `ns` of the host's time.
    void slept(uint64_t ns) { slept_ += ns; }
    // The machine woke from a wait for an event due at `when`: the program
    // goes on as of that moment.
    void settle(uint64_t when);

    // The host's clock on the machine's scale.
    uint64_t hostNow() const { return hostNanoseconds() - hostStart_; }
    // Host monotonic time of machine time `when` with no lag.
    uint64_t hostTime(uint64_t when) const { return hostStart_ + when; }
    // Host monotonic time at which the machine's clock reaches `when` if the
    // host holds nothing up from here on.
    uint64_t hostDeadline(uint64_t when) const { return hostStart_ + when + lag_; }

private:
    void hide(uint64_t ns);

    bool live_ = false;
    uint64_t accessCost_ = 0;
    uint64_t now_ = 0;
    uint64_t lag_ = 0;
    uint64_t hostStart_ = 0;
    // The last look for stalls: host time and the thread's processor time
    // then, and the host time slept since.
    uint64_t lookedAt_ = 0;
    uint64_t cpuAt_ = 0;
    uint64_t slept_ = 0;
};

}  // namespace pc
