// The text screen functions: which cells each one writes, and nothing else.
#include <map>
#include <utility>
#include <vector>

#include "cp866.h"
#include "testmachine.h"

namespace {

constexpr int kCells = 8192;
// Both bytes are 0x5A, so a byte-wise fill produces this value in each cell. An expected cell must
// not equal it, or a write that never happened would pass.
constexpr uint16_t kSentinel = 0x5A5A;

// The low byte of a cell is the character and the high byte the attribute, so attribute 7 with 'A'
// reads back as 0x0741.
uint16_t CellAt(int index) {
    const unsigned char* text = reinterpret_cast<const unsigned char*>(RealPtr(0xB800, 0));
    return text[index * 2] | (text[index * 2 + 1] << 8);
}

// Nothing is range-checked: row 25 gives 2000, the first cell after an 80x25 page, and the cases
// below rely on that.
int Index(int x, int y) { return y * 80 + x; }

class TextTest : public MachineTest {
protected:
    // The base setup runs first, and the fill then overwrites the text memory. The table-driven
    // tests call this again before each case, so it must restore every cell by itself.
    void SetUp() override {
        MachineTest::SetUp();
        unsigned char* text = reinterpret_cast<unsigned char*>(RealPtr(0xB800, 0));
        for (int i = 0; i < kCells * 2; i++) text[i] = 0x5A;
        // One cell past the 16 KiB: no function may reach it here.
        text[kCells * 2] = 0x5A;
        text[kCells * 2 + 1] = 0x5A;
    }

    // Every cell differs from the sentinel exactly where `expected` says.
    void ExpectCells(const std::map<int, uint16_t>& expected) {
        // The bound is inclusive so that the guard cell at index 8192 is compared too. A failed
        // ASSERT_EQ returns only from this helper, so a calling loop still goes on to its next
        // case.
        for (int i = 0; i <= kCells; i++) {
            auto it = expected.find(i);
            uint16_t want = it == expected.end() ? kSentinel : it->second;
            ASSERT_EQ(CellAt(i), want) << "cell " << i % 80 << "," << i / 80;
        }
    }
};

TEST_F(TextTest, ClearWritesAll8192CellsWithCharacterZero) {
    TextClear(15);
    std::map<int, uint16_t> expected;
    for (int i = 0; i < kCells; i++) expected[i] = 0x0F00;
    ExpectCells(expected);
}

TEST_F(TextTest, TitleBarRunFillsRowZero) {
    TextHLine(0, 0, 80, 10, 178);
    std::map<int, uint16_t> expected;
    // Attribute 10 is 0x0A and character 178 is 0xB2, which gives 0x0AB2.
    for (int x = 0; x < 80; x++) expected[Index(x, 0)] = 0x0AB2;
    ExpectCells(expected);
}

struct RunCase {
    const char* name;
    // A plain function pointer accepts only lambdas without captures, so each case spells out its
    // coordinates as literals.
    void (*draw)();
    std::vector<std::pair<int, int>> cells;  // (x, y) written, with attr 7 and 'A' (65) or '|' (124)
    uint16_t value;
};

TEST_F(TextTest, RunsAndSingleCells) {
    const RunCase cases[] = {
        {"hline across the row end", [] { TextHLine(78, 0, 4, 7, 65); }, {{78, 0}, {79, 0}, {0, 1}, {1, 1}}, 0x0741},
        {"hline past row 24 onto the next page", [] { TextHLine(79, 24, 2, 7, 65); }, {{79, 24}, {0, 25}}, 0x0741},
        {"hline of count 0", [] { TextHLine(3, 3, 0, 7, 65); }, {}, 0},
        {"vline down column 79",
         [] { TextVLine(79, 20, 5, 7, 124); },
         {{79, 20}, {79, 21}, {79, 22}, {79, 23}, {79, 24}},
         0x077C},
        {"vline of count 0", [] { TextVLine(3, 3, 0, 7, 124); }, {}, 0},
        {"one cell, attribute before character", [] { TextPutCell(5, 7, 7, 65); }, {{5, 7}}, 0x0741},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this refill, cells drawn by the previous case would show up as unexpected
        // writes.
        SetUp();
        c.draw();
        std::map<int, uint16_t> expected;
        for (auto [x, y] : c.cells) expected[Index(x, y)] = c.value;
        ExpectCells(expected);
    }
}

TEST_F(TextTest, FillRectLeavesRightColumnAndBottomRow) {
    // Right and bottom are exclusive: columns 10 to 19 in rows 5 to 7, 30 cells in all.
    TextFillRect(10, 5, 20, 8, 0x1F);
    std::map<int, uint16_t> expected;
    for (int y = 5; y < 8; y++)
        for (int x = 10; x < 20; x++) expected[Index(x, y)] = 0x1F00;
    ExpectCells(expected);
}

TEST_F(TextTest, FillRectOfWidthZeroWritesNothing) {
    TextFillRect(5, 5, 5, 6, 0x1F);
    ExpectCells({});
}

TEST_F(TextTest, FillRectOfFullWidth) {
    TextFillRect(0, 23, 80, 25, 0x20);
    std::map<int, uint16_t> expected;
    // Full-width rows are contiguous, so one run from 1840 up to but not including 2000 covers
    // both.
    for (int i = Index(0, 23); i < Index(0, 25); i++) expected[i] = 0x2000;
    ExpectCells(expected);
}

TEST_F(TextTest, StringFunctions) {
    // There is no terminator, so only the count ends the output; with count 3 the final 0x43 stays
    // undrawn.
    static const char kWithZero[] = {0x41, 0x00, 0x42, 0x43};
    static const char kColon[] = "ab:cd";
    static const char kZeroBeforeStop[] = {'x', 0, 'y', '#', 'z', 0};
    struct Case {
        const char* name;
        void (*draw)();
        std::vector<uint16_t> cells;  // from (78, 3) on
    };
    const Case cases[] = {
        {"empty string", [] { TextPutStr(78, 3, 0x1E, ""); }, {}},
        {"string across the row end", [] { TextPutStr(78, 3, 0x1E, "abc"); }, {0x1E61, 0x1E62, 0x1E63}},
        {"count 3 with a zero byte", [] { TextPutStrN(78, 3, 0x1E, kWithZero, 3); }, {0x1E41, 0x1E00, 0x1E42}},
        {"count 0", [] { TextPutStrN(78, 3, 0x1E, kWithZero, 0); }, {}},
        {"up to the stop character", [] { TextPutStrTo(78, 3, 0x1E, kColon, ':'); }, {0x1E61, 0x1E62}},
        {"a zero byte before the stop is a character",
         [] { TextPutStrTo(78, 3, 0x1E, kZeroBeforeStop, '#'); },
         {0x1E78, 0x1E00, 0x1E79}},
        {"stop 0 is the plain string",
         [] { TextPutStrTo(78, 3, 0x1E, kColon, 0); },
         {0x1E61, 0x1E62, 0x1E3A, 0x1E63, 0x1E64}},
        {"CP866 title", [] { TextPutStr(78, 3, 0x1E, "Мир"_866); }, {0x1E8C, 0x1EA8, 0x1EE0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.draw();
        std::map<int, uint16_t> expected;
        // Index(78, 3) is 318, so the third character lands at 320, which is column 0 of row 4:
        // strings continue across the row end.
        for (size_t i = 0; i < c.cells.size(); i++) expected[Index(78, 3) + int(i)] = c.cells[i];
        ExpectCells(expected);
    }
}

}  // namespace
