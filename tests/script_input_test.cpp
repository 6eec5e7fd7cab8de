// Scripted keys and mouse reach the machine at the start of their retrace,
// as the program's library sees them.
#include <gtest/gtest.h>

#include "dosrt.h"
#include "script_player.h"
#include "testmachine.h"

namespace {

class ScriptInputTest : public MachineTest {
protected:
    void play(const char* script) {
        std::vector<host::ScriptEvent> events;
        host::ScriptError error;
        ASSERT_TRUE(host::ParseScript(script, events, error)) << error.message;
        pc::machine.addFrontEnd(
            std::make_unique<host::ScriptPlayer>(pc::machine, std::move(events), std::filesystem::path()));
    }
    // Into frame k: retrace k has begun and a millisecond has passed, time
    // for the keyboard controller to pass on a few bytes.
    static void intoFrame(uint64_t k) {
        pc::machine.advanceTo(pc::Vga::retraceStart(k) + 1000000);
        ASSERT_EQ(pc::machine.retracesBegun(), k);
    }
    // The raw bytes the library's keyboard handler has collected since the last call.
    static std::vector<uint8_t> codes() {
        std::vector<uint8_t> out;
        while (libCurKey != libPrevKey) {
            out.push_back(static_cast<uint8_t>(libBufferKeyboard[libCurKey & 15]));
            libCurKey = static_cast<UINT>(libCurKey + 1);
        }
        return out;
    }
};

TEST_F(ScriptInputTest, KeysArriveAsScanCodesAtTheirRetrace) {
    play(
        "frame 2 key-down Up\n"
        "frame 3 key-up Up\n"
        "frame 4 key A\n"
        "frame 6 key-down LShift\nframe 6 key-down Z\n");
    ZarnikKeyboard();
    using Bytes = std::vector<uint8_t>;
    const Bytes expected[] = {
        {},            // 1
        {0xE0, 0x48},  // 2: the grey Up, pressed
        {0xE0, 0xC8},  // 3: released
        {0x1E},        // 4: A pressed by `key` ...
        {0x9E},        // 5: ... and released at the next retrace
        {0x2A, 0x2C},  // 6: in file order
        {},            // 7
    };
    for (uint64_t k = 1; k <= 7; k++) {
        intoFrame(k);
        EXPECT_EQ(codes(), expected[k - 1]) << "frame " << k;
    }
    DosKeyboard();
}

TEST_F(ScriptInputTest, KeyPressReachesTheBiosBuffer) {
    play("frame 3 key Enter\n");
    // INT 16h function 1 looks without letting time pass, as kbhit does.
    auto waiting = [] {
        CPUREGS regs = {};
        regs.ax = 0x0100;
        CallInterrupt(0x16, &regs);
        return regs.ax != 0;
    };
    intoFrame(2);
    EXPECT_FALSE(waiting());
    intoFrame(3);
    EXPECT_TRUE(waiting());
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 0x0D);
}

TEST_F(ScriptInputTest, MouseEventsMoveTheDriver) {
    play(
        "frame 2 mouse-move 16 -32\n"
        "frame 3 mouse-pos 101 50\n"
        "frame 4 mouse-down left\nframe 4 mouse-down right\n"
        "frame 5 mouse-up left\n"
        "frame 6 mouse-up right\nframe 6 mouse-down middle\n");
    ASSERT_TRUE(GetMouseInit());
    SetDisplayMode(1);
    struct Expect {
        INT16 moveX, moveY;
        UINT x, y;
        BYTE right, left;
    };
    const Expect expected[] = {
        {0, 0, 160, 100, 0, 0},    // 1: at the centre after the reset
        {16, -32, 168, 84, 0, 0},  // 2: 16 mickeys are 16 driver pixels across, -32 are 16 rows up
        {0, 0, 50, 50, 0, 0},      // 3: put there; the counters untouched
        {0, 0, 50, 50, 2, 1},      // 4
        {0, 0, 50, 50, 2, 0},      // 5
        {0, 0, 50, 50, 0, 0},      // 6: the middle button is not reported
    };
    for (uint64_t k = 1; k <= 6; k++) {
        SCOPED_TRACE(k);
        intoFrame(k);
        INT16 dx = 99, dy = 99;
        GetMouseMoving(&dx, &dy);
        STMOUSEMAP map;
        GetMouseMap(&map);
        const Expect& e = expected[k - 1];
        EXPECT_EQ(dx, e.moveX);
        EXPECT_EQ(dy, e.moveY);
        EXPECT_EQ(map.PosX, e.x);
        EXPECT_EQ(map.PosY, e.y);
        EXPECT_EQ(map.RightKey, e.right);
        EXPECT_EQ(map.LeftKey, e.left);
    }
}

}  // namespace
