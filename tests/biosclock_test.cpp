// IRQ 0 and the BIOS clock on virtual time: the tick count, INT 1Ch,
// INT 1Ah, INT 15h function 86h, a program's own INT 8 at a faster rate,
// delay, sound and nosound, port 61h and the speaker line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dosrt.h"
#include "testmachine.h"

namespace {

constexpr uint64_t kSecond = 1'000'000'000;

void Wait(uint64_t ns) {
    pc::Entry entry;
    pc::machine.advanceTo(pc::machine.now() + ns);
}

uint32_t BiosTicks() { return pc::machine.bios().dword(pc::Bios::kTickCount); }

// Rising edges of counter 0's output in ticks (from, to] for a count loaded
// at tick `load` in mode 3 (or 2) with divisor `n`: one each period.
uint64_t Edges(int64_t load, int64_t to, int64_t n) { return to < load ? 0 : (to - load) / n; }

using BiosClockTest = MachineTest;

std::vector<uint64_t> userTicks;
void CountUserTick() { userTicks.push_back(pc::machine.now()); }

TEST_F(BiosClockTest, DefaultRateCountsEveryTickFor10Seconds) {
    setvect(0x1C, CountUserTick);
    userTicks.clear();
    Wait(10 * kSecond);
    // The BIOS loaded 65536 at tick 1: the output rises at each period's end.
    uint64_t expected = Edges(1, pc::Pit::tickAt(pc::machine.now()), 65536);
    EXPECT_EQ(expected, 182u);
    EXPECT_EQ(BiosTicks(), expected);
    ASSERT_EQ(userTicks.size(), expected) << "INT 1Ch once a tick";
    for (size_t m = 0; m < userTicks.size(); m++)
        EXPECT_EQ(userTicks[m], pc::Pit::timeOfTick(1 + 65536 * int64_t(m + 1))) << "tick " << m;
    EXPECT_EQ(pc::machine.pic().isr(), 0) << "every tick ended its interrupt";
}

// A program's own INT 8 at a faster rate, chaining to the BIOS's at 18.2 Hz.
PINTHANDLER biosTimer;
uint32_t ownTicks, chained;
uint32_t divisor;
void OwnTimer() {
    ownTicks++;
    static uint32_t sum;
    sum += divisor;
    if (sum >= 65536) {
        sum -= 65536;
        chained++;
        biosTimer();
    } else {
        outportb(0x20, 0x20);
    }
}

TEST_F(BiosClockTest, OwnHandlerAtAFasterRateChainsToTheBios) {
    for (uint32_t n : {1193u, 119u}) {  // 1000 Hz and 10 kHz
        SCOPED_TRACE("divisor " + std::to_string(n));
        pc::machine.reset();
        divisor = n;
        ownTicks = chained = 0;
        biosTimer = getvect(0x08);
        setvect(0x08, OwnTimer);
        outportb(0x43, 0x36);
        outportb(0x40, n & 0xFF);
        outportb(0x40, n >> 8);
        int64_t load = pc::Pit::tickAt(pc::machine.now()) + 1;  // the count loads at the next clock
        uint32_t before = BiosTicks();
        Wait(10 * kSecond);
        uint64_t expected = Edges(load, pc::Pit::tickAt(pc::machine.now()), n);
        EXPECT_EQ(ownTicks, expected);
        EXPECT_NEAR(double(expected), 10.0 * pc::Pit::kClockHz / n, 1.0);
        EXPECT_EQ(BiosTicks() - before, chained);
        EXPECT_NEAR(double(chained), 182.0, 1.0) << "the BIOS clock keeps 18.2 Hz";
        EXPECT_EQ(pc::machine.pic().isr(), 0);
    }
}

TEST_F(BiosClockTest, Int1AhReadsAndSetsTheCountAndTheDayRollsOver) {
    CPUREGS regs = {};
    regs.ax = 0x0100;
    regs.cx = (pc::Bios::kTicksPerDay - 1) >> 16;
    regs.dx = (pc::Bios::kTicksPerDay - 1) & 0xFFFF;
    CallInterrupt(0x1A, &regs);
    regs = {};
    CallInterrupt(0x1A, &regs);
    EXPECT_EQ(uint32_t(regs.cx) << 16 | regs.dx, pc::Bios::kTicksPerDay - 1);
    EXPECT_EQ(LOBYTE(regs.ax), 0);
    Wait(60'000'000);  // one tick
    regs = {};
    CallInterrupt(0x1A, &regs);
    EXPECT_EQ(uint32_t(regs.cx) << 16 | regs.dx, 0u) << "midnight";
    EXPECT_EQ(LOBYTE(regs.ax), 1) << "the day rolled over";
    regs = {};
    CallInterrupt(0x1A, &regs);
    EXPECT_EQ(LOBYTE(regs.ax), 0) << "the flag is read once";
}

// A loop on INT 1Ah waits: each tick is one turn of the loop.
TEST_F(BiosClockTest, LoopOnInt1AhSeesEachTick) {
    std::vector<uint32_t> seen;
    uint32_t last = 0;
    while (seen.size() < 5) {
        CPUREGS regs = {};
        CallInterrupt(0x1A, &regs);
        uint32_t ticks = uint32_t(regs.cx) << 16 | regs.dx;
        if (ticks != last) seen.push_back(ticks);
        last = ticks;
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_LT(pc::machine.now(), pc::Pit::timeOfTick(1 + 5 * 65536) + 100'000);
}

TEST_F(BiosClockTest, Int15hWaitsItsMicroseconds) {
    uint64_t start = pc::machine.now();
    CPUREGS regs = {};
    regs.ax = 0x8600;
    regs.cx = 0x000F;
    regs.dx = 0x4240;  // 1,000,000 us
    CallInterrupt(0x15, &regs);
    EXPECT_NEAR(double(pc::machine.now() - start), 1e9, 2000);
    EXPECT_EQ(BiosTicks(), 18u) << "the clock ticked meanwhile";
}

TEST_F(BiosClockTest, DelayWaitsItsTimeOfTheMachine) {
    uint64_t start = pc::machine.now();
    delay(1000);
    EXPECT_NEAR(double(pc::machine.now() - start), 1e9, 1e6);
    EXPECT_EQ(BiosTicks(), 18u);
}

TEST_F(BiosClockTest, SoundProgramsCounter2AndNosoundStopsIt) {
    auto& accesses = trace();
    outportb(0x21, inportb(0x21) | 0x01);  // no ticks in the trace
    accesses.clear();
    sound(440);
    nosound();
    sound(0);
    uint16_t d = 1193182 / 440;  // 2711
    EXPECT_EQ(accesses, (std::vector<pc::PortAccess>{Out(0x43, 0xB6), Out(0x42, d & 0xFF), Out(0x42, d >> 8),
                                                     In(0x61, accesses[3].value), Out(0x61, accesses[3].value | 3),
                                                     In(0x61, accesses[5].value), Out(0x61, accesses[5].value & ~3),
                                                     In(0x61, accesses[7].value), Out(0x61, accesses[7].value & ~3)}));
    EXPECT_EQ(accesses[3].value & 3, 0) << "the speaker was off";
}

TEST_F(BiosClockTest, Port61hShowsTheRefreshToggleAndCounter2) {
    // Bit 4 toggles at every period of counter 1 (18 clocks, 15.085 us).
    std::vector<uint64_t> toggles;
    uint8_t last = inportb(0x61) & 0x10;
    while (toggles.size() < 20) {
        uint8_t bit = inportb(0x61) & 0x10;
        if (bit != last) toggles.push_back(pc::machine.now());
        last = bit;
    }
    for (size_t i = 1; i < toggles.size(); i++) EXPECT_NEAR(double(toggles[i] - toggles[i - 1]), 15085.0, 1000.0);
    // Bit 5 is counter 2's output: high with the gate off, a square wave with it on.
    EXPECT_TRUE(inportb(0x61) & 0x20);
    outportb(0x43, 0xB6);
    outportb(0x42, 100);  // 100 clocks: 50 high, 50 low (41.9 us)
    outportb(0x42, 0);
    outportb(0x61, 0x01);
    int changes = 0;
    bool high = true;
    uint64_t start = pc::machine.now();
    while (pc::machine.now() - start < 838'100) {  // 10 periods
        bool now = inportb(0x61) & 0x20;
        if (now != high) changes++;
        high = now;
    }
    EXPECT_NEAR(changes, 20, 1);
}

// The speaker hears the line: a wave for a tone, levels for a program
// that moves bit 1 itself.
struct Heard {
    bool wave;
    uint64_t when;
    bool high;
    double highNs, lowNs;
};
class Listener : public pc::SpeakerInput {
public:
    void level(uint64_t when, bool high) override { heard.push_back({false, when, high, 0, 0}); }
    void wave(uint64_t when, double highNs, double lowNs) override {
        heard.push_back({true, when, false, highNs, lowNs});
    }
    std::vector<Heard> heard;
};

TEST_F(BiosClockTest, SpeakerHearsTonesAndToggles) {
    Listener listener;
    pc::machine.pit().setSpeaker(&listener);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_FALSE(listener.heard[0].high) << "silent at first";
    listener.heard.clear();
    uint64_t start = pc::machine.now();
    sound(440);
    delay(10);
    uint64_t tone = pc::machine.now();
    nosound();
    // Bit 1 alone, with the gate off (OUT2 high): each write moves the line.
    outportb(0x61, 0x02);
    outportb(0x61, 0x00);
    outportb(0x61, 0x02);
    outportb(0x61, 0x00);
    pc::machine.pit().setSpeaker(nullptr);

    ASSERT_GE(listener.heard.size(), 3u);
    const Heard& wave = listener.heard[1];
    EXPECT_FALSE(listener.heard[0].wave);
    ASSERT_TRUE(wave.wave);
    double period = 2711 * 1e9 / pc::Pit::kClockHz;
    EXPECT_NEAR(wave.highNs, 1356 * 1e9 / pc::Pit::kClockHz, 0.01);
    EXPECT_NEAR(wave.highNs + wave.lowNs, period, 0.01);
    EXPECT_GE(wave.when, start);
    EXPECT_LT(wave.when, start + 10'000) << "the wave starts at the count's load";
    std::vector<bool> levels;
    for (size_t i = 2; i < listener.heard.size(); i++) {
        ASSERT_FALSE(listener.heard[i].wave);
        EXPECT_GE(listener.heard[i].when, tone);
        levels.push_back(listener.heard[i].high);
    }
    EXPECT_EQ(levels, (std::vector<bool>{false, true, false, true, false}));
}

// A count written in mid-tone takes over at the end of the half-cycle
// under way: the listener hears the new wave then, once, in time order.
TEST_F(BiosClockTest, SpeakerHearsANewCountWhenItTakesOver) {
    Listener listener;
    pc::machine.pit().setSpeaker(&listener);
    sound(1000);  // 1193: 597 clocks high, 596 low
    delay(5);
    uint64_t written = pc::machine.now();
    outportb(0x42, 2386 & 0xFF);  // 500 Hz, with no new control word
    outportb(0x42, 2386 >> 8);
    delay(10);
    nosound();
    pc::machine.pit().setSpeaker(nullptr);
    std::vector<const Heard*> waves;
    for (size_t i = 0; i < listener.heard.size(); i++) {
        if (i > 0) {
            EXPECT_GE(listener.heard[i].when, listener.heard[i - 1].when) << "in time order";
        }
        if (listener.heard[i].wave) waves.push_back(&listener.heard[i]);
    }
    ASSERT_EQ(waves.size(), 2u);
    double tick = 1e9 / pc::Pit::kClockHz;
    EXPECT_NEAR(waves[0]->highNs, 597 * tick, 0.01);
    EXPECT_NEAR(waves[0]->lowNs, 596 * tick, 0.01);
    EXPECT_NEAR(waves[1]->highNs, 1193 * tick, 0.01);
    EXPECT_NEAR(waves[1]->lowNs, 1193 * tick, 0.01);
    EXPECT_GT(waves[1]->when, written + 2000);
    EXPECT_LE(waves[1]->when, written + uint64_t((597 + 1193) * tick) + 2000)
        << "the rest of the half-cycle, then the new wave's first high part";
    EXPECT_FALSE(listener.heard.back().high) << "silent at the end";
}

// Counter 2 in mode 0 gives one edge: the listener hears the line low (as
// it was, so only once) and then high at terminal count.
TEST_F(BiosClockTest, SpeakerHearsAOneShot) {
    Listener listener;
    pc::machine.pit().setSpeaker(&listener);
    outportb(0x43, 0xB0);  // counter 2, low then high, mode 0
    outportb(0x42, 100);
    outportb(0x42, 0);
    int64_t gate = pc::Pit::tickAt(pc::machine.now());  // the gate comes up here: counting from the next clock
    outportb(0x61, 0x03);
    delay(1);
    pc::machine.pit().setSpeaker(nullptr);
    ASSERT_EQ(listener.heard.size(), 2u) << "low, then high at terminal count";
    EXPECT_FALSE(listener.heard[0].high);
    EXPECT_TRUE(listener.heard[1].high);
    EXPECT_EQ(listener.heard[1].when, pc::Pit::timeOfTick(gate + 100));
}

// Live time: IRQ 0 reaches a program that runs plain code and never
// enters the machine, through the asynchronous path, and its INT 1Ch
// routine ends the program's wait on the count it keeps.
volatile int liveTicks;
void CountLiveTick() { liveTicks = liveTicks + 1; }

TEST(BiosClockLiveTest, TicksReachPlainCodeThroughTheAsynchronousPath) {
    pc::Config config;
    config.virtualTime = false;
    pc::machine.reset(config);
    pc::machine.enableAsyncInterrupts();
    liveTicks = 0;
    setvect(0x1C, CountLiveTick);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (liveTicks < 3 && std::chrono::steady_clock::now() < until) {
    }
    // A host that held the program up may bring two ticks at once, and
    // more come while it checks: IRQ 0 is masked before the counts are
    // compared.
    outportb(0x21, inportb(0x21) | 0x01);
    EXPECT_GE(liveTicks, 3);
    EXPECT_EQ(pc::machine.bios().dword(pc::Bios::kTickCount), static_cast<uint32_t>(liveTicks));
    pc::machine.reset();
}

}  // namespace
