// The 8250 model on its own, on a test bench without the machine:
// registers, interrupt identification, line timing in virtual time,
// loopback and the OUT2 gate.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "bios.h"
#include "devicebench.h"
#include "serialpeer.h"
#include "uart.h"

namespace {

constexpr uint16_t kBase = 0x3F8;
// Reading offset 0 gives the received byte and writing it sends one. While bit 7 of the LCR, DLAB,
// is set, offsets 0 and 1 are the two halves of the divisor instead.
constexpr uint16_t RBR = kBase, THR = kBase, IER = kBase + 1, IIR = kBase + 2, LCR = kBase + 3, MCR = kBase + 4,
                   LSR = kBase + 5, MSR = kBase + 6, SCR = kBase + 7;

class UartTest : public ::testing::Test {
protected:
    uint8_t in(uint16_t port) { return bench.in(port); }
    void out(uint16_t port, uint8_t value) { bench.out(port, value); }
    pc::Uart& uart() { return com1; }
    uint64_t now() { return bench.now(); }
    void advance(uint64_t ns) { bench.advance(ns); }
    // Divisor and format, the way a driver sets them.
    void format(uint16_t divisor, uint8_t lcr) {
        // Bit 7 opens the divisor latch, the low and high bytes follow, and the final LCR write
        // sets the format. That value must have bit 7 clear, or later accesses to offsets 0 and 1
        // would still reach the divisor.
        out(LCR, 0x80);
        out(kBase, divisor & 0xFF);
        out(kBase + 1, divisor >> 8);
        out(LCR, lcr);
    }
    // One byte in, sent now; returns once the UART has it.
    void receive(uint8_t value, uint8_t errors = 0) {
        peer->send(now(), value, errors);
        // The wait depends on the divisor and format set at that moment, so a test that wants
        // another speed calls format first.
        advance(uart().characterTime());
    }
    // The bench must be declared first, because the two members below are built with it.
    DeviceBench bench;
    pc::Uart& com1 = bench.add<pc::Uart>(0);
    std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>(bench, com1);
};

TEST_F(UartTest, DivisorLatchScratchAndFormatReachTheWire) {
    format(0x0180, 0x1F);
    EXPECT_EQ(peer->divisor, 0x0180);
    EXPECT_EQ(peer->lcr, 0x1F);
    // The same format with DLAB added, to read the divisor 0x0180 back as 0x80 and 0x01.
    out(LCR, 0x9F);
    EXPECT_EQ(in(kBase), 0x80);
    EXPECT_EQ(in(kBase + 1), 0x01);
    out(LCR, 0x1F);
    out(IER, 0x05);
    EXPECT_EQ(in(IER), 0x05) << "offset 1 is the IER again once DLAB is clear";
    out(SCR, 0xA5);
    EXPECT_EQ(in(SCR), 0xA5);
    // 0x5F is the format 0x1F with the break bit 0x40.
    out(LCR, 0x5F);
    EXPECT_TRUE(peer->breakOn);
    out(LCR, 0x1F);
    EXPECT_FALSE(peer->breakOn);
    out(MCR, 0x03);
    EXPECT_EQ(peer->outputs, 0x03) << "DTR and RTS";
}

TEST_F(UartTest, InterruptIdentificationFollowsThePriorityOrder) {
    out(MCR, 0x08);
    receive(0x41, pc::kLineParityError);
    peer->modem(now(), pc::kModemCts);
    // No time passes, but what is due now takes effect.
    advance(0);
    // All four sources are enabled only after each has its cause, so the IIR has to choose among
    // them. Each is then removed in its own way: by reading the LSR, the RBR, the IIR itself and
    // the MSR.
    out(IER, 0x0F);
    EXPECT_TRUE(uart().interruptOutput());
    EXPECT_EQ(in(IIR), 0x06) << "line status first";
    // 0x60 for the idle transmitter, 0x04 for the parity error and 0x01 for data ready.
    EXPECT_EQ(in(LSR), 0x65);
    EXPECT_EQ(in(IIR), 0x04) << "then received data";
    EXPECT_EQ(in(RBR), 0x41);
    EXPECT_EQ(in(IIR), 0x02) << "then THRE, which this read acknowledges";
    EXPECT_EQ(in(IIR), 0x00) << "then modem status";
    EXPECT_EQ(in(MSR), 0x11);
    EXPECT_EQ(in(IIR), 0x01) << "nothing pending";
    EXPECT_FALSE(uart().interruptOutput());
    EXPECT_EQ(in(MSR), 0x10) << "delta bits cleared by the read";
}

TEST_F(UartTest, ThreInterruptClearsOnIirReadOrThrWriteAndReturnsAfterTheByte) {
    out(MCR, 0x08);
    format(12, 0x07);
    uint64_t ct = uart().characterTime();
    out(IER, 0x02);
    EXPECT_EQ(in(IIR), 0x02) << "enabling it with THR empty raises it";
    EXPECT_EQ(in(IIR), 0x01) << "the IIR read acknowledged it";
    uint64_t start = now();
    out(THR, 0x55);
    // In the mask 0x60, bit 0x20 is THRE, the empty holding register, and 0x40 is TEMT, set when
    // the shift register is empty as well.
    EXPECT_EQ(in(LSR)&0x60, 0x20) << "the idle shift register took the byte: THR empty, TEMT clear";
    EXPECT_EQ(in(IIR), 0x02) << "and THR empty raises the interrupt again";
    out(THR, 0x66);
    EXPECT_EQ(in(IIR), 0x01) << "the THR write took it away";
    EXPECT_EQ(in(LSR)&0x60, 0x00);
    // The target is counted from start, because the port accesses in between use up virtual time
    // of their own.
    bench.advanceTo(start + ct);
    EXPECT_EQ(peer->sentBytes(), std::vector<uint8_t>{0x55});
    EXPECT_EQ(in(LSR)&0x60, 0x20) << "THRE one character time after the write";
    EXPECT_EQ(in(IIR), 0x02);
    bench.advanceTo(start + 2 * ct);
    EXPECT_EQ(peer->sentBytes(), (std::vector<uint8_t>{0x55, 0x66}));
    EXPECT_EQ(peer->sent[1].at, start + 2 * ct) << "back to back";
    EXPECT_EQ(in(LSR)&0x60, 0x60) << "TEMT when the shift register is done";
}

TEST_F(UartTest, OverrunKeepsTheNewerByteAndLsrReadClearsErrorBits) {
    receive(0x01);
    receive(0x02);
    // 0x63 is 0x60 with 0x02 for the overrun and 0x01 for data ready. Only the overrun goes with
    // the LSR read; data ready stays until the RBR is read.
    EXPECT_EQ(in(LSR), 0x63) << "data ready and overrun";
    EXPECT_EQ(in(LSR), 0x61) << "the read cleared the overrun";
    EXPECT_EQ(in(RBR), 0x02);
    EXPECT_EQ(in(LSR), 0x60);
}

TEST_F(UartTest, ErrorsAndBreakArriveWithTheirByte) {
    struct Case {
        uint8_t errors;
        uint8_t value;
        // The idle 0x60 and data ready 0x01 plus the error's own bit: 0x08 gives 0x69, 0x04 gives
        // 0x65 and the break's 0x10 gives 0x71.
        uint8_t lsr;
    } cases[] = {
        {pc::kLineFramingError, 0x33, 0x69},
        {pc::kLineParityError, 0x34, 0x65},
        {pc::kLineBreak, 0x00, 0x71},
    };
    for (const Case& c : cases) {
        receive(c.value, c.errors);
        EXPECT_EQ(in(LSR), c.lsr) << int(c.errors);
        EXPECT_EQ(in(RBR), c.value);
        EXPECT_EQ(in(LSR), 0x60);
    }
}

TEST_F(UartTest, Out2GatesTheInterruptOutputToThePic) {
    out(IER, 0x01);
    receive(0x10);
    EXPECT_FALSE(bench.pic.line(4)) << "OUT2 clear";
    // No new byte arrives: the request was kept while OUT2 was clear, and opening the gate lets it
    // through.
    out(MCR, 0x08);
    EXPECT_TRUE(bench.pic.line(4));
    out(MCR, 0x00);
    EXPECT_FALSE(bench.pic.line(4));
    out(MCR, 0x08);
    in(RBR);
    EXPECT_FALSE(bench.pic.line(4)) << "read: nothing pending";
}

TEST_F(UartTest, SharedIrqLineIsHighWhileEitherUartRaisesIt) {
    ScriptedPeer com3(bench, bench.add<pc::Uart>(2));
    out(MCR, 0x08);
    out(IER, 0x01);
    // COM3 has its registers at 0x3E8, so this is its MCR with OUT2, and the next line its IER
    // with the received data interrupt.
    out(0x3EC, 0x08);
    out(0x3E9, 0x01);
    receive(0x10);
    com3.send(now(), 0x20);
    advance(0);
    // This ends the request of COM1 only. The line must be the OR of both, or COM3's waiting byte
    // would lose its interrupt.
    in(RBR);
    EXPECT_TRUE(bench.pic.line(4)) << "COM3 still asks";
    in(0x3E8);
    EXPECT_FALSE(bench.pic.line(4));
}

TEST_F(UartTest, LoopbackWiresTransmitterToReceiverAndOutputsToInputs) {
    format(1, 0x03);
    peer->modem(now(), pc::kModemDcd | pc::kModemDsr);
    advance(0);
    // Clears the deltas left by the two inputs that just rose.
    in(MSR);
    // 0x10 turns loopback on, with DTR 0x01, RTS 0x02 and OUT2 0x08. They come back as DSR, CTS
    // and DCD; OUT1 is clear, so RI reads 0.
    out(MCR, 0x1B);
    EXPECT_EQ(peer->outputs, 0) << "the line sees the outputs inactive";
    EXPECT_EQ(in(MSR)&0xF0, pc::kModemCts | pc::kModemDsr | pc::kModemDcd) << "RTS, DTR and OUT2 read back";
    out(IER, 0x01);
    EXPECT_FALSE(bench.pic.line(4)) << "no interrupt reaches the PIC in loopback";
    out(THR, 0x5A);
    peer->send(now(), 0x77);  // the line's input is cut off
    advance(uart().characterTime());
    EXPECT_TRUE(peer->sent.empty());
    EXPECT_EQ(in(LSR), 0x61);
    EXPECT_EQ(in(RBR), 0x5A);
    // After the one read nothing is pending, so the peer's 0x77 was not kept for later.
    EXPECT_EQ(in(IIR), 0x01);
    out(MCR, 0x0B);
    EXPECT_EQ(peer->outputs, 0x03);
    EXPECT_EQ(in(MSR)&0xF0, pc::kModemDsr | pc::kModemDcd) << "the line's inputs again";
}

// Each step is judged against the inputs of the one before, so the order matters. In the second,
// CTS stays while DSR and DCD rise: 0xB0 for the levels plus 0x02 and 0x08 make 0xBA. In the last
// all three fall, which leaves 0x01 + 0x02 + 0x08 = 0x0B.
TEST_F(UartTest, ModemStatusDeltas) {
    struct Step {
        uint8_t inputs;
        uint8_t msr;
    } steps[] = {
        {pc::kModemCts, 0x11},
        {pc::kModemCts | pc::kModemDsr | pc::kModemDcd, 0xBA},
        {pc::kModemCts | pc::kModemDsr | pc::kModemDcd | pc::kModemRi, 0xF0},  // RI rising: no delta
        {pc::kModemCts | pc::kModemDsr | pc::kModemDcd, 0xB4},                 // trailing edge of RI
        {0, 0x0B},
    };
    for (const Step& step : steps) {
        peer->modem(now(), step.inputs);
        advance(0);
        EXPECT_EQ(in(MSR), step.msr) << int(step.inputs);
        EXPECT_EQ(in(MSR), step.msr & 0xF0);
    }
}

// The time is the number of bits, with the start bit, times the divisor over 115200, cut to whole
// nanoseconds. 8N2 at divisor 12 is 11 * 12 / 115200 s = 1145833 ns; 5 data bits with 1.5 stop
// bits make 7.5 bits and 781250 ns. Divisor 0 gives a result beyond 32 bits.
TEST_F(UartTest, CharacterTimeFromDivisorAndFormat) {
    struct Case {
        uint16_t divisor;
        uint8_t lcr;
        uint64_t ns;
    } cases[] = {
        {12, 0x07, 1145833},    // 9600 8N2: 11 bits
        {1, 0x07, 95486},       // 115200 8N2
        {12, 0x03, 1041666},    // 8N1
        {12, 0x1B, 1145833},    // 8E1
        {12, 0x04, 781250},     // 5 bits with 1.5 stop bits
        {0, 0x03, 5688888888},  // divisor 0 counts as 65536
    };
    for (const Case& c : cases) {
        format(c.divisor, c.lcr);
        EXPECT_EQ(uart().characterTime(), c.ns) << c.divisor << " " << int(c.lcr);
    }
}

TEST_F(UartTest, BytesArePacedOneCharacterTimeApart) {
    format(12, 0x07);
    uint64_t ct = uart().characterTime();
    uint64_t start = now();
    peer->send(start, {0x01, 0x02, 0x03});
    std::vector<std::pair<uint8_t, uint64_t>> got;
    while (got.size() < 3) {
        advance(1000);
        // The elements of a braced list are evaluated from left to right, so the time is taken
        // after the RBR read and includes its cost.
        if (in(LSR)&0x01) got.push_back({in(RBR), now() - start});
    }
    // A step of the loop is a microsecond of waiting and up to two port
    // reads of a microsecond each.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[i].first, i + 1);
        // The first byte may be there at once; each later one comes no sooner than one character
        // time after the one before.
        EXPECT_GE(got[i].second, i * ct);
        EXPECT_LE(got[i].second, i * ct + 4000);
    }
    // A byte that the line delivers long after the previous one is there at once.
    peer->send(now() + 10 * ct, 0x04);
    bench.advanceTo(now() + 10 * ct);
    EXPECT_EQ(in(LSR), 0x61);
}

TEST_F(UartTest, TransmitterTakesOneCharacterTime) {
    format(12, 0x07);
    uint64_t ct = uart().characterTime();
    uint64_t start = now();
    out(THR, 0xC3);
    // The read costs the program a microsecond of its own.
    bench.advanceTo(start + ct - 1000);
    EXPECT_EQ(in(LSR)&0x40, 0x00);
    // The peer gets a byte when its last bit is out, not when the program writes it.
    EXPECT_TRUE(peer->sent.empty());
    bench.advanceTo(start + ct);
    EXPECT_EQ(in(LSR)&0x60, 0x60);
    ASSERT_EQ(peer->sent.size(), 1u);
    EXPECT_EQ(peer->sent[0].at, start + ct);
}

TEST_F(UartTest, WhatTheTransmitterHoldsAtTheEndStillGoesOut) {
    format(12, 0x07);
    out(THR, 0x1B);  // into the shift register
    out(THR, 0x41);  // waits in the holding register
    EXPECT_TRUE(peer->sent.empty());
    // No virtual time is advanced here: both bytes must leave in the call itself, in the order
    // they were written.
    uart().finishTransmit();
    ASSERT_EQ(peer->sent.size(), 2u);
    EXPECT_EQ(peer->sent[0].value, 0x1B);
    EXPECT_EQ(peer->sent[1].value, 0x41);
    EXPECT_EQ(uart().lineStatus() & 0x60, 0x60);
}

// A line with no room holds the transmitter as flow control holds the
// chip's: nothing leaves and THRE and TEMT stay clear, until it has room
// again; then the bytes go on back to back.
TEST_F(UartTest, ALineWithNoRoomHoldsTheTransmitter) {
    format(12, 0x07);
    uint64_t ct = uart().characterTime();
    peer->holding = true;
    out(THR, 0x1B);  // into the shift register
    out(THR, 0x41);  // waits in the holding register
    // Long enough for both bytes, so only the missing room can explain that none has left.
    advance(5 * ct);
    EXPECT_TRUE(peer->sent.empty());
    EXPECT_EQ(in(LSR)&0x60, 0x00);
    peer->holding = false;
    uint64_t resumed = now();
    // The character time of the first byte passed long ago, so it leaves as soon as there is room;
    // the second then needs a full one of its own.
    advance(0);
    ASSERT_EQ(peer->sent.size(), 1u);
    EXPECT_EQ(peer->sent[0].value, 0x1B);
    EXPECT_EQ(in(LSR)&0x60, 0x20) << "the held byte moved on into the shift register";
    advance(ct);
    ASSERT_EQ(peer->sent.size(), 2u);
    EXPECT_EQ(peer->sent[1].value, 0x41);
    EXPECT_LE(peer->sent[1].at, resumed + ct + 2000);
    EXPECT_EQ(in(LSR)&0x60, 0x60);
    // At the end a held transmitter does not wait for the line.
    peer->holding = true;
    out(THR, 0x42);
    out(THR, 0x43);
    advance(2 * ct);
    uart().finishTransmit();
    // Two bytes from before and the two written while the line was holding.
    ASSERT_EQ(peer->sent.size(), 4u);
    EXPECT_EQ(peer->sent[3].value, 0x43);
}

TEST_F(UartTest, PollingAnEmptyPortLetsVirtualTimePass) {
    format(12, 0x07);
    uint64_t start = now();
    peer->send(start + 50000000, 0x61);
    // Starts at 1 to count the successful read that ends the loop. At a microsecond a read, the 50
    // ms would take about 50000 of them.
    int reads = 1;
    while (!(in(LSR)&0x01)) reads++;
    EXPECT_GE(now(), start + 50000000);
    EXPECT_LT(reads, 10) << "the poll waited for the byte, not a microsecond a read";
    EXPECT_EQ(in(RBR), 0x61);
}

TEST(AbsentUartTest, AnAbsentPortFloatsAndIsNotListed) {
    pc::Config config;
    config.comPresent = {true, false, true, true};
    DeviceBench bench(config);
    pc::Bios& bios = bench.add<pc::Bios>();
    bench.add<pc::Uart>(0);
    bench.add<pc::Uart>(1);
    // Offset 7 is the scratch register, which would give 0x12 back if the port were there.
    bench.out(0x2FF, 0x12);
    EXPECT_EQ(bench.in(0x2FF), 0xFF);
    EXPECT_EQ(bench.in(0x2FD), 0xFF);
    EXPECT_EQ(bios.comAddress(1), 0);
    EXPECT_EQ(bios.comAddress(0), 0x3F8);
}

// The bench's bus is the machine's: a port two devices claim is refused.
TEST(DeviceBenchTest, APortTwoDevicesClaimIsRefused) {
    DeviceBench bench;
    bench.add<pc::Uart>(0);
    EXPECT_THROW(bench.add<pc::Uart>(0), std::logic_error);
    // The bench can still be used after the refusal.
    EXPECT_EQ(bench.in(0x300), 0xFF) << "a port nobody answers floats";
}

}  // namespace
