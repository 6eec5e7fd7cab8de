// The poll detector: tells a program that waits from one that works.
//
// It remembers the last value each of a few poll sites returned. A program
// that comes back to one site for the third time and finds the value
// unchanged, with nothing but polls in between, is waiting, and is let
// wait for the next event. Any other entry into the machine, or a site that
// returns something new, starts the count again; in live runs so does more
// than kWorkBetweenPollsNs of the host's time between two polls. An
// interrupt routine that polls never waits: time stands still in it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "board.h"
#include "clock.h"

namespace pc {

class PollDetector : public PollSink {
public:
    // Times a program may come back to one poll and find it unchanged, with
    // nothing but polls between, before it is taken to be waiting.
    static constexpr int kSpinningPolls = 3;
    // Live runs: host time between two polls beyond which the program was
    // working, not spinning.
    static constexpr uint64_t kWorkBetweenPollsNs = 50'000;

    // `wait` lets time pass to the next event and delivers what it brings;
    // `inInterrupt` is set while an interrupt routine runs.
    PollDetector(const Clock& clock, const std::atomic<bool>& inInterrupt, std::function<void()> wait)
        : clock_(clock), inInterrupt_(inInterrupt), wait_(std::move(wait)) {}

    void polled(uint32_t site, uint32_t value) override;
    void waitForEvent() override { wait_(); }

    // An entry from the program begins, and ends: one that polled nothing
    // was work, and the runs start again.
    void entered() { entryPolled_ = false; }
    void left() {
        if (!entryPolled_) forget();
    }
    // No site seen yet (a machine reset).
    void clear() { sites_.fill(Site{}); }

private:
    struct Site {
        uint32_t site = UINT32_MAX;
        uint32_t value = 0;
        int repeats = 0;  // unchanged returns since the program last did anything else
    };
    void forget();

    const Clock& clock_;
    const std::atomic<bool>& inInterrupt_;
    std::function<void()> wait_;
    std::array<Site, 8> sites_{};
    size_t nextSite_ = 0;
    bool entryPolled_ = false;
    uint64_t lastPollHost_ = 0;
};

}  // namespace pc
