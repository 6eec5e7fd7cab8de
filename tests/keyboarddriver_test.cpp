// The library's keyboard driver on the real path: scan codes into the
// keyboard controller, IRQ 1 through the 8259 to the installed handler.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "dosrt.h"
#include "testmachine.h"

namespace {

// What one GetKey gave: its result and the character.
struct Got {
    // In these tests result is 1 for a press and 2 for a release; 0 means nothing was waiting and
    // never gets into a Got.
    BYTE result, ch;
    bool operator==(const Got&) const = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages: 'a' pressed prints as
// 1/0x61. The int casts keep the bytes from printing as characters.
void PrintTo(const Got& got, std::ostream* os) { *os << int(got.result) << "/0x" << std::hex << int(got.ch); }

class KeyboardDriverTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // libPrevKey counts the codes stored and libCurKey follows it on the reading side, so
        // making them equal empties the ring. It comes before the install, so each test starts
        // with nothing waiting.
        libCurKey = libPrevKey;  // the counters live on from test to test, as in a program
        ZarnikKeyboard();
    }
    void TearDown() override {
        // The BIOS handler goes back while the machine is still up. Tests that have already
        // removed the driver may pass here again, since a second removal changes nothing.
        DosKeyboard();
        MachineTest::TearDown();
    }
    // Sends the codes and lets the keyboard deliver all it has queued.
    static void Type(std::initializer_list<uint8_t> codes) {
        // The codes are all queued at the present moment; they reach the handler only as time
        // advances below. An empty list therefore just lets time run for codes queued by the
        // caller.
        for (uint8_t code : codes) pc::machine.keyboard().scanCode(code);
        pc::Entry entry;
        // The keyboard spaces its bytes kByteGapNs apart, so 100 gaps leave ample room for the
        // longest list here, 17 codes.
        pc::machine.advanceTo(pc::machine.now() + 100 * pc::Keyboard::kByteGapNs);
    }
    static std::vector<Got> DrainKeys() {
        std::vector<Got> got;
        BYTE ch = 0x55;
        for (BYTE result; (result = GetKey(&ch)) != 0;) got.push_back({result, ch});
        return got;
    }
    // 0xEE is neither of the states GetMapKey stores, 0 and 1, so a slot that still holds it was
    // not written.
    static STKEYMAP UntouchedMap() {
        STKEYMAP map;
        std::memset(&map, 0xEE, sizeof map);
        return map;
    }
};

TEST_F(KeyboardDriverTest, TableGivesTheValuesOfItsKeys) {
    // Pairs of a scan code, used as the index into libTabChar, and the value expected there; 0
    // stands for a key without a value.
    struct Entry {
        uint8_t scan, value;
    };
    const Entry entries[] = {
        {0x00, 0},    {0x01, 0x1B}, {0x02, '1'},  {0x0D, '='},  {0x0E, 0x7F}, {0x0F, 0x09}, {0x10, 'q'},  {0x1B, ']'},
        {0x1C, 0x0D}, {0x1D, 0x9D}, {0x1E, 'a'},  {0x28, '\''}, {0x29, 0x60}, {0x2A, 0xFE}, {0x2B, '\\'}, {0x2C, 'z'},
        {0x35, '/'},  {0x36, 0xB6}, {0x37, 0xE0}, {0x38, 0xB8}, {0x39, ' '},  {0x3A, 0},    {0x3B, 0xBB}, {0x44, 0xC4},
        {0x45, 0},    {0x46, 0},    {0x47, 0xC7}, {0x48, 0xAD}, {0x49, 0xC9}, {0x4A, '-'},  {0x4B, 0xAC}, {0x4C, '5'},
        {0x4D, 0xAE}, {0x4E, '+'},  {0x4F, 0xEF}, {0x50, 0xAF}, {0x51, 0xD1}, {0x52, 0xD2}, {0x53, 0xD3}, {0x54, 0},
        {0x56, 0},    {0x57, 0xD7}, {0x58, 0xD8}, {0x59, 0},    {0x60, 0},    {0x61, 0},    {0x7F, 0},
    };
    for (const Entry& e : entries) EXPECT_EQ(libTabChar[e.scan], e.value) << std::hex << int(e.scan);
    // Neighbouring keys have consecutive codes, so a whole row compares as one string: 0x10 to
    // 0x1B are the twelve from q to ].
    EXPECT_EQ(std::memcmp(libTabChar + 0x10, "qwertyuiop[]", 12), 0);
    EXPECT_EQ(std::memcmp(libTabChar + 0x1E, "asdfghjkl;'", 11), 0);
    EXPECT_EQ(std::memcmp(libTabChar + 0x2C, "zxcvbnm,./", 10), 0);
    EXPECT_EQ(std::memcmp(libTabChar + 0x02, "1234567890-=", 12), 0);
}

TEST_F(KeyboardDriverTest, HandlerStoresTheRawByteSignExtendedAndSendsOneEoi) {
    UINT before = libPrevKey;
    // Setting bit 0 of the 8259's mask holds off IRQ 0. This is done before trace() so that these
    // two port accesses stay out of the expected list as well.
    outportb(0x21, inportb(0x21) | 0x01);  // the timer's ticks are no part of this trace
    auto& accesses = trace();
    Type({0x9C});
    // The order counts too: the code is read from port 0x60 first, then the end of interrupt goes
    // to the 8259.
    EXPECT_EQ(accesses, (std::vector<pc::PortAccess>{In(0x60, 0x9C), Out(0x20, 0x20)}));
    EXPECT_EQ(libPrevKey, (UINT)(before + 1));
    // The counter runs on freely and its low four bits pick one of 16 slots. 0x9C is Enter's 0x1C
    // with the release bit 7 set, so sign extension fills the high byte with 0xFF.
    EXPECT_EQ((WORD)libBufferKeyboard[before & 15], 0xFF9C);
    // No interrupt is left in service; a bit still set for IRQ 1 would hold back the next key.
    EXPECT_EQ(pc::machine.pic().isr(), 0);
}

TEST_F(KeyboardDriverTest, EmptyRingGivesNothing) {
    BYTE ch = 0x55;
    EXPECT_EQ(GetKey(&ch), 0);
    EXPECT_EQ(ch, 0x55);
    STKEYMAP map = UntouchedMap(), expected = UntouchedMap();
    GetMapKey(&map);
    EXPECT_EQ(std::memcmp(&map, &expected, sizeof map), 0);
}

TEST_F(KeyboardDriverTest, GetKeyTranslatesEachCodeWithItsDirection) {
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
        std::vector<Got> keys;
    };
    // Bit 7 tells a release from a press, and the other seven bits index the table. The prefix
    // 0xE0 is not treated specially: it reads as the release of 0x60, whose value is 0, hence {2,
    // 0}.
    const Case cases[] = {
        {"A pressed and released", {0x1E, 0x9E}, {{1, 'a'}, {2, 'a'}}},
        {"keypad Up", {0x48}, {{1, 0xAD}}},
        {"grey Up: its prefix first", {0xE0, 0x48}, {{2, 0}, {1, 0xAD}}},
        {"a held key repeats", {0x1E, 0x1E, 0x1E, 0x9E}, {{1, 'a'}, {1, 'a'}, {1, 'a'}, {2, 'a'}}},
        {"left Shift", {0x2A}, {{1, 0xFE}}},
        {"Caps Lock has no value", {0x3A, 0xBA}, {{1, 0}, {2, 0}}},
    };
    for (const Case& c : cases) {
        for (uint8_t code : c.codes) pc::machine.keyboard().scanCode(code);
        Type({});
        EXPECT_EQ(DrainKeys(), c.keys) << c.name;
    }
}

TEST_F(KeyboardDriverTest, GetMapKeyKeepsTheLastStateOfEachGameKey) {
    struct Case {
        const char* name;
        std::vector<uint8_t> codes;
        std::vector<int> slots;  // the twelve slots after one GetMapKey; -1: untouched
    };
    const int U = -1;
    // Later codes overwrite earlier ones: 0x48, 0x39, 0xC8 leave Up at 0 and Space at 1. Grey keys
    // share the slots of their unprefixed codes, and A (0x1E) in "the rest" has none.
    const Case cases[] = {
        {"Up and Space held, Up released", {0x48, 0x39, 0xC8}, {0, U, U, U, U, 1, U, U, U, U, U, U}},
        {"a held key repeating", {0x50, 0x50, 0x50}, {U, 1, U, U, U, U, U, U, U, U, U, U}},
        {"left Shift has no slot", {0x2A}, {U, U, U, U, U, U, U, U, U, U, U, U}},
        {"grey Left, right Ctrl and Alt", {0xE0, 0x4B, 0xE0, 0x1D, 0xE0, 0x38}, {U, U, 1, U, U, U, U, 1, 1, U, U, U}},
        {"the rest", {0x4D, 0x1C, 0x0F, 0x36, 0x01, 0x3B, 0x1E}, {U, U, U, 1, 1, U, 1, U, U, 1, 1, 1}},
        {"released", {0xCD, 0x9C, 0x8F, 0xB6, 0x81, 0xBB}, {U, U, U, 0, 0, U, 0, U, U, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        for (uint8_t code : c.codes) pc::machine.keyboard().scanCode(code);
        Type({});
        STKEYMAP map = UntouchedMap();
        GetMapKey(&map);
        // The map is read as twelve single bytes, so the expected lists depend on the order of
        // STKEYMAP's members.
        const BYTE* slots = (const BYTE*)&map;
        for (int i = 0; i < 12; i++) EXPECT_EQ(slots[i], c.slots[i] < 0 ? 0xEE : c.slots[i]) << c.name << " slot " << i;
        BYTE ch;
        // GetMapKey empties the ring, codes without a slot included, which also gives the next
        // case a clean start.
        EXPECT_EQ(GetKey(&ch), 0) << c.name << ": all taken";
    }
}

TEST_F(KeyboardDriverTest, SeventeenCodesWithoutAReadLoseTheFirst) {
    for (uint8_t scan = 0x02; scan <= 0x12; scan++) pc::machine.keyboard().scanCode(scan);  // 1..0 - = BS Tab q w e
    Type({});
    std::vector<Got> got = DrainKeys();
    // The counters are 17 apart, so 17 keys come out of 16 slots: the first and last reads hit the
    // same slot, which now holds 'e', and '1' is lost.
    ASSERT_EQ(got.size(), 17u);
    EXPECT_EQ(got.front(), (Got{1, 'e'})) << "the 17th sits in the first's slot";
    EXPECT_EQ(got[1], (Got{1, '2'}));
    EXPECT_EQ(got[15], (Got{1, 'w'}));
    EXPECT_EQ(got.back(), (Got{1, 'e'}));
}

TEST_F(KeyboardDriverTest, InstallsOnceAndRestoresTheFirstHandler) {
    DosKeyboard();
    PINTHANDLER bios = getvect(9);
    DosKeyboard();
    EXPECT_EQ(getvect(9), bios) << "not installed: nothing to give back";
    ZarnikKeyboard();
    // The second install must not save the driver's own handler as the old one, or the removal
    // below would put the driver back instead of the BIOS handler.
    ZarnikKeyboard();
    EXPECT_EQ(libKeyboard, 1);
    EXPECT_EQ(getvect(9), libKeyboardInterrupt);
    EXPECT_EQ(libFunKbOldInter, bios);
    DosKeyboard();
    EXPECT_EQ(libKeyboard, 0);
    EXPECT_EQ(getvect(9), bios);
}

TEST_F(KeyboardDriverTest, BiosSeesNoKeysWhileInstalled) {
    Type({0x1E, 0x9E});
    EXPECT_FALSE(kbhit());
    // The codes the BIOS did not see are all in the driver's ring.
    EXPECT_EQ(DrainKeys(), (std::vector<Got>{{1, 'a'}, {2, 'a'}}));
    DosKeyboard();
    Type({0x30, 0xB0});
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'b');
    BYTE ch;
    EXPECT_EQ(GetKey(&ch), 0) << "the ring got nothing";
}

TEST_F(KeyboardDriverTest, ReadersDrainTheRingWhenNotInstalled) {
    Type({0x1E});
    // Removing the driver leaves the ring and its counters alone, so a key stored earlier can
    // still be read.
    DosKeyboard();
    STKEYMAP map = UntouchedMap();
    BYTE ch;
    EXPECT_EQ(GetKey(&ch), 1);
    EXPECT_EQ(ch, 'a');
    GetMapKey(&map);
    EXPECT_EQ(map.UpKey, 0xEE);
}

}  // namespace
