// The input core every front-end goes through: keys as the keyboard sends
// them and lets them go, screen pixels as mickeys, and the store of a key
// word into the BIOS key buffer.
#include <utility>
#include <vector>

#include "keyboard.h"
#include "machine_input.h"
#include "testmachine.h"

namespace {

using Codes = std::vector<uint8_t>;

class MachineInputTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        outportb(0x21, 0xFF);  // no handler takes IRQ 1: the test reads port 60h itself
    }
    // Every byte the keyboard has sent since the last call, as a program
    // polling port 60h reads them.
    static Codes Sent() {
        Codes out;
        for (;;) {
            pc::machine.advanceTo(pc::machine.now() + 2 * pc::Keyboard::kByteGapNs);
            if (!(inportb(0x64) & 1)) return out;
            out.push_back(inportb(0x60));
        }
    }
    static host::Key Named(const char* name) { return host::FindKey(name).value(); }
    // INT 33h function 0Bh: the mickeys since the last read.
    static std::pair<int, int> Mickeys() {
        CPUREGS regs = {};
        regs.ax = 0x000B;
        CallInterrupt(0x33, &regs);
        return {static_cast<int16_t>(regs.cx), static_cast<int16_t>(regs.dx)};
    }
    static WORD Int16(WORD ax) {
        CPUREGS regs = {};
        regs.ax = ax;
        CallInterrupt(0x16, &regs);
        return regs.ax;
    }

    host::MachineInput input_{pc::machine.keyboard(), pc::machine.mouse()};
};

TEST_F(MachineInputTest, KeysAsTheKeyboardSendsThemAndLetsThemGo) {
    enum Do { Press, Release, ReleaseKeys };
    struct Step {
        Do what;
        const char* key;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Codes sent;
    };
    const Case cases[] = {
        {"a plain key: make, then break", {{Press, "A"}, {Release, "A"}}, {0x1E, 0x9E}},
        {"a grey key behind 0xE0", {{Press, "Up"}, {Release, "Up"}}, {0xE0, 0x48, 0xE0, 0xC8}},
        {"keypad Enter and slash are grey",
         {{Press, "KpEnter"}, {Release, "KpEnter"}, {Press, "KpSlash"}, {Release, "KpSlash"}},
         {0xE0, 0x1C, 0xE0, 0x9C, 0xE0, 0x35, 0xE0, 0xB5}},
        {"right Ctrl is grey, left Ctrl not: two keys",
         {{Press, "RCtrl"}, {Press, "Ctrl"}, {Release, "RCtrl"}, {Release, "Ctrl"}},
         {0xE0, 0x1D, 0x1D, 0xE0, 0x9D, 0x9D}},
        {"an alias name is the same key", {{Press, "Ctrl"}, {Release, "LCtrl"}}, {0x1D, 0x9D}},
        {"a held key repeats its make code", {{Press, "A"}, {Press, "A"}, {Release, "A"}}, {0x1E, 0x1E, 0x9E}},
        // The window and the script player sent the break code here; the page did not.
        {"a key that is not down has no break code", {{Release, "A"}, {Release, "Up"}}, {}},
        // The terminal let go in this order; the window in the order of HID
        // usages (A, Up, Shift), the page in the order pressed.
        {"everything let go, the last pressed first",
         {{Press, "LShift"}, {Press, "A"}, {Press, "Up"}, {ReleaseKeys, nullptr}},
         {0x2A, 0x1E, 0xE0, 0x48, 0xE0, 0xC8, 0x9E, 0xAA}},
        {"a key let go is not let go again", {{Press, "A"}, {Release, "A"}, {ReleaseKeys, nullptr}}, {0x1E, 0x9E}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input_.releaseKeys();
        Sent();
        for (const Step& step : c.steps) {
            if (step.what == Press) input_.press(Named(step.key));
            if (step.what == Release) input_.release(Named(step.key));
            if (step.what == ReleaseKeys) input_.releaseKeys();
        }
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(MachineInputTest, ScreenPixelsAreTwoMickeys) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> motions;  // screen pixels
        std::vector<std::pair<int, int>> mickeys;        // after each
        bool dropBetween = false;
    };
    const Case cases[] = {
        {"one pixel either way", {{1, 1}, {-1, -1}}, {{2, 2}, {-2, -2}}},
        {"many pixels", {{20, 15}}, {{40, 30}}},
        {"half a pixel is one mickey", {{0.5, -0.5}}, {{1, -1}}},
        {"a fraction waits for the next motion", {{0.25, 0.3}, {0.25, 0.3}}, {{0, 0}, {1, 1}}},
        {"and so does a fraction the other way", {{-0.25, 0}, {-0.25, 0}}, {{0, 0}, {-1, 0}}},
        {"a dropped fraction is gone", {{0.25, 0.25}, {0.25, 0.25}}, {{0, 0}, {0, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input_.dropMotion();
        Mickeys();
        for (size_t i = 0; i < c.motions.size(); i++) {
            input_.move(c.motions[i].first, c.motions[i].second);
            if (c.dropBetween) input_.dropMotion();
            EXPECT_EQ(Mickeys(), c.mickeys[i]) << "after motion " << i;
        }
    }
    EXPECT_EQ(host::kMickeysPerPixel, 2);
}

TEST_F(MachineInputTest, APointOfTheScreenIsADriverPosition) {
    struct Case {
        int x, y, driverX, driverY;
    };
    const Case cases[] = {
        {0, 0, 0, 0}, {160, 100, 320, 100}, {319, 199, 638, 199}, {-5, 300, 0, 199}, {400, -1, 638, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        input_.pointAt(c.x, c.y);
        EXPECT_EQ(pc::machine.mouse().pointerX(), c.driverX);
        EXPECT_EQ(pc::machine.mouse().pointerY(), c.driverY);
    }
}

TEST_F(MachineInputTest, ButtonsHeldAreLetGo) {
    auto buttons = [] {
        CPUREGS regs = {};
        regs.ax = 0x0003;
        CallInterrupt(0x33, &regs);
        return regs.bx;
    };
    input_.button(0, true);
    input_.button(2, true);
    EXPECT_EQ(buttons(), 5);
    input_.button(1, false);  // not down: nothing
    EXPECT_EQ(buttons(), 5);
    input_.releaseEverything();
    EXPECT_EQ(buttons(), 0);
}

// The BIOS ring at 0040:001E: head at 001A, tail at 001C, 16 words of
// which 15 hold keys.
TEST_F(MachineInputTest, AKeyWordIsStoredInTheBiosRing) {
    struct Case {
        const char* name;
        uint16_t head;  // the ring empty at this slot
        int words;      // stored one after the other
        int kept;       // of which the ring keeps
        uint16_t endPointer = 0x3E;
    };
    const Case cases[] = {
        {"into an empty ring", 0x1E, 1, 1},
        {"past the end, round to the start", 0x3A, 4, 4},
        {"full at 15: the 16th is lost", 0x1E, 16, 15},
        {"full across the end", 0x30, 17, 15},
        // The terminal's copy wrapped at the end pointer of 0040:0082; INT
        // 16h reads the fixed ring, and then read a stale word at 002E.
        {"a program's end pointer does not move the ring", 0x2C, 3, 3, 0x2E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::machine.reset(config());
        pc::Bios& bios = pc::machine.bios();
        bios.setWord(0x1A, c.head);
        bios.setWord(0x1C, c.head);
        bios.setWord(0x82, c.endPointer);
        for (int i = 0; i < c.words; i++) {
            EXPECT_EQ(pc::machine.keyboard().storeKeyWord(static_cast<uint16_t>(0x1E61 + i)), i < c.kept) << i;
        }
        EXPECT_EQ(pc::machine.keyboard().bufferedKeys(), c.kept);
        for (int i = 0; i < c.kept; i++) {
            ASSERT_NE(Int16(0x1100), 0) << "word " << i << " is there";  // function 10h would wait for it
            EXPECT_EQ(Int16(0x1000), 0x1E61 + i) << "word " << i << " read back";
        }
        EXPECT_EQ(Int16(0x1100), 0) << "nothing more";
    }
}

}  // namespace

// What the host's layout typed with a key: the BIOS stores that character
// for the key's press, while the key's own scan codes still go out.
TEST_F(MachineInputTest, AHostLayoutsCharacterIsWhatTheBiosStoresForItsKey) {
    outportb(0x21, 0xB8);  // the BIOS's IRQ 1 handler takes the bytes
    struct Case {
        const char* name;
        char32_t typed;  // what the host's layout made of the key
        const char* key;
        uint64_t delayNs;  // between the press and the BIOS's look at it
        WORD stored;       // the word INT 16h 00h gives
    } cases[] = {
        {"а on the F key", U'а', "F", 0, 0x21A0},
        {"р, stored as typed on the keypad", U'р', "H", 0, 0x00E0},
        {"ё on the key left of 1", U'ё', "Backquote", 0, 0x29F1},
        {"plain ASCII: the key's own word", U'f', "F", 0, 0x2166},
        {"a word the BIOS did not take in time is forgotten", U'а', "F", pc::Keyboard::kLayoutWordNs * 2, 0x2166},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::machine.reset(config());
        outportb(0x21, 0xB8);
        uint16_t word = host::TypedCharacterWord(c.typed);
        if (c.delayNs) {
            // The word was given, then the press came late: as for a key
            // a program's own handler took.
            pc::machine.keyboard().layoutWord(Named(c.key).code, word);
            pc::machine.advanceTo(pc::machine.now() + c.delayNs);
            input_.press(Named(c.key));
        } else {
            input_.press(Named(c.key), word);
        }
        input_.releaseKeys();
        EXPECT_EQ(Int16(0x0000), c.stored);
    }
}

TEST_F(MachineInputTest, AProgramsOwnHandlerStillSeesTheKeysScanCodes) {
    input_.press(Named("F"), host::TypedCharacterWord(U'а'));
    input_.release(Named("F"));
    EXPECT_EQ(Sent(), (Codes{0x21, 0xA1}));
}
