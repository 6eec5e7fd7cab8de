// The keyboard controller, the BIOS's keyboard handler and key buffer, and
// the run time's kbhit and getch on top of them, fed with scan codes.
#include <initializer_list>
#include <vector>

#include "dosrt.h"
#include "testmachine.h"

namespace {

// Scan codes go into the emulated keyboard of the shared pc::machine, and the tests look at what
// comes out at three levels: the controller's ports 60h and 64h, the BIOS ring read through INT
// 16h or straight from its data area, and kbhit and getch. Type hands codes to the keyboard but
// does not move the clock, so a test with more than one code calls Settle before it expects the
// rest to have arrived. A code with bit 7 set is the release of the key without it, and E0h is a
// prefix.
class BiosKeyboardTest : public MachineTest {
protected:
    static void Type(std::initializer_list<uint8_t> codes) {
        for (uint8_t code : codes) pc::machine.keyboard().scanCode(code);
    }
    // Lets the keyboard send everything queued and the BIOS take it.
    static void Settle() {
        pc::Entry entry;
        // The clock moves by 200 byte gaps, well over the longest input in these tests, the 32
        // codes of sixteen keys pressed and released.
        pc::machine.advanceTo(pc::machine.now() + 200 * pc::Keyboard::kByteGapNs);
    }
    // The function number goes in as the high byte of AX, and AX is all that comes back. The flags
    // are dropped, so a test recognises an empty buffer by AX being 0.
    static WORD Int16(WORD ax) {
        CPUREGS regs = {};
        regs.ax = ax;
        CallInterrupt(0x16, &regs);
        return regs.ax;
    }
};

TEST_F(BiosKeyboardTest, ControllerHoldsOneByteAndRaisesIrq1WhileFull) {
    // With every line masked the BIOS handler does not run, so the bytes stay in the controller
    // until the test reads port 60h itself.
    outportb(0x21, 0xFF);  // nobody takes IRQ 1
    EXPECT_EQ(inportb(0x64) & 1, 0);
    Type({0x1E, 0x9E});
    EXPECT_EQ(inportb(0x64) & 1, 1);
    EXPECT_TRUE(pc::machine.pic().line(1));
    // Reading the byte empties the controller and drops IRQ 1. The queued 9Eh needs machine time
    // to follow, which passes in Settle.
    EXPECT_EQ(inportb(0x60), 0x1E);
    EXPECT_EQ(inportb(0x64) & 1, 0) << "the next byte comes a moment later";
    EXPECT_FALSE(pc::machine.pic().line(1));
    Settle();
    EXPECT_EQ(inportb(0x64) & 1, 1);
    EXPECT_TRUE(pc::machine.pic().line(1));
    EXPECT_EQ(inportb(0x60), 0x9E);
    Settle();
    EXPECT_EQ(inportb(0x64) & 1, 0);
    EXPECT_EQ(pc::machine.keyboard().bufferedKeys(), 0);
}

TEST_F(BiosKeyboardTest, HandlerReadsThePortOnceAndSendsEoi) {
    outportb(0x21, inportb(0x21) | 0x01);  // the timer's ticks are no part of this trace
    // A reference, so the accesses made later during Settle show up in it.
    auto& accesses = trace();
    Type({0x1E});
    Settle();
    EXPECT_EQ(accesses, (std::vector<pc::PortAccess>{In(0x60, 0x1E), Out(0x20, 0x20)}));
    EXPECT_EQ(pc::machine.keyboard().bufferedKeys(), 1);
    // A ring entry has the scan code in its high byte and the character in its low byte: 1Eh and
    // 'a' (61h) give 1E61h.
    EXPECT_EQ(pc::machine.bios().word(0x1E), 0x1E61) << "the first word of the ring at 0040:001E";
    EXPECT_EQ(pc::machine.bios().word(0x1A), 0x1E);
    // The word at 1Ah is the head and stays at the first slot. The one at 1Ch is the tail, which
    // one key moves on by two bytes, from 1Eh to 20h.
    EXPECT_EQ(pc::machine.bios().word(0x1C), 0x20);
}

TEST_F(BiosKeyboardTest, GetchGivesTheCharactersOfKeys) {
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
        // What getch returns call by call: one value for a key with a character, or 0 and then a
        // second code, as with F1, which gives 0 and 3Bh.
        std::vector<int> bytes;
    };
    const Case cases[] = {
        {"a", {0x1E, 0x9E}, {'a'}},
        {"Shift+a", {0x2A, 0x1E, 0x9E, 0xAA}, {'A'}},
        {"right Shift+1", {0x36, 0x02, 0x82, 0xB6}, {'!'}},
        {"a after Shift released", {0x2A, 0xAA, 0x1E, 0x9E}, {'a'}},
        {"Enter", {0x1C, 0x9C}, {13}},
        {"Esc", {0x01, 0x81}, {27}},
        {"Backspace", {0x0E, 0x8E}, {8}},
        {"Tab", {0x0F, 0x8F}, {9}},
        {"Space", {0x39, 0xB9}, {' '}},
        {"Ctrl+C", {0x1D, 0x2E, 0xAE, 0x9D}, {3}},
        {"Ctrl+A", {0x1D, 0x1E, 0x9E, 0x9D}, {1}},
        {"Ctrl+Z", {0x1D, 0x2C, 0xAC, 0x9D}, {26}},
        {"right Ctrl+C", {0xE0, 0x1D, 0x2E, 0xAE, 0xE0, 0x9D}, {3}},
        {"c after right Ctrl released", {0xE0, 0x1D, 0xE0, 0x9D, 0x2E, 0xAE}, {'c'}},
        {"keypad Up", {0x48, 0xC8}, {0, 0x48}},
        {"grey Up", {0xE0, 0x48, 0xE0, 0xC8}, {0, 0x48}},
        {"grey Up with the keyboard's own Shift codes", {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA}, {0, 0x48}},
        {"grey Right", {0xE0, 0x4D, 0xE0, 0xCD}, {0, 0x4D}},
        {"keypad Enter", {0xE0, 0x1C, 0xE0, 0x9C}, {13}},
        {"F1", {0x3B, 0xBB}, {0, 0x3B}},
        {"Shift+F1", {0x2A, 0x3B, 0xBB, 0xAA}, {0, 0x54}},
        {"F12", {0x58, 0xD8}, {0, 0x86}},
        {"Alt+X", {0x38, 0x2D, 0xAD, 0xB8}, {0, 0x2D}},
        {"Shift+keypad 8", {0x2A, 0x48, 0xC8, 0xAA}, {'8'}},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh machine, or a Shift state or unread key from one case would
        // change the next.
        pc::machine.reset();
        for (uint8_t code : c.codes) pc::machine.keyboard().scanCode(code);
        Settle();
        std::vector<int> got;
        // The loop reads as many bytes as the case lists, and the kbhit after it catches a surplus
        // one.
        for (size_t i = 0; i < c.bytes.size(); i++) {
            EXPECT_TRUE(kbhit()) << c.name << " byte " << i;
            got.push_back(getch());
        }
        EXPECT_EQ(got, c.bytes) << c.name;
        EXPECT_FALSE(kbhit()) << c.name << ": nothing left";
    }
}

TEST_F(BiosKeyboardTest, GetchWaitsForAKey) {
    // No key is there when getch is called. It arrives 50 ms later in machine time, so getch has
    // to let the clock run by itself.
    pc::machine.schedule(pc::machine.now() + 50000000, [] { pc::machine.keyboard().scanCode(0x1E); });
    EXPECT_EQ(getch(), 'a');
    EXPECT_GE(pc::machine.now(), 50000000u);
}

TEST_F(BiosKeyboardTest, KbhitStaysTrueWhileTheSecondByteWaits) {
    // Grey Down is followed by a plain 'a', which shows that the kept second byte 50h comes out
    // ahead of the next key in the ring.
    Type({0xE0, 0x50, 0xE0, 0xD0, 0x1E, 0x9E});
    Settle();
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 0);
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 0x50);
    EXPECT_EQ(getch(), 'a');
    EXPECT_FALSE(kbhit());
}

// The run time keeps the second byte; a new machine starts without it.
TEST_F(BiosKeyboardTest, AResetForgetsTheSecondByteOfAnExtendedKey) {
    Type({0x3B, 0xBB});  // F1
    Settle();
    EXPECT_EQ(getch(), 0);
    pc::machine.reset();
    EXPECT_FALSE(kbhit()) << "the pending 3Bh went with the machine";
    Type({0x1E, 0x9E});
    Settle();
    EXPECT_EQ(getch(), 'a');
}

// Functions 00h and 01h show the grey keys as their older counterparts, 4800h and 1C0Dh, where 10h
// and 11h give the E0h marks. Looking with 01h or 11h leaves the key, so the read with 10h is what
// brings the keypad Enter forward.
TEST_F(BiosKeyboardTest, Int16FunctionsShowGreyKeysTheirOwnWay) {
    Type({0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x1C, 0xE0, 0x9C});
    Settle();
    EXPECT_EQ(Int16(0x0100), 0x4800) << "look, leave in place";
    EXPECT_EQ(Int16(0x1100), 0x48E0);
    EXPECT_EQ(Int16(0x1000), 0x48E0);
    EXPECT_EQ(Int16(0x0100), 0x1C0D);
    EXPECT_EQ(Int16(0x1000), 0xE00D);
    EXPECT_EQ(Int16(0x0100), 0) << "empty";
}

// The ring has sixteen words, but one stays free so that equal head and tail can mean empty. The
// sixteenth key is therefore dropped.
TEST_F(BiosKeyboardTest, BufferHoldsFifteenKeys) {
    for (int i = 0; i < 16; i++) Type({0x1E, 0x9E});
    Settle();
    EXPECT_EQ(pc::machine.keyboard().bufferedKeys(), 15);
    for (int i = 0; i < 15; i++) EXPECT_EQ(getch(), 'a');
    EXPECT_FALSE(kbhit());
}

}  // namespace
