// The asynchronous path on virtual time, without a machine: a program that
// waits in plain code gets its next signal-safe event, whenever it left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "asyncpath.h"

namespace {

pc::AsyncPath* path = nullptr;

// A program leaves the machine just as the look comes, which then finds it
// still inside (the leave's re-arm comes before its depth drops): the next
// look must still come, or a plain-code wait lasts for ever.
TEST(AsyncPathTest, ALookThatFindsTheProgramLeavingIsNotTheLast) {
    pc::Clock clock;
    clock.start(false, 0);
    pc::Scheduler scheduler;
    std::atomic<bool> ticked{false};
    pc::Timer tick([&](uint64_t) { ticked = true; }, pc::Timer::Context::SignalSafe);
    scheduler.arm(tick, 1'000'000);
    std::atomic<int> depth{1};
    std::atomic<bool> inInterrupt{false};
    pc::AsyncPath async(clock, scheduler, depth, inInterrupt, [&](uint64_t until) {
        clock.reach(until);
        while (scheduler.fireNext(until, true)) {
        }
    });
    path = &async;
    async.enable([] { path->service(); });

    async.arm();  // leaving: the look is set, the depth still 1
    std::this_thread::sleep_for(std::chrono::nanoseconds(3 * pc::AsyncPath::kLookNs));
    depth = 0;  // in plain code, waiting on the tick
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ticked && std::chrono::steady_clock::now() < giveUp) {
    }
    async.shutDown();
    path = nullptr;
    EXPECT_TRUE(ticked);
}

}  // namespace
