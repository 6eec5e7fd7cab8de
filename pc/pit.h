// The 8254 programmable interval timer (ports 40h-43h) and system control
// port B (61h), counting at 1,193,182 Hz on the machine's clock.
//
// Counter 0's output drives IRQ 0. Counter 1 refreshes memory: a program
// sees it only as port 61h bit 4, which toggles at each of its periods.
// Counter 2 is gated by port 61h bit 0; its output ANDed with bit 1 drives
// the speaker, and reads back at bit 5.
//
// Nothing counts clock by clock: each counter keeps the tick its count was
// loaded at, and its value and output at any tick follow from the mode.
// Timers are armed only for output edges somebody needs: IRQ 0's rising
// edges, and counter 2's edges while a speaker listens to a line that is
// not a steady wave.
#pragma once

#include <array>
#include <cstdint>

#include <span>

#include "board.h"
#include "clock.h"
#include "device.h"
#include "pic.h"
#include "scheduler.h"
#include "speaker_input.h"

namespace pc {

class Pit : public Device {
public:
    static constexpr uint64_t kClockHz = 1'193'182;
    // What the BIOS leaves: counter 0 in mode 3 at 65536 (18.2065 Hz),
    // counter 1 in mode 2 at 18 (15.085 us), counter 2 in mode 3 at 1331
    // (its beep, 896 Hz), gated off.
    static constexpr uint32_t kBiosRefreshDivisor = 18;
    static constexpr uint32_t kBiosBeepDivisor = 1331;

    static constexpr int kIrq = 0;
    static constexpr PortRange kPorts[] = {{0x40, 0x43}, {0x61, 0x61}};

    explicit Pit(const Board& board);
    std::span<const PortRange> ports() const override { return kPorts; }
    void reset(const Config& config) override;
    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;

    // Who hears the speaker line; null: nobody. The listener is told the
    // line's level from now on, and is told again at each change.
    void setSpeaker(SpeakerInput* speaker);

    // A counter's output now (tests, tools).
    bool output(int counter);
    // Ticks of the counting clock up to machine time `ns`, and back.
    static int64_t tickAt(uint64_t ns);
    static uint64_t timeOfTick(int64_t tick);

    // One counter of the chip, on ticks of its clock.
    class Counter {
    public:
        void reset();
        void controlWord(int64_t tick, uint8_t value);
        void latchCount(int64_t tick);
        void latchStatus(int64_t tick);
        uint8_t readByte(int64_t tick);
        void writeByte(int64_t tick, uint8_t value);
        void setGate(int64_t tick, bool high);

        bool out(int64_t tick) const;
        uint16_t count(int64_t tick) const;  // as read: BCD when counting in BCD
        // The first tick after `tick` at which the output changes; kNoTick if none.
        int64_t nextEdge(int64_t tick) const;
        // Counting in mode 2 or 3 with a wave: its high and low parts in
        // ticks, and the first tick at or after `tick` that starts a high part.
        bool wave(int64_t tick, uint32_t& high, uint32_t& low, int64_t& nextHighStart) const;
        // The tick after `tick` at which a count written in mid-run takes
        // over (kNoTick: none).
        int64_t pendingAfter(int64_t tick) const;
        uint32_t periods(int64_t tick) const;  // whole periods since the load (modes 2, 3)

        static constexpr int64_t kNoTick = INT64_MAX;

    private:
        enum class Run { Stopped, Counting };
        uint32_t modulus() const { return bcd_ ? 10000 : 65536; }
        void settle(int64_t tick);
        Counter settled(int64_t tick) const;
        uint32_t value(int64_t tick) const;  // the counting element, binary
        void stop(int64_t tick, bool out);
        void load(int64_t tick, uint32_t count);
        int64_t edgeAfter(int64_t tick) const;
        void countWritten(int64_t tick, uint32_t count);
        bool periodic() const { return run_ == Run::Counting && (mode_ == 2 || mode_ == 3); }

        // As programmed.
        uint8_t mode_ = 0;      // 0-5 (6, 7 are 2, 3)
        uint8_t modeBits_ = 0;  // as written, for the status byte
        uint8_t access_ = 3;    // 1 low byte, 2 high byte, 3 low then high
        bool bcd_ = false;
        uint32_t countRegister_ = 0;  // the last count written, 1..modulus; 0: none
        bool writeHigh_ = false;
        uint8_t lowByte_ = 0;
        bool readHigh_ = false;
        bool countLatched_ = false;
        uint16_t latch_ = 0;
        bool statusLatched_ = false;
        uint8_t status_ = 0;
        bool gate_ = true;
        int64_t nullUntil_ = kNoTick;  // the null count flag is set before this tick

        // The run: Stopped keeps a value and an output; Counting had
        // `initial_` in the counting element at tick `start_` (for modes 0,
        // 1, 4 and 5 the clocks to terminal count, for 2 and 3 the divisor).
        Run run_ = Run::Stopped;
        uint32_t heldValue_ = 0;
        bool heldOut_ = true;
        int64_t start_ = 0;
        uint32_t initial_ = 0;
        bool done_ = false;    // modes 0, 4: terminal count passed before start_
        uint32_t before_ = 0;  // value and output before start_
        bool beforeOut_ = true;
        bool pending_ = false;  // modes 2, 3: a count to take over at pendingAt_
        uint32_t pendingCount_ = 0;
        int64_t pendingAt_ = 0;
        bool pendingLow_ = false;
    };

    Counter& counter(int index) { return counters_[index]; }

private:
    int64_t tickNow() { return tickAt(clock_.now()); }
    void irq0Edge(uint64_t when);
    void armIrq0(int64_t tick);
    void counter0Changed(int64_t tick, bool before);
    void speakerChanged(int64_t tick);
    void speakerEdge(uint64_t when);
    void armSpeaker(int64_t tick);
    void tellLevel(uint64_t when, bool high);

    Clock& clock_;
    Scheduler& scheduler_;
    IrqLine irq_;  // counter 0's output on IRQ 0
    SpeakerInput* speaker_ = nullptr;
    std::array<Counter, 3> counters_;
    uint8_t control_ = 0;  // port 61h bits 0-3 as written
    Timer irq0_;
    Timer speakerTimer_;
    // What the speaker was last told: a level, or a wave while in force.
    bool levelTold_ = false;
    bool levelHigh_ = false;
    uint64_t toldAt_ = 0;
    bool waveInForce_ = false;
    int64_t waveStart_ = 0;
    uint32_t waveHigh_ = 0, waveLow_ = 0;
};

}  // namespace pc
