// The machine's one timer queue: order, the asynchronous path, and no
// allocation once a machine is running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dosrt.h"
#include "testmachine.h"

// Every allocation of this test binary is counted.
namespace {
std::atomic<size_t> allocations{0};
}

void* operator new(size_t size) {
    allocations++;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line: inlined into a caller, free() would meet a pointer that the
// compiler takes for the standard operator new's, and warn of a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(SchedulerTest, TimersDueTogetherFireInTheOrderTheyWereArmed) {
    pc::Scheduler scheduler;
    std::string fired;
    pc::Timer a([&](uint64_t) { fired += 'a'; });
    pc::Timer b([&](uint64_t) { fired += 'b'; });
    pc::Timer c([&](uint64_t) { fired += 'c'; });
    pc::Timer early([&](uint64_t when) { fired += "e" + std::to_string(when); });
    scheduler.arm(b, 100);
    scheduler.arm(c, 100);
    scheduler.arm(a, 100);
    scheduler.arm(early, 50);
    scheduler.arm(c, 100);  // armed again: now the last of the three
    while (scheduler.fireNext(100)) {
    }
    EXPECT_EQ(fired, "e50bac");
    EXPECT_FALSE(a.armed());
    EXPECT_EQ(scheduler.next(), pc::kNever);
}

TEST(SchedulerTest, TheAsynchronousPathFiresOnlySignalSafeTimers) {
    pc::Scheduler scheduler;
    std::string fired;
    pc::Timer flow([&](uint64_t) { fired += 'f'; });
    pc::Timer line([&](uint64_t) { fired += 'l'; }, pc::Timer::Context::SignalSafe);
    scheduler.arm(flow, 10);
    scheduler.arm(line, 20);
    EXPECT_EQ(scheduler.next(true), 20u);
    EXPECT_TRUE(scheduler.fireNext(30, true));
    EXPECT_FALSE(scheduler.fireNext(30, true));
    EXPECT_EQ(fired, "l");
    EXPECT_TRUE(flow.armed()) << "left for the program's flow";
    scheduler.cancel(flow);
    EXPECT_FALSE(scheduler.fireNext(30));
}

TEST(SchedulerTest, ATimerRearmedFromItsActionFiresAgainInTurn) {
    pc::Scheduler scheduler;
    std::vector<uint64_t> times;
    pc::Timer tick([&](uint64_t) {}), *self = nullptr;
    pc::Timer periodic([&](uint64_t when) {
        times.push_back(when);
        if (when < 30) scheduler.arm(*self, when + 10);
    });
    self = &periodic;
    scheduler.arm(periodic, 10);
    scheduler.arm(tick, 15);
    while (scheduler.fireNext(100)) {
    }
    EXPECT_EQ(times, (std::vector<uint64_t>{10, 20, 30}));
}

// A program in a frame loop with a serial line in loopback: retraces, the
// UART's character times, the keyboard's bytes and its interrupts, all
// without a single allocation once running.
TEST(SchedulerTest, ARunningMachineAllocatesNothing) {
    pc::machine.reset();
    ASSERT_TRUE(ComOpen(0, 1, 0x03));
    outportb(0x3F8 + 4, inportb(0x3F8 + 4) | 0x10);  // loopback
    static char screen[64000];
    SetVirScreen(screen);
    int echoed = 0;
    auto frames = [&](int count) {
        for (int i = 0; i < count; i++) {
            BYTE value = static_cast<BYTE>(i), got = 0;
            ComPutChar(0, &value);
            kbhit();
            pc::machine.keyboard().scanCode(0x1E);
            pc::machine.keyboard().scanCode(0x9E);
            CopyVirToScr_WDV();
            while (kbhit()) getch();
            if (ComGetChar(0, &got) && got == value) echoed++;
        }
    };
    frames(10);
    size_t before = allocations;
    frames(200);
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_GE(pc::machine.retracesBegun(), 200u);
    EXPECT_EQ(echoed, 210) << "the line carried every byte";
    ComClose(0);
}

// Live time: a byte from a host thread reaches the program's interrupt
// routine while the program runs plain code that never enters the machine.
// The signal handler takes the byte and arms its arrival, and the line's
// next character times come from its timer.
TEST(SchedulerTest, LiveLineInterruptsPlainCodeThroughTheAsynchronousPath) {
    pc::Config config;
    config.virtualTime = false;
    pc::machine.reset(config);
    pc::machine.enableAsyncInterrupts();
    static BYTE ring[64];
    ASSERT_TRUE(ComOpenInt(0, 1, 0x03));
    ComSetRecvBuffer(ring, sizeof ring);
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (uint8_t value : {'z', 'k', '!'}) pc::machine.uart(0).lineInput(value);
        pc::machine.wakeFromHost();
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (comRecvCount < 3 && std::chrono::steady_clock::now() < until) {
    }
    sender.join();
    EXPECT_EQ(comRecvCount, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ring), 3), "zk!");
    ComCloseInt();
    pc::machine.reset();
}

}  // namespace
