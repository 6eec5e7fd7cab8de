// The mouse functions of the library through the emulated INT 33h driver.
#include <cstring>

#include "testmachine.h"

namespace {

// Moves and clicks the emulated mouse from the hardware side, then compares what the library's
// mouse functions, raw INT 33h calls and the machine's own pointer state say about it. Mouse33
// loads the registers, makes the call and returns them as the call left them, so a register the
// driver does not answer in still holds its input; the tests without a driver rest on that. The
// tests share the global machine, and the expected positions start from the driver's reset state,
// a hidden pointer at 320,100.
CPUREGS Mouse33(WORD function, WORD bx = 0, WORD cx = 0, WORD dx = 0) {
    CPUREGS regs = {};
    regs.ax = function;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    CallInterrupt(0x33, &regs);
    return regs;
}

class MouseTest : public MachineTest {
protected:
    pc::Mouse& mouse() { return pc::machine.mouse(); }
};

TEST_F(MouseTest, ResetAnswersAndLeavesThePointerHiddenCentredAndStill) {
    mouse().setPosition(5, 7);
    // Together with the position and the show call, this moves the state off its defaults, so the
    // checks below see what the reset itself restored.
    mouse().move(30, 30);
    Mouse33(0x0001);
    CPUREGS reset = Mouse33(0x0000);
    EXPECT_EQ(reset.ax, 0xFFFF);
    EXPECT_EQ(reset.bx, 3) << "a three-button mouse";
    EXPECT_FALSE(mouse().pointerVisible());
    CPUREGS position = Mouse33(0x0003);
    EXPECT_EQ(position.cx, 320);
    EXPECT_EQ(position.dx, 100);
    CPUREGS motion = Mouse33(0x000B);
    EXPECT_EQ(motion.cx, 0);
    EXPECT_EQ(motion.dx, 0);
    EXPECT_EQ(mouse().hotSpotX(), 0);
    EXPECT_NE(mouse().pointerMasks()[0], 0) << "the default arrow's screen mask";
    EXPECT_EQ(GetMouseInit(), 1);
}

TEST_F(MouseTest, StartsAsAfterItsReset) {
    EXPECT_EQ(mouse().pointerX(), 320);
    EXPECT_EQ(mouse().pointerY(), 100);
    EXPECT_FALSE(mouse().pointerVisible());
    // Starting at 1, so that a call that wrote nothing would fail the checks for 0.
    INT16 dx = 1, dy = 1;
    GetMouseMoving(&dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
}

TEST_F(MouseTest, ButtonsGiveRightTwoAndLeftOneMiddleNothing) {
    struct Case {
        bool left, right, middle;
        BYTE rightKey, leftKey;
    };
    const Case cases[] = {
        {false, false, false, 0, 0}, {true, false, false, 0, 1}, {false, true, false, 2, 0},
        {true, true, false, 2, 1},   {false, false, true, 0, 0}, {true, true, true, 2, 1},
    };
    for (const Case& c : cases) {
        mouse().setButton(0, c.left);
        mouse().setButton(1, c.right);
        mouse().setButton(2, c.middle);
        STMOUSEMAP map = {};
        GetMouseMap(&map);
        EXPECT_EQ(map.RightKey, c.rightKey) << c.left << c.right << c.middle;
        EXPECT_EQ(map.LeftKey, c.leftKey) << c.left << c.right << c.middle;
        // The raw button word has one bit per button, middle included: all three down give 7,
        // where the library's map gives only 2 and 1.
        EXPECT_EQ(Mouse33(0x0003).bx, (c.left ? 1 : 0) | (c.right ? 2 : 0) | (c.middle ? 4 : 0));
    }
}

TEST_F(MouseTest, PositionIsScaledByTheDisplayMode) {
    struct Case {
        BYTE mode;
        int x, y;
        UINT posX, posY;
    };
    // Mode 1 halves x (639 gives 319), mode 0 divides both by 8 into text cells (639,199 gives
    // 79,24), and modes 2 and 7 pass the position through.
    const Case cases[] = {
        {1, 639, 199, 319, 199}, {1, 1, 37, 0, 37},       {1, 320, 100, 160, 100}, {0, 639, 199, 79, 24},
        {0, 7, 8, 0, 1},         {2, 639, 199, 639, 199}, {7, 3, 5, 3, 5},
    };
    for (const Case& c : cases) {
        // Only the library's variable is set; the driver's position stays in its own 640 x 200
        // range in every mode.
        libDisplayMode = c.mode;
        mouse().setPosition(c.x, c.y);
        STMOUSEMAP map = {};
        GetMouseMap(&map);
        EXPECT_EQ(map.PosX, c.posX) << "mode " << int(c.mode) << " x " << c.x;
        EXPECT_EQ(map.PosY, c.posY) << "mode " << int(c.mode) << " y " << c.y;
    }
}

// Placing the pointer is not motion: the counters still hold the 3,4 of the one move, however far
// the two placements jump.
TEST_F(MouseTest, SetPositionClampsAndLeavesTheCounters) {
    mouse().move(3, 4);
    mouse().setPosition(-5, 900);
    EXPECT_EQ(mouse().pointerX(), 0);
    EXPECT_EQ(mouse().pointerY(), 199);
    mouse().setPosition(700, -1);
    EXPECT_EQ(mouse().pointerX(), 639);
    EXPECT_EQ(mouse().pointerY(), 0);
    INT16 dx, dy;
    GetMouseMoving(&dx, &dy);
    EXPECT_EQ(dx, 3);
    EXPECT_EQ(dy, 4);
}

TEST_F(MouseTest, HotSpotsUpToSixteenReachTheDriver) {
    WORD mask[32];
    for (int i = 0; i < 32; i++) mask[i] = (WORD)(0x1111 * (i % 15));
    struct Case {
        UINT hotX, hotY;
        bool called;
    };
    // 0xFFFF would be -1 to the driver, which accepts negative hot spots, as the next test shows;
    // the library refuses it as larger than 16.
    const Case cases[] = {{17, 0, false}, {0, 0xFFFF, false}, {16, 16, true}, {0, 17, false}, {3, 0, true}};
    int expectX = 0, expectY = 0;
    for (const Case& c : cases) {
        // Without this reset the refused 0,17 would still find the hot spot 16,16 and the mask of
        // the case before it.
        Mouse33(0x0000);  // the default arrow back
        SetMouseCursor(c.hotX, c.hotY, mask);
        if (c.called) expectX = c.hotX, expectY = c.hotY;
        else expectX = expectY = 0;
        EXPECT_EQ(mouse().hotSpotX(), expectX) << c.hotX << "," << c.hotY;
        EXPECT_EQ(mouse().hotSpotY(), expectY) << c.hotX << "," << c.hotY;
        EXPECT_EQ(std::memcmp(mouse().pointerMasks(), mask, sizeof mask) == 0, c.called) << c.hotX << "," << c.hotY;
    }
}

// Goes to the driver directly, since SetMouseCursor does not let such values through. The
// registers are read as signed 16-bit numbers: 0xFFFE is -2 and 0xFFFF is -1.
TEST_F(MouseTest, DriverTakesNegativeHotSpots) {
    WORD mask[32] = {};
    CPUREGS regs = {};
    regs.ax = 0x0009;
    regs.bx = 0xFFFE;
    regs.cx = 0xFFFF;
    regs.esdx = mask;
    CallInterrupt(0x33, &regs);
    EXPECT_EQ(mouse().hotSpotX(), -2);
    EXPECT_EQ(mouse().hotSpotY(), -1);
}

// Motions add up with their signs until read: 12 - 2 = 10 across, -4 + 30 = 26 down.
TEST_F(MouseTest, MotionCountersAreReadAndCleared) {
    mouse().move(12, -4);
    mouse().move(-2, 30);
    INT16 dx, dy;
    GetMouseMoving(&dx, &dy);
    EXPECT_EQ(dx, 10);
    EXPECT_EQ(dy, 26);
    GetMouseMoving(&dx, &dy);
    EXPECT_EQ(dx, 0) << "no motion since the last read";
    EXPECT_EQ(dy, 0);
}

TEST_F(MouseTest, MotionMovesThePointerByTheDefaultRatios) {
    // From 320,100: 12 mickeys across are 12 pixels, giving 332; -4 down are -2 pixels, giving 98.
    mouse().move(12, -4);  // 8 mickeys per 8 pixels across, 16 per 8 down
    EXPECT_EQ(mouse().pointerX(), 332);
    EXPECT_EQ(mouse().pointerY(), 98);
    mouse().move(0, 1);
    EXPECT_EQ(mouse().pointerY(), 98) << "half a pixel is kept";
    mouse().move(0, 1);
    EXPECT_EQ(mouse().pointerY(), 99);
    mouse().move(0, -1);
    mouse().move(0, -1);
    EXPECT_EQ(mouse().pointerY(), 98);
    // Far past the left and bottom edges. If the excess were kept, the single mickey back below
    // would leave x at 0 instead of moving it to 1.
    mouse().move(-5000, 5000);
    EXPECT_EQ(mouse().pointerX(), 0);
    EXPECT_EQ(mouse().pointerY(), 199);
    mouse().move(1, -1);
    EXPECT_EQ(mouse().pointerX(), 1) << "clamping throws the motion beyond the edge away";
}

// The driver keeps a count and shows the pointer only at 0. The steps take it through 0, 0, -1,
// -2, -1, 0, so after two hides the first show is not enough.
TEST_F(MouseTest, ShowAndHideCountAsTheDriverDoes) {
    struct Step {
        WORD function;
        bool visible;
    };
    const Step steps[] = {
        {0x0001, true},  {0x0001, true},  {0x0002, false},  // show never counts above 0
        {0x0002, false}, {0x0001, false}, {0x0001, true},
    };
    for (const Step& s : steps) {
        if (s.function == 0x0001) MouseCursorOn();
        else MouseCursorOff();
        // The pointer difference is the index of the step, to name it when it fails.
        EXPECT_EQ(mouse().pointerVisible(), s.visible) << &s - steps;
    }
}

// The same fixture on a default machine whose mouse driver is switched off.
class NoMouseTest : public MouseTest {
    pc::Config config() const override {
        pc::Config config;
        config.mouseDriver = false;
        return config;
    }
};

TEST_F(NoMouseTest, NothingAnswers) {
    EXPECT_EQ(GetMouseInit(), 0);
    // AX goes in as the function number 0 and comes back 0, which a caller reads as no mouse.
    EXPECT_EQ(Mouse33(0x0000, 7).ax, 0);
    mouse().setButton(0, true);
    mouse().move(40, 40);
    // Distinct nonzero inputs, so that a register cleared or filled by the call would show; the
    // button and motion above must not appear in them.
    CPUREGS position = Mouse33(0x0003, 0x1234, 0x5678, 0x9ABC);
    EXPECT_EQ(position.bx, 0x1234);
    EXPECT_EQ(position.cx, 0x5678);
    EXPECT_EQ(position.dx, 0x9ABC);
    CPUREGS motion = Mouse33(0x000B, 0, 0x1111, 0x2222);
    EXPECT_EQ(motion.cx, 0x1111);
    MouseCursorOn();
    EXPECT_FALSE(mouse().pointerVisible());
}

}  // namespace
