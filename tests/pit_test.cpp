// The 8254 against a model that steps it clock by clock as the datasheet
// tells it, for each mode, divisor, access mode, latch and read-back,
// writes in mid-count and gate changes; then the chip on the machine:
// port 61h, IRQ 0 and the speaker line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devicebench.h"
#include "pit.h"
#include "testmachine.h"

namespace {

// One counter, one clock at a time.
class ModelCounter {
public:
    // Takes a control word apart: 0x36 gives access 3 (low then high), mode 3, binary. Access 0 is
    // a latch command, so it returns before the programming is touched. The old count in ce and
    // the gate survive reprogramming.
    void control(uint8_t value) {
        int rw = value >> 4 & 3;
        if (rw == 0) {
            latch();
            return;
        }
        modeBits = value >> 1 & 7;
        // Modes 6 and 7 act as 2 and 3, but modeBits keeps the bits as written for the status
        // byte.
        mode = modeBits > 5 ? modeBits - 4 : modeBits;
        bcd = value & 1;
        access = rw;
        writeHigh = readHigh = latched = statusLatched = false;
        out = mode != 0;
        nullCount = true;
        cr = 0;
        loadNext = triggered = counting = false;
    }
    void latch() {
        // A latch still waiting to be read keeps its first value; a second command doesn't refresh
        // it.
        if (!latched) latchValue = readable(), latched = true;
    }
    // Packs output, null count, access, mode and BCD from bit 7 down. After control word 0x30 with
    // no count loaded this is 0x70; once the count is loaded it is 0x30.
    void latchStatus() {
        if (!statusLatched)
            status = uint8_t(out << 7 | nullCount << 6 | access << 4 | modeBits << 1 | bcd), statusLatched = true;
    }
    void write(uint8_t byte) {
        int word;
        if (access == 1) {
            word = byte;
        } else if (access == 2) {
            word = byte << 8;
        } else if (!writeHigh) {
            low = byte;
            writeHigh = true;
            // In mode 0 the first byte of a pair already halts the count and lowers the output,
            // and cancels a load not yet made.
            if (mode == 0) out = false, counting = false, loadNext = false;
            return;
        } else {
            writeHigh = false;
            word = low | byte << 8;
        }
        int m = bcd ? 10000 : 65536;
        // A written 0 stands for the full range, 65536 or 10000. In BCD each nibble is a digit, so
        // 0x1234 becomes 1234. As cr is therefore nonzero after a write, cr == 0 can mean that no
        // count has come since the control word.
        int n = word == 0 ? m
                : bcd     ? (word & 15) + (word >> 4 & 15) * 10 + (word >> 8 & 15) * 100 + (word >> 12) * 1000
                          : word;
        cr = n;
        nullCount = true;
        if (mode == 0) out = false;
        // Modes 0 and 4 take every count at the next clock; 2 and 3 only
        // when not counting; 1 and 5 at a trigger.
        if (mode == 0 || mode == 4 || ((mode == 2 || mode == 3) && !counting)) loadNext = true;
    }
    // A latched status goes out before a latched count, and leaves the low/high order of the
    // count's bytes untouched.
    uint8_t read() {
        if (statusLatched) {
            statusLatched = false;
            return status;
        }
        int word = latched ? latchValue : readable();
        bool high = access == 2 || (access == 3 && readHigh);
        if (access == 3) readHigh = !readHigh;
        // With two-byte access the latch is freed after the high byte. A latched 0x0102 reads as
        // 0x02, then 0x01, and the next read is of the live count.
        if (access != 3 || !readHigh) latched = false;
        return uint8_t(high ? word >> 8 : word);
    }
    // A rising gate is just noted here and acted on at the next clock, while a falling gate in
    // modes 2 and 3 raises the output at once.
    void setGate(bool high) {
        if (high && !gate) triggered = true;
        gate = high;
        if (!high && (mode == 2 || mode == 3)) out = true;
    }
    // One falling edge of the clock.
    void clock() {
        int m = bcd ? 10000 : 65536;
        // The strobe of modes 4 and 5 lasts one clock, so it is ended before a trigger or load can
        // return early.
        if (mode == 4 || mode == 5) {
            if (!out) out = true;
        }
        bool trigger = triggered;
        triggered = false;
        if (trigger && (mode == 1 || mode == 5) && cr) {
            ce = cr, nullCount = false, counting = true, strobed = false, defined = true;
            if (mode == 1) out = false;
            return;
        }
        if (trigger && (mode == 2 || mode == 3) && cr) loadNext = true;
        // Loading uses up a whole clock, whatever the gate. A mode 0 count of N written at tick t
        // is loaded at t + 1 and raises the output at t + 1 + N.
        if (loadNext) {
            loadNext = false;
            // Mode 3 counts by twos, so an odd count is loaded one lower (7 as 6) and loadedOdd
            // makes up the lost clock.
            ce = mode == 3 && (cr & 1) ? cr - 1 : cr;
            loadedOdd = cr & 1;
            nullCount = false;
            counting = true;
            strobed = false;
            defined = true;
            if (mode == 2 || mode == 3) out = true;
            return;
        }
        if (!counting) return;
        switch (mode) {
        case 0:
            if (!gate) return;
            // Adding m before the remainder turns a step below 0 into m - 1, so the count runs on
            // past zero while the output stays high.
            ce = (ce - 1 + m) % m;
            if (ce == 0) out = true;
            break;
        case 1:
            ce = (ce - 1 + m) % m;
            if (ce == 0) out = true;
            break;
        case 2:
            if (!gate) return;
            // With a count of 3 the values go 3, 2, 1, 3: the output is low for the one clock at
            // 1. A new cr is taken up at the reload, not before.
            if (--ce == 1) {
                out = false;
            } else if (ce == 0) {
                ce = cr, out = true, nullCount = false;
            }
            break;
        case 3:
            if (!gate) return;
            // An odd count's high half lasts one clock more; the count
            // loaded for the half under way says which.
            if (loadedOdd && ce == 0 && out) {
                out = false, ce = cr - (cr & 1), loadedOdd = cr & 1, nullCount = false;
                break;
            }
            ce -= 2;
            if (ce == 0 && !(loadedOdd && out)) {
                out = !out;
                ce = cr - (cr & 1), loadedOdd = cr & 1;
                nullCount = false;
            }
            break;
        default:  // 4, 5
            if (mode == 4 && !gate) return;
            ce = (ce - 1 + m) % m;
            // The counter wraps and reaches zero again, but strobed lets one load give one strobe.
            if (ce == 0 && !strobed) out = false, strobed = true;
            break;
        }
    }
    int readable() const {
        // A freshly loaded full count of 65536 or 10000 reads as 0.
        int raw = ce % (bcd ? 10000 : 65536);
        if (!bcd) return raw;
        return raw % 10 | (raw / 10 % 10) << 4 | (raw / 100 % 10) << 8 | (raw / 1000) << 12;
    }

    // cr holds the count as a plain number, already decoded from BCD; ce is the running count,
    // which readable() encodes again.
    int mode = 0, modeBits = 0, access = 3, cr = 0, ce = 0, low = 0, latchValue = 0;
    bool bcd = false, out = true, gate = true, nullCount = true, defined = false;
    bool writeHigh = false, readHigh = false, latched = false, statusLatched = false;
    bool loadNext = false, triggered = false, counting = false, strobed = false, loadedOdd = false;
    uint8_t status = 0;
};

// What a case does at a tick: a port write, a read whose byte is compared,
// or the gate of counter 2.
struct Op {
    enum Kind { Out, In, Gate } kind;
    // Ticks must not decrease along a list: Run looks at the next operation alone, so one whose
    // tick has passed would hold up all after it. Several may share a tick.
    int64_t tick;
    uint16_t port;
    uint8_t value;
};
Op W(int64_t tick, uint16_t port, uint8_t value) { return {Op::Out, tick, port, value}; }
Op R(int64_t tick, uint16_t port) { return {Op::In, tick, port, 0}; }
Op G(int64_t tick, bool high) { return {Op::Gate, tick, 0, uint8_t(high)}; }

class PitModelTest : public ::testing::Test {
protected:
    // Runs `ops` on a chip and on the model, comparing the output and the
    // count of `counter` at every tick up to `until`, every byte read, and
    // the output's edges as the chip predicts them.
    void Run(const std::vector<Op>& ops, int counter, int64_t until) {
        DeviceBench bench;
        pc::Clock& clock = bench.clock;
        pc::Pit& pit = bench.add<pc::Pit>();
        ModelCounter model[3];
        // As the chip's reset leaves them (the BIOS's programming).
        model[0].control(0x36), model[0].write(0), model[0].write(0);
        model[1].control(0x54), model[1].write(18);
        // The model's gate starts high, so counter 2's has to be lowered to match the chip.
        model[2].setGate(false), model[2].control(0xB6), model[2].write(1331 & 0xFF), model[2].write(1331 >> 8);
        pc::Pit::Counter& chip = pit.counter(counter);
        ModelCounter& watched = model[counter];
        size_t next = 0;
        int64_t edgeFrom = -1, predicted = pc::Pit::Counter::kNoTick;
        for (int64_t tick = 1; tick <= until; tick++) {
            // The models step before this tick's operations, so a write at tick t first counts at
            // t + 1.
            for (auto& m : model) m.clock();
            while (next < ops.size() && ops[next].tick == tick) {
                const Op& op = ops[next++];
                clock.reach(pc::Pit::timeOfTick(tick));
                ASSERT_EQ(pc::Pit::tickAt(clock.now()), tick);
                if (op.kind == Op::Out) {
                    pit.write(op.port, op.value);
                    // A read-back command can address several counters through bits 1 to 3, and
                    // its latch bits are active low: 0xC2 latches status and count of counter 0,
                    // 0xE2 its status alone, 0xD2 its count alone.
                    if (op.port == 0x43 && op.value >> 6 == 3) {
                        for (int i = 0; i < 3; i++) {
                            if (!(op.value & (2 << i))) continue;
                            if (!(op.value & 0x20)) model[i].latch();
                            if (!(op.value & 0x10)) model[i].latchStatus();
                        }
                    } else if (op.port == 0x43) {
                        model[op.value >> 6].control(op.value);
                    } else {
                        // Ports other than 0x43 index the model array directly, so lists may use
                        // just 0x40 to 0x42 here and for reads.
                        model[op.port - 0x40].write(op.value);
                    }
                } else if (op.kind == Op::In) {
                    ASSERT_EQ(pit.read(op.port), model[op.port - 0x40].read()) << "read at tick " << tick;
                } else {
                    pit.write(0x61, op.value);
                    model[2].setGate(op.value);
                }
                // An operation may move the next edge, so the prediction is dropped and asked for
                // again below.
                edgeFrom = -1;
            }
            // A failed ASSERT leaves Run but not the calling test, whose loop goes on to its next
            // case.
            ASSERT_EQ(chip.out(tick), watched.out) << "output at tick " << tick;
            if (watched.defined) {
                ASSERT_EQ(chip.count(tick), watched.readable()) << "count at tick " << tick;
            }
            // The edge the chip predicted from the last change comes when it said.
            if (edgeFrom < 0 || tick == predicted) {
                // With no earlier prediction, as at the first tick or after an operation, there is
                // nothing to check yet.
                if (edgeFrom >= 0) {
                    ASSERT_NE(chip.out(tick - 1), chip.out(tick)) << "no edge at " << tick;
                }
                edgeFrom = tick;
                predicted = chip.nextEdge(tick);
            } else {
                ASSERT_EQ(chip.out(tick), chip.out(tick - 1))
                    << "an edge at " << tick << " not predicted from " << edgeFrom << " (it said " << predicted << ")";
            }
        }
    }
};

// Counter 0 programmed (low then high) at tick 10 for mode `mode` and divisor `n`.
std::vector<Op> Program(int mode, int n, int64_t at = 10, bool bcd = false) {
    // Mode 2 gives control word 0x34. A divisor of 1001 (0x03E9) is sent as 0xE9, then 0x03; the
    // count is complete at at + 4 and loaded a tick later. With bcd set, n must already be coded
    // as BCD digits.
    return {W(at, 0x43, uint8_t(0x30 | mode << 1 | bcd)), W(at + 2, 0x40, uint8_t(n)),
            W(at + 4, 0x40, uint8_t(n >> 8))};
}

TEST_F(PitModelTest, EachModeAndDivisor) {
    struct Case {
        int mode;
        std::vector<int> divisors;
    };
    // A count of 1 is illegal in modes 2 and 3.
    const std::vector<Case> cases = {
        {0, {1, 2, 3, 7, 0}},
        {2, {2, 3, 7, 0}},
        {3, {2, 3, 7, 1001, 0}},
        {4, {1, 2, 3, 7, 0}},
    };
    for (const Case& c : cases) {
        for (int n : c.divisors) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + ", divisor " + std::to_string(n));
            int span = n == 0 ? 65536 : n;
            // The count is loaded at tick 15, so this leaves room for three full spans, including
            // the wrap after zero in modes 0 and 4.
            Run(Program(c.mode, n), 0, 20 + 3 * span + 10);
        }
    }
}

// Modes 1 and 5 start at a rising gate, so they run on counter 2.
TEST_F(PitModelTest, GateTriggeredModes) {
    for (int mode : {1, 5}) {
        for (int n : {1, 2, 3, 7, 0}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", divisor " + std::to_string(n));
            int span = n == 0 ? 65536 : n;
            // The gate is low from reset, so the rise at 20 is the first trigger. For n = 7 the
            // second comes at 47 and loads at 48; the gate falls at 48 without stopping the count,
            // and the rise at 52 reloads it before it would end at 55.
            std::vector<Op> ops = {W(10, 0x43, uint8_t(0xB0 | mode << 1)), W(12, 0x42, uint8_t(n)),
                                   W(14, 0x42, uint8_t(n >> 8)), G(20, true), G(30 + span, false),
                                   // A trigger in mid-count starts it again.
                                   G(40 + span, true), G(41 + span, false), G(42 + span + span / 2, true)};
            Run(ops, 2, 60 + 3 * span);
        }
    }
}

TEST_F(PitModelTest, GateOfCounter2) {
    for (int mode : {0, 2, 3, 4}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // In mode 0 the 9 is loaded at 15 and is down to 5 when the gate falls at 19. It resumes
        // at 31, pauses at 2 from 33 to 36, and raises the output at 38. Modes 2 and 3 load 9
        // afresh after each rise instead.
        std::vector<Op> ops = {G(5, true),     W(10, 0x43, uint8_t(0xB0 | mode << 1)),
                               W(12, 0x42, 9), W(14, 0x42, 0),
                               G(19, false),   G(30, true),
                               G(33, false),   G(36, true),
                               G(60, false),   G(61, true)};
        Run(ops, 2, 120);
    }
}

TEST_F(PitModelTest, WritesInMidCount) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
    };
    auto with = [](std::vector<Op> ops, std::vector<Op> more) {
        ops.insert(ops.end(), more.begin(), more.end());
        return ops;
    };
    // In the first case the count of 50 stops at 35 on tick 30, and the 20 completed at 40 loads
    // at 41 and ends at 61. In the second, the write completes at 35 just after a reload, so one
    // more period of 10 runs to 45 before the 4 is used.
    std::vector<Case> cases = {
        {"mode 0: a new count starts over; the first byte stops it",
         with(Program(0, 50), {W(30, 0x40, 20), W(40, 0x40, 0)})},
        {"mode 2: the period under way ends as it was", with(Program(2, 10), {W(33, 0x40, 4), W(35, 0x40, 0)})},
        {"mode 3: the half-cycle under way ends as it was (even to odd)",
         with(Program(3, 20), {W(33, 0x40, 7), W(35, 0x40, 0)})},
        {"mode 3: from odd to even in the low half", with(Program(3, 11), {W(34, 0x40, 6), W(36, 0x40, 0)})},
        {"mode 4: a new count starts over", with(Program(4, 30), {W(30, 0x40, 9), W(32, 0x40, 0)})},
        {"a control word in mid-count stops it and sets the output", with(Program(3, 16), {W(40, 0x43, 0x30)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.ops, 0, 150);
    }
}

TEST_F(PitModelTest, AccessModesLatchesAndReadBack) {
    struct Case {
        const char* name;
        std::vector<Op> ops;
    };
    std::vector<Case> cases = {
        {"low byte only", {W(10, 0x43, 0x14), W(12, 0x40, 200), R(30, 0x40), R(31, 0x40), R(90, 0x40)}},
        {"high byte only", {W(10, 0x43, 0x24), W(12, 0x40, 2), R(30, 0x40), R(31, 0x40), R(200, 0x40)}},
        {"low then high, live", {W(10, 0x43, 0x34), W(12, 0x40, 0x34), W(13, 0x40, 0x12), R(30, 0x40), R(40, 0x40)}},
        {"the latch holds until both bytes are read, a second latch is ignored",
         {W(10, 0x43, 0x34), W(12, 0x40, 0x08), W(13, 0x40, 0x01), W(20, 0x43, 0x00), R(30, 0x40), W(31, 0x43, 0x00),
          R(40, 0x40), R(50, 0x40), R(51, 0x40)}},
        {"read-back of the status and the count: status first",
         {W(10, 0x43, 0x36), W(11, 0x40, 0), W(12, 0x40, 1), W(20, 0x43, 0xC2), R(30, 0x40), R(31, 0x40), R(32, 0x40),
          R(33, 0x40)}},
        {"read-back of the status alone, null count before the load",
         {W(10, 0x43, 0x30), W(11, 0x43, 0xE2), R(12, 0x40), W(13, 0x40, 5), W(13, 0x40, 0), W(13, 0x43, 0xE2),
          R(14, 0x40), W(15, 0x43, 0xE2), R(16, 0x40), R(20, 0x40), R(21, 0x40)}},
        {"read-back of the count alone",
         {W(10, 0x43, 0x34), W(11, 0x40, 0), W(11, 0x40, 2), W(20, 0x43, 0xD2), R(30, 0x40), R(31, 0x40), R(40, 0x40)}},
        {"BCD, mode 2 at 1234",
         {W(10, 0x43, 0x35), W(11, 0x40, 0x34), W(12, 0x40, 0x12), R(20, 0x40), R(21, 0x40), W(900, 0x43, 0xC2),
          R(901, 0x40), R(902, 0x40), R(903, 0x40)}},
        {"BCD, mode 0 at 0 (10000) wraps to 9999", Program(0, 0, 10, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two full BCD ranges past the last operation, enough to see the 10000 count reach zero
        // and wrap.
        Run(c.ops, 0, c.ops.back().tick + 2 * 10000);
    }
}

}  // namespace
