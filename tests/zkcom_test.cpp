// The serial driver at the register level: every port access of the
// accessors, the polled functions and the interrupt-driven transfer, with a
// scripted device on the line.
#include <algorithm>
#include <memory>

#include "comdriver.h"
#include "serialpeer.h"
#include "testmachine.h"

namespace {

using Trace = std::vector<pc::PortAccess>;

// Globals, because a handler is installed as a bare function and can carry no state of its own.
// The list keeps the order in which events arrived, so a test can check both which ones came and
// how many.
std::vector<BYTE> events;
// When true, the handler answers COMEV_NOBUF by supplying armBuffer; when false, the event goes on
// to the driver's default handling.
bool armOnNoBuffer = false;
BYTE armBuffer[16];

// Records the event first, then passes it to ComDefaultHandler, so a test sees the event list and
// the default reaction together. The one exception is COMEV_NOBUF with arming on: it returns
// early, because the default handling of that event would stop the driver.
void RecordingHandler(BYTE event) {
    events.push_back(event);
    if (event == COMEV_NOBUF && armOnNoBuffer) {
        ComSetRecvBuffer(armBuffer, sizeof armBuffer);
        return;
    }
    ComDefaultHandler(event);
}

// The driver's globals as at program start, and this file's handler state.
void ResetDriver() {
    ResetComDriver();
    events.clear();
    armOnNoBuffer = false;
}

class ComTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ResetDriver();
    }
};

// The setter turns 0x03 into 0x83 to open the divisor latch, splits 0x0180 into 0x80 at the base
// port and 0x01 at the next, and leaves the latch open. The getter writes 0x03 back. A caller of
// the setter must therefore write line control before it touches data or interrupt enable, which
// share those two ports.
TEST_F(ComTest, DivisorSequenceUsesDlabAndLeavesItClear) {
    Trace& t = trace();
    ComSetDivisor(0, 0x0180);
    EXPECT_EQ(t, (Trace{In(0x3FB, 0x03), Out(0x3FB, 0x83), Out(0x3F8, 0x80), Out(0x3F9, 0x01)}));
    t.clear();
    EXPECT_EQ(ComGetDivisor(0), 0x0180);
    EXPECT_EQ(t, (Trace{In(0x3FB, 0x83), Out(0x3FB, 0x83), In(0x3F8, 0x80), In(0x3F9, 0x01), Out(0x3FB, 0x03)}));
    EXPECT_EQ(inportb(0x3FB) & 0x80, 0);
}

TEST_F(ComTest, AccessorsReachTheirRegisterOnce) {
    Trace& t = trace();
    // Bit 7 of the value is dropped on the way out, 0x87 becoming 0x07, so this accessor cannot
    // open the divisor latch by accident.
    ComSetLineCtrl(0, 0x87);
    ComGetLineCtrl(3);
    ComSetIntEnable(2, 0x0D);
    ComGetIntEnable(2);
    ComGetIntId(1);
    ComGetLineStatus(1);
    ComGetModemStatus(0);
    ComPutByte(3, 0x41);
    ComLineStatus(0);
    ComLineCtrl(1);
    ComModemStatus(2);
    EXPECT_EQ(t, (Trace{Out(0x3FB, 0x07), In(0x2EB, 0x03), Out(0x3E9, 0x0D), In(0x3E9, 0x0D), In(0x2FA, 0x01),
                        In(0x2FD, 0x60), In(0x3FE, 0x00), Out(0x2E8, 0x41), In(0x3FD, 0x60), In(0x2FB, 0x03),
                        In(0x3EE, 0x00)}));
}

// Polled functions take ports 0 to 3, interrupt-driven ones 0 and 1. Outside that range the status
// getters give 0, the opens FALSE and the character functions 3, with the caller's byte untouched.
TEST_F(ComTest, BadPortNumbersTouchNoPort) {
    Trace& t = trace();
    BYTE value = 0x55;
    EXPECT_EQ(ComLineStatus(4), 0);
    EXPECT_EQ(ComLineCtrl(200), 0);
    EXPECT_EQ(ComModemStatus(255), 0);
    EXPECT_FALSE(ComOpen(4, 12, 7));
    ComClose(4);
    ComClose(0);  // never opened
    EXPECT_EQ(ComPutChar(4, &value), 3);
    EXPECT_EQ(ComGetChar(9, &value), 3);
    EXPECT_FALSE(ComOpenInt(2, 12, 7));
    EXPECT_FALSE(ComOpenInt(3, 12, 7));
    ComCloseInt();
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(value, 0x55);
}

TEST_F(ComTest, PortTableTakesTheBiosAddresses) {
    Trace& t = trace();
    // An address other than the usual 0x3E8, so a table filled from constants would fail the
    // comparison for port 2.
    pc::machine.bios().setComAddress(2, 0x3E0);
    const WORD expected[4] = {0x3F8, 0x2F8, 0x3E0, 0x2E8};
    for (BYTE port = 0; port < 4; port++) {
        EXPECT_TRUE(ComGetPortAddr(port));
        EXPECT_EQ(comPortAddr[port], expected[port]);
    }
    EXPECT_TRUE(t.empty());
}

TEST_F(ComTest, OpenSavesThenSetsAndCloseRestores) {
    Trace& t = trace();
    // The trace falls into two halves: divisor, line control and interrupt enable are read and
    // saved, then the new ones are written. Interrupt enable comes last because its port is the
    // divisor's high byte until the line control write closes the latch. It is set to 0, as polled
    // use wants no interrupts.
    EXPECT_TRUE(ComOpen(1, 1, 0x87));
    EXPECT_EQ(t, (Trace{In(0x2FB, 0x03), Out(0x2FB, 0x83), In(0x2F8, 12), In(0x2F9, 0), Out(0x2FB, 0x03),
                        In(0x2FB, 0x03), In(0x2F9, 0x00), In(0x2FB, 0x03), Out(0x2FB, 0x83), Out(0x2F8, 1),
                        Out(0x2F9, 0), Out(0x2FB, 0x07), Out(0x2F9, 0x00)}));
    EXPECT_TRUE(comOpened[1]);
    t.clear();
    ComClose(1);
    // The line status is read before anything is changed: 0x60 says that THR and the shift
    // register are both empty, so the restore can start at once.
    EXPECT_EQ(t, (Trace{In(0x2FD, 0x60), In(0x2FB, 0x07), Out(0x2FB, 0x87), Out(0x2F8, 12), Out(0x2F9, 0),
                        Out(0x2FB, 0x03), Out(0x2F9, 0x00)}));
    EXPECT_FALSE(comOpened[1]);
}

// With two bytes still inside the UART, ComClose has to wait for the transmitter. The divisor is
// 12 before and after, so the restored state shows in line control, which goes from 0x07 back to
// 0x03.
TEST_F(ComTest, CloseLetsTheLastBytesGoOutBeforeRestoring) {
    ScriptedPeer peer(0);
    ComOpen(0, 12, 7);
    ComPutByte(0, 0x1B);  // into the shift register
    ComPutByte(0, 0x0D);  // waits in THR
    ComClose(0);
    EXPECT_EQ(peer.sentBytes(), (std::vector<uint8_t>{0x1B, 0x0D})) << "both left at 9600 8N2";
    EXPECT_EQ(peer.divisor, 12u);
    EXPECT_EQ(peer.lcr, 0x03);
}

TEST_F(ComTest, NestedOpensRestoreTheFirstState) {
    ComSetDivisor(0, 0x30);
    ComSetLineCtrl(0, 0x9A);  // DLAB is dropped: 0x1A
    ComSetIntEnable(0, 0x05);
    ComOpen(0, 12, 7);
    // Opening an open port sets the new divisor and format but keeps the state saved by the first
    // open. Opens are not counted: a single close brings that first state back.
    ComOpen(0, 1, 3);
    EXPECT_EQ(ComGetDivisor(0), 1);
    ComClose(0);
    EXPECT_EQ(ComGetDivisor(0), 0x30);
    EXPECT_EQ(ComGetLineCtrl(0), 0x1A);
    EXPECT_EQ(ComGetIntEnable(0), 0x05);
    Trace& t = trace();
    ComClose(0);
    EXPECT_TRUE(t.empty()) << "the second close finds the port closed";
}

// The line status decides the result in a fixed order. Framing and parity errors come first (0x69
// gives 3 although a byte is waiting), then a waiting byte (0x61 makes ComPutChar return 2 and
// send nothing), then a full THR (0), and otherwise the byte is sent (1). A break counts as a
// received byte, not as an error.
TEST_F(ComTest, PolledSendAndReceiveStatusCodes) {
    ScriptedPeer peer(0);
    ComOpen(0, 12, 7);
    struct Case {
        const char* name;
        BYTE incoming;  // a byte waiting in the UART
        BYTE errors;
        bool thrFull;
        BYTE lsr;
        BYTE put;
        BYTE get;
    } cases[] = {
        {"idle", 0, 0, false, 0x60, 1, 0},
        {"byte waiting", 0x41, 0, false, 0x61, 2, 1},
        {"THR full", 0, 0, true, 0x00, 0, 0},
        {"break", 0x00, pc::kLineBreak, false, 0x71, 2, 1},
        {"framing error", 0x42, pc::kLineFramingError, false, 0x69, 3, 3},
        {"parity error", 0x43, pc::kLineParityError, false, 0x65, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two character times let the bytes of the case before leave the transmitter; the loop
        // after it empties the receiver. Without both, the next line status would not match its
        // row.
        pc::machine.advanceTo(pc::machine.now() + 2 * pc::machine.uart(0).characterTime());
        while (ComGetLineStatus(0) & 0x01) ComGetByte(0);
        bool incoming = c.lsr & 0x01;
        if (incoming) {
            // Advancing to the present moment passes no time, but it delivers the byte that is due
            // now.
            peer.send(pc::machine.now(), c.incoming, c.errors);
            pc::machine.advanceTo(pc::machine.now());
        }
        if (c.thrFull) {
            // One byte would not do: it moves straight into the shift register and leaves THR
            // empty. The second has to stay in THR, which gives a line status of 0x00.
            ComPutByte(0, 0x00);  // into the shift register
            ComPutByte(0, 0x00);  // waits in THR
        }
        size_t sentBefore = peer.sent.size();
        // Looks at the status through the UART object, not through the port: a port read clears
        // the error bits that ComPutChar is about to be tested on.
        EXPECT_EQ(pc::machine.uart(0).lineStatus(), c.lsr);

        Trace& t = trace();
        BYTE out = 0x7E;
        EXPECT_EQ(ComPutChar(0, &out), c.put);
        ASSERT_GE(t.size(), 1u);
        EXPECT_EQ(t[0], In(0x3FD, c.lsr));
        EXPECT_EQ(t.size(), c.put == 1 ? 2u : 1u) << "one LSR read, and the THR write when it sends";
        // The accesses have been checked, so tracing ends here and the clean-up of the next case
        // stays out of the list.
        pc::machine.setPortTrace(nullptr);
        pc::machine.advanceTo(pc::machine.now() + 3 * pc::machine.uart(0).characterTime());
        if (c.put == 1) {
            EXPECT_EQ(peer.sent.back().value, 0x7E);
        } else {
            // Both filler bytes were still in the UART when sentBefore was taken, and three
            // character times are enough for them to arrive. In the other cases the count must not
            // move.
            EXPECT_EQ(peer.sent.size(), sentBefore + (c.thrFull ? 2 : 0));
        }

        if (c.put == 3) {
            // The error was reported once; the byte that came with it is still there.
            BYTE in = 0;
            EXPECT_EQ(ComGetChar(0, &in), 1);
            EXPECT_EQ(in, c.incoming);
            continue;
        }
        BYTE in = 0xEE;
        EXPECT_EQ(ComGetChar(0, &in), c.get);
        EXPECT_EQ(in, c.get == 1 ? c.incoming : 0xEE) << "stored only when a byte was read";
    }
}

class ComOnlyCom1Test : public ComTest {
    pc::Config config() const override {
        pc::Config c;
        c.comPresent = {true, false, false, false};
        return c;
    }
};

TEST_F(ComOnlyCom1Test, PortTableFollowsTheBiosList) {
    Trace& t = trace();
    EXPECT_FALSE(ComGetPortAddr(1));
    EXPECT_EQ(comPortAddr[1], 0);
    EXPECT_TRUE(ComGetPortAddr(0));
    EXPECT_EQ(comPortAddr[0], 0x3F8);
    // Plants a plausible address in the table. ComOpenInt must look at the BIOS list again, refuse
    // the port and put the entry back to 0.
    comPortAddr[1] = 0x2F8;
    EXPECT_FALSE(ComOpenInt(1, 12, 7)) << "COM2 is not listed";
    EXPECT_EQ(comPortAddr[1], 0);
    EXPECT_EQ(comIntPort, 0xFF);
    EXPECT_TRUE(t.empty()) << "the BIOS list is memory, not a port";
}

// ---- interrupt-driven transfer ----

class ComIntTest : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Created after the base SetUp because it attaches to the machine's first UART, and
        // released in TearDown before the base class takes its turn.
        peer = std::make_unique<ScriptedPeer>(0);
    }
    void TearDown() override {
        // Covers tests that end with the driver open, or that a failed ASSERT cuts short. With the
        // driver already closed it does nothing.
        ComCloseInt();
        peer.reset();
        ComTest::TearDown();
    }
    static uint64_t now() { return pc::machine.now(); }
    static void advance(uint64_t ns) { pc::machine.advanceTo(now() + ns); }
    // The length of one character at the present line settings, so it follows the divisor given to
    // ComOpenInt.
    static uint64_t ct() { return pc::machine.uart(0).characterTime(); }
    // Counts end-of-interrupt commands to the 8259, which gives the number of completed entries
    // into the routine.
    static int eois(const Trace& t) { return std::count(t.begin(), t.end(), Out(0x20, 0x20)); }
    std::unique_ptr<ScriptedPeer> peer;
};

TEST_F(ComIntTest, OpenInstallsTheRoutineUnmasksAndEnables) {
    PINTHANDLER before = getvect(0x0C);
    Trace& t = trace();
    ASSERT_TRUE(ComOpenInt(0, 12, 7));
    // Modem control 0x0B raises DTR, RTS and OUT2, and the mask goes from 0xB8 to 0xA8 to let IRQ4
    // through. Interrupt enable is written last, with 0x0D: received data, line status and modem
    // status. The transmitter's bit 0x02 stays off until there is something to send.
    EXPECT_EQ(
        t, (Trace{In(0x3FC, 0x00), Out(0x3FC, 0x0B), In(0x21, 0xB8), Out(0x21, 0xA8), In(0x3FB, 0x03), Out(0x3FB, 0x83),
                  In(0x3F8, 12), In(0x3F9, 0), Out(0x3FB, 0x03), In(0x3FB, 0x03), In(0x3F9, 0x00), In(0x3FB, 0x03),
                  Out(0x3FB, 0x83), Out(0x3F8, 12), Out(0x3F9, 0), Out(0x3FB, 0x07), Out(0x3F9, 0x0D)}));
    EXPECT_EQ(getvect(0x0C), &ComInterrupt);
    EXPECT_EQ(comOldVector, before);
    EXPECT_EQ(comIntPort, 0);
    EXPECT_EQ(peer->outputs, 0x03) << "DTR and RTS up";

    t.clear();
    EXPECT_TRUE(ComOpenInt(1, 1, 3)) << "a second open changes nothing";
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(comIntPort, 0);

    ComCloseInt();
    // Interrupts off before the divisor latch opens, then the saved state.
    EXPECT_EQ(t, (Trace{Out(0x3F9, 0x00), In(0x3FD, 0x60), In(0x3FB, 0x07), Out(0x3FB, 0x87), Out(0x3F8, 12),
                        Out(0x3F9, 0), Out(0x3FB, 0x03), Out(0x3F9, 0x00), Out(0x3F9, 0x00)}));
    EXPECT_EQ(getvect(0x0C), before);
    EXPECT_EQ(comIntPort, 0xFF);
    EXPECT_EQ(inportb(0x21) & 0x10, 0) << "the line stays unmasked";
    EXPECT_EQ(inportb(0x3FC), 0x0B) << "DTR, RTS and OUT2 stay set";
    t.clear();
    ComCloseInt();
    EXPECT_TRUE(t.empty());
}

// IRQ3 has vector 8 + 3 = 0x0B and mask bit 0x08, so 0xB8 becomes 0xB0.
TEST_F(ComIntTest, Com2UsesVector0BAndIrq3) {
    PINTHANDLER before = getvect(0x0B);
    ASSERT_TRUE(ComOpenInt(1, 12, 7));
    EXPECT_EQ(getvect(0x0B), &ComInterrupt);
    EXPECT_EQ(inportb(0x21), 0xB8 & 0xF7);
    ComCloseInt();
    EXPECT_EQ(getvect(0x0B), before);
}

TEST_F(ComIntTest, RingOf4096WrapsAtThe4097thByte) {
    static BYTE ring[4096];
    std::fill(std::begin(ring), std::end(ring), 0);
    ComSetHandler(RecordingHandler);
    ComSetRecvBuffer(ring, sizeof ring);
    ASSERT_TRUE(ComOpenInt(0, 1, 7));
    std::vector<uint8_t> bytes;
    // The i / 256 term breaks the pattern's period of 256. Without it byte 4096 would equal byte
    // 0, both 0, and the check of ring[0] could not tell an overwrite; with it they are 16 and 0.
    for (int i = 0; i < 4097; i++) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    peer->send(now(), bytes);
    WORD highest = 0;
    // 8400 half characters are 4200 characters, enough for 4097 bytes, and half steps sample the
    // count between one byte and the next. The 4096th byte sets the count back to 0 and raises
    // COMEV_FULL; the 4097th makes it 1.
    for (int i = 0; i < 8400; i++) {
        advance(ct() / 2);
        highest = std::max(highest, ComGetRecvCount());
    }
    EXPECT_EQ(highest, 4095) << "outside the routine the count never reaches 4096";
    EXPECT_EQ(ComGetRecvCount(), 1);
    EXPECT_EQ(events, std::vector<BYTE>{COMEV_FULL});
    EXPECT_EQ(ring[0], bytes[4096]);
    EXPECT_EQ(ring[4095], bytes[4095]);
    EXPECT_TRUE(std::equal(ring + 1, ring + 4096, bytes.begin() + 1));
    EXPECT_EQ(inportb(0x3FD) & 0x02, 0) << "no overrun";
}

TEST_F(ComIntTest, FirstByteWithNothingArmedIsStoredOnceTheHandlerArms) {
    ComSetHandler(RecordingHandler);
    armOnNoBuffer = true;
    ASSERT_TRUE(ComOpenInt(0, 12, 7));
    Trace& t = trace();
    peer->send(now(), 0x5A);
    advance(0);
    // The handler runs before the data register is read, so the byte is still pending when the
    // routine reads the interrupt identification again. That second 0x04 leads to the store in the
    // new buffer; 0x01 then means nothing is pending, and the entry ends.
    EXPECT_EQ(t, (Trace{In(0x3FA, 0x04), In(0x3FA, 0x04), In(0x3F8, 0x5A), In(0x3FA, 0x01), Out(0x20, 0x20)}));
    EXPECT_EQ(events, std::vector<BYTE>{COMEV_NOBUF});
    EXPECT_EQ(ComGetRecvCount(), 1);
    EXPECT_EQ(armBuffer[0], 0x5A);
}

TEST_F(ComIntTest, FirstByteWithDefaultHandlingStopsTheDriver) {
    struct Case {
        const char* name;
        COMHANDLER handler;
    } cases[] = {{"the default handler", RecordingHandler}, {"no handler installed", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComSetHandler(c.handler);
        // The first case leaves the flag TRUE, so it is cleared for the check below to speak of
        // this case.
        comStopped = FALSE;
        ASSERT_TRUE(ComOpenInt(0, 12, 7));
        Trace& t = trace();
        peer->send(now(), 0x33);
        advance(ct());
        // Stopping writes 0 to interrupt enable and goes straight to the EOI, without asking for
        // another cause.
        EXPECT_EQ(t, (Trace{In(0x3FA, 0x04), Out(0x3F9, 0x00), Out(0x20, 0x20)}));
        EXPECT_TRUE(comStopped);
        EXPECT_EQ(inportb(0x3FD) & 0x01, 0x01) << "the byte stays in the UART";
        pc::machine.setPortTrace(nullptr);
        ComCloseInt();
        // Takes the unread byte out of the UART, or the next case would begin with it still
        // waiting.
        inportb(0x3F8);
    }
}

TEST_F(ComIntTest, ThreeByteSendWithDefaultHandling) {
    static BYTE out[3] = {'a', 'b', 'c'};
    ComSetHandler(RecordingHandler);
    ASSERT_TRUE(ComOpenInt(0, 12, 7));
    ComSetSendBuffer(out, 3);
    Trace& t = trace();
    ComStartSend();
    // Five character times leave room to spare for three bytes.
    for (int i = 0; i < 5; i++) advance(ct());
    EXPECT_EQ(peer->sentBytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(events, std::vector<BYTE>{COMEV_SENT});
    EXPECT_EQ(ComGetSendCount(), 3);
    EXPECT_FALSE(comSendActive);
    EXPECT_EQ(inportb(0x3F9), 0x0D);
    EXPECT_EQ(std::count(t.begin(), t.end(), Out(0x3F9, 0x0F)), 1);
    int thrWrites = 0;
    for (const pc::PortAccess& access : t) thrWrites += access.port == 0x3F8 && access.write;
    // Three bytes in two entries mean that COMEV_SENT and the return to 0x0D belong to the entry
    // that writes 'c'; no further interrupt is needed to notice the end.
    EXPECT_EQ(thrWrites, 3);
    // The first two fill the shift register and THR in one entry; the third
    // waits for the shift register to take the second.
    EXPECT_EQ(eois(t), 2);
}

TEST_F(ComIntTest, ThreInterruptWithNoSendEndsTheEntryAtOnce) {
    ComSetHandler(RecordingHandler);
    ASSERT_TRUE(ComOpenInt(0, 12, 7));
    Trace& t = trace();
    // Enabling the transmitter interrupt while THR is empty raises it at once, within this call.
    // The routine finds no send active, turns the bit off again and raises no event.
    ComSetIntEnable(0, 0x0F);
    EXPECT_EQ(t, (Trace{Out(0x3F9, 0x0F), In(0x3FA, 0x02), Out(0x3F9, 0x0D), Out(0x20, 0x20)}));
    EXPECT_TRUE(events.empty());
}

TEST_F(ComIntTest, LineConditionsEndTheEntryWithOneEoi) {
    struct Case {
        const char* name;
        BYTE value;
        BYTE errors;
        BYTE lsr;
    } cases[] = {
        {"framing error", 0x41, pc::kLineFramingError, 0x69},
        {"parity error", 0x42, pc::kLineParityError, 0x65},
        {"break", 0x00, pc::kLineBreak, 0x71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the case from the initial globals, since one event and a count of 1 are expected
        // each time.
        ResetDriver();
        static BYTE ring[16];
        ComSetHandler(RecordingHandler);
        ComSetRecvBuffer(ring, sizeof ring);
        ASSERT_TRUE(ComOpenInt(0, 12, 7));
        Trace& t = trace();
        peer->send(now(), c.value, c.errors);
        advance(ct());
        // The interrupt output goes down and up again before the EOI, so
        // the byte that came with the error is taken by a second entry
        // (with an edge-triggered 8259 it would otherwise never come).
        EXPECT_EQ(t, (Trace{In(0x3FA, 0x06), In(0x3FD, c.lsr), In(0x3F9, 0x0D), Out(0x3F9, 0x00), Out(0x3F9, 0x0D),
                            Out(0x20, 0x20), In(0x3FA, 0x04), In(0x3F8, c.value), In(0x3FA, 0x01), Out(0x20, 0x20)}));
        EXPECT_EQ(events, std::vector<BYTE>{COMEV_LINE});
        // The byte is stored in spite of its error, and a break leaves its 0x00 in the ring as
        // data.
        EXPECT_EQ(ComGetRecvCount(), 1);
        EXPECT_EQ(ring[0], c.value);
        pc::machine.setPortTrace(nullptr);
        ComCloseInt();
        inportb(0x3F8);
    }
}

TEST_F(ComIntTest, ModemStatusChangeIsReadByTheDefaultHandling) {
    ComSetHandler(RecordingHandler);
    ASSERT_TRUE(ComOpenInt(0, 12, 7));
    Trace& t = trace();
    peer->modem(now(), pc::kModemDcd | pc::kModemDsr);
    advance(0);
    // 0xAA is DCD (0x80) and DSR (0x20) with their change bits 0x08 and 0x02. Reading it clears
    // the cause, so the next identification is 0x01.
    EXPECT_EQ(t, (Trace{In(0x3FA, 0x00), In(0x3FE, 0xAA), In(0x3FA, 0x01), Out(0x20, 0x20)}));
    EXPECT_EQ(events, std::vector<BYTE>{COMEV_MODEM});
}

TEST_F(ComIntTest, StopAndResume) {
    ComSetHandler(RecordingHandler);
    ASSERT_TRUE(ComOpenInt(0, 12, 7));
    Trace& t = trace();
    ComStop();
    EXPECT_TRUE(comStopped);
    ComResume();
    EXPECT_FALSE(comStopped);
    // Stopping and resuming touch interrupt enable alone: the vector, the 8259 mask and the modem
    // lines stay as they were opened.
    EXPECT_EQ(t, (Trace{Out(0x3F9, 0x00), Out(0x3F9, 0x0D)}));
}

}  // namespace
