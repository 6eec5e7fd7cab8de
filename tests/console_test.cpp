// The console: standard output before text mode, the text screen after it.
#include <memory>
#include <string>

#include "dosrt.h"
#include "testmachine.h"

namespace {

// The run time's printf, whatever gtest brought in of <cstdio> before.
int ConsolePrintf(PCSTR text) { return printf("%s", text); }

// Takes zero-based positions and returns the attribute in the high byte and the character in the
// low one: 0x0720 is a space with attribute 7. The bytes are read as unsigned because a negative
// char would spread its sign over the attribute.
uint16_t Cell(int x, int y) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(RealPtr(0xB800, 0));
    int i = (y * 80 + x) * 2;
    return text[i] | (text[i + 1] << 8);
}

// A zero-based screen position, unlike the arguments of gotoxy, which start at 1.
struct Pos {
    int x, y;
    bool operator==(const Pos&) const = default;
};
// Lets gtest print positions in its failure messages. It must stay in the namespace of Pos to be
// found.
std::ostream& operator<<(std::ostream& os, const Pos& p) { return os << "(" << p.x << "," << p.y << ")"; }

// The BIOS data word at 0x50 holds the column in its low byte and the row in its high byte, so
// 0x1800 is column 0, row 24.
Pos CursorPos() {
    uint16_t word = pc::machine.bios().word(0x50);
    return {word & 0xFF, word >> 8};
}

// The count lives outside because the machine owns the front end once it is added. The integer
// must outlive the last bell.
struct BellCounter : pc::FrontEnd {
    int* count;
    explicit BellCounter(int* c) : count(c) {}
    void bell() override { ++*count; }
};

class ConsoleTest : public MachineTest {};

TEST_F(ConsoleTest, BeforeTextModeOutputGoesToStandardOutput) {
    testing::internal::CaptureStdout();
    ConsolePrintf("Нехватает памяти\n"_866);
    putch('a');
    putch(0x1B);  // an escape byte shows as its glyph, never as a control
    putch(0x91);
    putch('\n');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Нехватает памяти\na←С\n");
    // No cell was written: the first is still a space with attribute 7.
    EXPECT_EQ(Cell(0, 0), 0x0720) << "text memory untouched";
}

TEST_F(ConsoleTest, FormattedOutputGoesWhereTheTextGoes) {
    testing::internal::CaptureStdout();
    // The result counts characters of the 866 text: 6 for "frame ", 2 for "12", 2 for ", ", 6 for
    // the word and 1 for the line feed make 17. The UTF-8 that reaches standard output is longer.
    EXPECT_EQ(printf("frame %u, %s\n", 12u, "Привет"_866), 17);
    // puts must not read its text as a format, so %d comes out as it stands, and a line feed is
    // added.
    puts("%d stays"_866);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame 12, Привет\n%d stays\n");
    SetDisplayMode(0);
    printf("%3d|%-3s|", 7, "ab");
    const char expected[] = "  7|ab |";
    for (int i = 0; i < 8; i++) EXPECT_EQ(Cell(i, 0), 0x0700 | static_cast<uint8_t>(expected[i])) << i;
}

TEST_F(ConsoleTest, EveryNonControlByteIsWrittenAsACell) {
    SetDisplayMode(0);
    // 0, tab, escape and form feed are among these: each takes one cell and moves the cursor one
    // column, with none of the effects a terminal would give them.
    const uint8_t shown[] = {'a', 0, 9, 0x1B, 0xB2, 0xFF, 12};
    for (uint8_t ch : shown) putch(ch);
    for (int i = 0; i < int(sizeof shown); i++) EXPECT_EQ(Cell(i, 0), 0x0700 | shown[i]) << i;
    EXPECT_EQ(CursorPos(), (Pos{int(sizeof shown), 0}));
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursor) {
    struct Case {
        const char* name;
        Pos start;
        std::string bytes;
        Pos end;
    };
    const Case cases[] = {
        {"backspace", {5, 3}, "\b", {4, 3}},
        {"backspace at the left edge", {0, 3}, "\b", {0, 3}},
        {"lone line feed keeps the column", {5, 3}, "\n", {5, 4}},
        {"carriage return", {5, 3}, "\r", {0, 3}},
        {"CR LF", {5, 3}, "\r\n", {0, 4}},
        {"right edge goes to the next line", {79, 3}, "x", {0, 4}},
        {"bell does not move", {5, 3}, "\a", {5, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh machine, so no cell, cursor position or attribute carries
        // over from the one before.
        pc::machine.reset();
        SetDisplayMode(0);
        gotoxy(c.start.x + 1, c.start.y + 1);
        for (char ch : c.bytes) putch(ch);
        EXPECT_EQ(CursorPos(), c.end);
        for (int y = 0; y < 25; y++)
            for (int x = 0; x < 80; x++) {
                // The one cell that may change is where the 'x' lands. Everywhere else the screen
                // must stay blank, as the control characters only move the cursor.
                if (c.bytes == "x" && x == 79 && y == 3) continue;
                ASSERT_EQ(Cell(x, y), 0x0720) << x << "," << y;
            }
    }
}

TEST_F(ConsoleTest, WrapAtTheRightEdgeWritesTheNextRow) {
    SetDisplayMode(0);
    // Column 79 counted from 1 is x = 78, so two characters fit and the third wraps.
    gotoxy(79, 1);
    for (char ch : std::string("xyz")) putch(ch);
    EXPECT_EQ(Cell(78, 0), 0x0778);
    EXPECT_EQ(Cell(79, 0), 0x0779);
    EXPECT_EQ(Cell(0, 1), 0x077A);
    EXPECT_EQ(CursorPos(), (Pos{1, 1}));
}

TEST_F(ConsoleTest, BottomScrollsTheWholeScreenTitleBarIncluded) {
    SetDisplayMode(0);
    TextClear(15);
    TextHLine(0, 0, 80, 10, 178);
    TextPutCell(3, 1, 0x0F, 'r');
    // gotoxy counts from 1 and Cell from 0: this is cell (0, 1), on the same row as the 'r' at (3,
    // 1). One scroll brings both to row 0.
    gotoxy(1, 2);
    putch('A');  // takes attribute 15 from the cell under the cursor
    gotoxy(80, 25);
    putch('z');  // last cell of the screen: the screen scrolls
    EXPECT_EQ(Cell(0, 0), 0x0F41) << "row 1 moved to row 0, the title bar is gone";
    EXPECT_EQ(Cell(3, 0), 0x0F72);
    EXPECT_EQ(Cell(79, 23), 0x0F7A);
    // The row that scrolls in is blank but carries attribute 15, not the default 7.
    for (int x = 0; x < 80; x++) EXPECT_EQ(Cell(x, 24), 0x0F20) << x;
    EXPECT_EQ(CursorPos(), (Pos{0, 24}));

    putch('\n');  // a line feed on the bottom row scrolls too
    EXPECT_EQ(Cell(79, 22), 0x0F7A);
    EXPECT_EQ(CursorPos(), (Pos{0, 24}));
}

TEST_F(ConsoleTest, AttributeComesFromTheCellUnderTheCursorWithoutBlink) {
    SetDisplayMode(0);
    gotoxy(3, 4);
    // The same cell that gotoxy(3, 4) selected. Dropping bit 7, the blink bit, turns 0x9E into
    // 0x1E.
    TextPutCell(2, 3, 0x9E, 'q');
    putch('a');
    EXPECT_EQ(Cell(2, 3), 0x1E61);
    TextPutCell(3, 3, 0x4F, 'q');
    putch('b');
    EXPECT_EQ(Cell(3, 3), 0x1E62) << "taken once, at the first output";

    SetDisplayMode(0);  // a new text mode: taken again, from the cleared screen
    putch('c');
    EXPECT_EQ(Cell(0, 0), 0x0763);
}

TEST_F(ConsoleTest, PrintfOnTheScreenEndsLinesWithCrLf) {
    SetDisplayMode(0);
    gotoxy(5, 1);
    // Here the line feed also returns to column 0. With putch('\n') alone the column would be kept
    // and 'c' would land at (6, 1).
    ConsolePrintf("ab\ncd"_866);
    EXPECT_EQ(Cell(4, 0), 0x0761);
    EXPECT_EQ(Cell(5, 0), 0x0762);
    EXPECT_EQ(Cell(0, 1), 0x0763);
    EXPECT_EQ(Cell(1, 1), 0x0764);
    EXPECT_EQ(CursorPos(), (Pos{2, 1}));
}

TEST_F(ConsoleTest, BellGoesToTheFrontEnds) {
    int bells = 0;
    // The machine takes the counter over, while the test keeps reading its own variable through
    // the pointer.
    pc::machine.addFrontEnd(std::make_unique<BellCounter>(&bells));
    SetDisplayMode(0);
    putch(7);
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(Cell(0, 0), 0x0720);
}

TEST_F(ConsoleTest, GotoxyIsOneBasedAndIgnoresPositionsOffTheScreen) {
    SetDisplayMode(0);
    gotoxy(1, 2);
    EXPECT_EQ(CursorPos(), (Pos{0, 1}));
    gotoxy(80, 25);
    EXPECT_EQ(CursorPos(), (Pos{79, 24}));
    // One step past each of the four edges. An ignored call leaves the cursor at (79, 24), rather
    // than clamping just the bad coordinate, which would move it.
    for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
        gotoxy(x, y);
        EXPECT_EQ(CursorPos(), (Pos{79, 24})) << x << "," << y;
    }
}

}  // namespace
