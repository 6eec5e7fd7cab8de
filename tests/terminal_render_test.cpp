// The terminal renderer, its output read back by a small terminal model
// that accepts only what the renderer may send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp866.h"
#include "terminal_render.h"

namespace {

using host::TextRenderer;

// A terminal of the given size that knows cursor moves, clearing, SGR
// colours and the cursor's visibility. Anything else, every raw control
// byte among it, fails the test.
class TerminalModel {
public:
    struct Cell {
        char32_t glyph = U' ';
        int attr = -1;  // -1: the terminal's default colours
    };

    TerminalModel(int columns, int rows) : columns_(columns), rows_(rows), grid_(columns * rows) {}

    // The count starts anew with each call, while the grid, colours and cursor carry over, so a
    // later feed can hold just the differences. Both helpers return an index past what they
    // consumed, at least i + 1, so the loop ends even on bad input.
    void feed(const std::string& bytes) {
        cellsWritten = 0;
        for (size_t i = 0; i < bytes.size();) {
            unsigned char b = bytes[i];
            if (b == 0x1B) {
                i = escape(bytes, i);
            } else if (b < 0x20 || b == 0x7F) {
                ADD_FAILURE() << "raw control byte " << int(b) << " at " << i;
                i++;
            } else {
                i = text(bytes, i);
            }
        }
    }

    const Cell& at(int x, int y) const { return grid_[y * columns_ + x]; }
    int cursorX = 0, cursorY = 0;
    bool cursorVisible = true;
    int cellsWritten = 0;

private:
    // Reads one sequence that starts at i and returns the index after it. The parameters are
    // gathered up to the first byte that is no digit, semicolon or question mark; that byte
    // selects the action.
    size_t escape(const std::string& s, size_t i) {
        if (i + 1 >= s.size() || s[i + 1] != '[') {
            ADD_FAILURE() << "escape not followed by [ at " << i;
            return i + 1;
        }
        size_t j = i + 2;
        std::string params;
        while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) params += s[j++];
        if (j >= s.size()) {
            ADD_FAILURE() << "unfinished sequence";
            return j;
        }
        char final = s[j];
        std::vector<int> numbers;
        int n = 0;
        bool any = false;
        // An empty parameter counts as 0, and the last one is pushed after the loop. The list
        // therefore has at least one element: a bare "m" gives {0}, a reset, and numbers[0] below
        // can be read without a size check.
        for (char c : params) {
            if (c == ';') {
                numbers.push_back(any ? n : 0);
                n = 0;
                any = false;
            } else if (c != '?') {
                n = n * 10 + (c - '0');
                any = true;
            }
        }
        numbers.push_back(any ? n : 0);
        if (final == 'H') {
            // Positions are sent as row;column from 1, and a missing or zero one means 1. "5;13"
            // gives cursorY 4 and cursorX 12.
            cursorY = (numbers.size() > 0 && numbers[0] ? numbers[0] : 1) - 1;
            cursorX = (numbers.size() > 1 && numbers[1] ? numbers[1] : 1) - 1;
            EXPECT_TRUE(cursorX < columns_ && cursorY < rows_) << "move off the terminal";
        } else if (final == 'J' && numbers[0] == 2) {
            // Clearing fills with the current background, as many terminals do: attribute 0x1E
            // leaves cells of 0x10. A renderer that clears before resetting its colours would thus
            // show up in the cells. The cursor stays where it is.
            for (Cell& cell : grid_) cell = Cell{U' ', attr_ == -1 ? -1 : attr_ & 0x70};
        } else if (final == 'm') {
            sgr(numbers);
        } else if ((final == 'h' || final == 'l') && params == "?25") {
            // The question mark was dropped from the numbers, so the raw text is compared here.
            cursorVisible = final == 'h';
        } else {
            ADD_FAILURE() << "unexpected sequence " << params << final;
        }
        return j + 1;
    }

    // Turns the colour codes back into a VGA attribute, so cells can be compared with the page
    // directly. For 0;93;44 the attribute goes from -1 to 0x0E, as 8 + kVga[3] is 14, and then to
    // 0x1E, as kVga[4] is 1.
    void sgr(const std::vector<int>& numbers) {
        static constexpr int kVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI order to VGA order
        for (int p : numbers) {
            if (p == 0) {
                attr_ = -1;
            } else {
                // The first colour after a reset starts from 0, so a colour that is never sent
                // reads as black.
                if (attr_ == -1) attr_ = 0;
                // Each code replaces just its own bits: a foreground keeps the high four, a
                // background keeps the blink bit and the low four.
                if (p >= 30 && p <= 37) attr_ = (attr_ & 0xF0) | kVga[p - 30];
                else if (p >= 90 && p <= 97) attr_ = (attr_ & 0xF0) | (8 + kVga[p - 90]);
                else if (p >= 40 && p <= 47) attr_ = (attr_ & 0x8F) | (kVga[p - 40] << 4);
                else if (p == 5) attr_ |= 0x80;
                else ADD_FAILURE() << "unexpected SGR " << p;
            }
        }
    }

    // Decodes one character, stores it at the cursor and returns the index after it. Up to three
    // bytes are accepted, which reach U+FFFF. For E2 96 88 the lead gives 2, the next byte makes
    // it 0x96 and the last 0x2588, the full block.
    size_t text(const std::string& s, size_t i) {
        unsigned char lead = s[i];
        char32_t point;
        int size;
        if (lead < 0x80) point = lead, size = 1;
        else if ((lead & 0xE0) == 0xC0) point = lead & 0x1F, size = 2;
        else if ((lead & 0xF0) == 0xE0) point = lead & 0x0F, size = 3;
        else {
            ADD_FAILURE() << "bad UTF-8 lead " << int(lead);
            return i + 1;
        }
        for (int k = 1; k < size; k++) {
            // A sequence cut off by the end of the bytes reads as 0 here and so fails the check.
            unsigned char b = i + k < s.size() ? s[i + k] : 0;
            if ((b & 0xC0) != 0x80) {
                ADD_FAILURE() << "bad UTF-8 continuation";
                // The offending byte is not skipped; feed looks at it again as the start of
                // something new.
                return i + k;
            }
            point = (point << 6) | (b & 0x3F);
        }
        // After the last column the cursor rests at columns_, one past the edge. The model does
        // not wrap, so the renderer must send a move before it writes the next row.
        if (cursorX >= columns_ || cursorY >= rows_) {
            ADD_FAILURE() << "text written past the edge at " << cursorX << "," << cursorY;
        } else {
            grid_[cursorY * columns_ + cursorX] = Cell{point, attr_};
            cursorX++;
        }
        cellsWritten++;
        return i + size;
    }

    int columns_, rows_;
    std::vector<Cell> grid_;
    int attr_ = -1;
};

// 80 x 25 cells of character and attribute.
struct Page {
    // Character and attribute bytes alternate, row by row, as in VGA text memory; cell (x, y)
    // starts at (y * 80 + x) * 2.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(80 * 25 * 2);
    Page() {
        for (int i = 0; i < 80 * 25; i++) set(i % 80, i / 80, ' ', 0x07);
    }
    void set(int x, int y, uint8_t ch, uint8_t attr) {
        bytes[(y * 80 + x) * 2] = ch;
        bytes[(y * 80 + x) * 2 + 1] = attr;
    }
    uint8_t ch(int x, int y) const { return bytes[(y * 80 + x) * 2]; }
    uint8_t attr(int x, int y) const { return bytes[(y * 80 + x) * 2 + 1]; }
};

// Every terminal cell shows the page's cell of screen row top + its row.
void ExpectShows(const TerminalModel& term, const Page& page, int columns, int rows, int top) {
    for (int r = 0; r < rows; r++) {
        for (int x = 0; x < columns; x++) {
            const TerminalModel::Cell& cell = term.at(x, r);
            // Outside the 80 x 25 screen only the blank glyph is required, not an attribute. A
            // failed ASSERT leaves this helper, not the calling test.
            if (x >= 80 || top + r >= 25) {
                ASSERT_EQ(cell.glyph, U' ') << "outside the screen " << x << "," << r;
                continue;
            }
            ASSERT_EQ(cell.glyph, cp866::kGlyphs[page.ch(x, top + r)]) << x << "," << r;
            ASSERT_EQ(cell.attr, page.attr(x, top + r)) << x << "," << r;
        }
    }
}

TEST(TextRenderer, EveryByteIsDrawnAsItsGlyphAndNoControlByteIsWritten) {
    Page page;
    // The 256 codes fill rows 2 to 5 from the left, each with itself as its attribute. Among them
    // are 0x1B and the other codes below 0x20, which the model rejects when they arrive raw.
    for (int i = 0; i < 256; i++) page.set(i % 80, 2 + i / 80, uint8_t(i), uint8_t(i));  // every attribute too
    TextRenderer renderer;
    std::string out = renderer.render(page.bytes.data(), 5, 1);
    TerminalModel term(80, 25);
    term.feed(out);
    ExpectShows(term, page, 80, 25, 0);
    EXPECT_EQ(term.cursorX, 5);
    EXPECT_EQ(term.cursorY, 1);
    EXPECT_TRUE(term.cursorVisible);
}

TEST(TextRenderer, RedrawsOnlyWhatChanged) {
    Page page;
    TextRenderer renderer;
    TerminalModel term(80, 25);
    term.feed(renderer.render(page.bytes.data(), 0, 0));
    EXPECT_EQ(term.cellsWritten, 80 * 25);
    EXPECT_EQ(renderer.render(page.bytes.data(), 0, 0), "") << "nothing changed";

    // Two neighbours and the bottom right corner change. The first holds 0x1B, which has to arrive
    // as its glyph even in a partial update.
    page.set(10, 4, 0x1B, 0x1E);
    page.set(11, 4, 'x', 0x1E);
    page.set(79, 24, 0xB2, 0x0A);
    term.feed(renderer.render(page.bytes.data(), 12, 4));
    EXPECT_EQ(term.cellsWritten, 3);
    ExpectShows(term, page, 80, 25, 0);
    // The requested place is just after the second changed cell, but the corner was changed too,
    // so the cursor must still end here and not where the last cell was drawn.
    EXPECT_EQ(term.cursorX, 12);
    EXPECT_EQ(term.cursorY, 4);

    std::string moved = renderer.render(page.bytes.data(), 13, 4);
    term.feed(moved);
    EXPECT_EQ(term.cellsWritten, 0);
    EXPECT_EQ(term.cursorX, 13) << "a cursor move alone is drawn";
}

// When the screen is taller than the terminal, the first row shown is just low enough to keep the
// cursor visible: cursor row 22 in 20 rows gives 22 - 19 = 3, while row 10 fits with top 0.
TEST(TextRenderer, TerminalSizes) {
    struct Case {
        int columns, rows, cursorRow, top;
    };
    const Case cases[] = {
        {80, 25, 24, 0},  {80, 24, 23, 0},  // the cursor's row fits: rows 0..23
        {80, 24, 24, 1},                    // cursor on the bottom row: rows 1..24
        {100, 40, 24, 0},                   // larger: the screen at the top left, the rest blank
        {60, 20, 10, 0},                    // smaller: the part that fits
        {60, 20, 22, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " cursor row " +
                     std::to_string(c.cursorRow));
        Page page;
        // The letter changes with column and row, and each row has its own attribute from 0x10 to
        // 0x28, so a picture shifted by one row or column cannot match.
        for (int y = 0; y < 25; y++)
            for (int x = 0; x < 80; x++) page.set(x, y, uint8_t('A' + (x + y) % 26), uint8_t(0x10 + y));
        TextRenderer renderer;
        renderer.resize(c.columns, c.rows);
        TerminalModel term(c.columns, c.rows);
        term.feed(renderer.render(page.bytes.data(), 7, c.cursorRow));
        EXPECT_EQ(renderer.top(), c.top);
        ExpectShows(term, page, c.columns, c.rows, c.top);
        EXPECT_EQ(term.cursorX, 7);
        EXPECT_EQ(term.cursorY, c.cursorRow - c.top);
        EXPECT_TRUE(term.cursorVisible);
    }
}

TEST(TextRenderer, WindowFollowsTheCursorAndResizeRedrawsEverything) {
    Page page;
    // Each row starts with its own letter, so a window on the wrong row is noticed.
    for (int y = 0; y < 25; y++) page.set(0, y, uint8_t('a' + y), 0x07);
    TextRenderer renderer;
    renderer.resize(80, 24);
    TerminalModel small(80, 24);
    small.feed(renderer.render(page.bytes.data(), 0, 24));
    ExpectShows(small, page, 80, 24, 1);
    // Moving the cursor up to row 2 brings the window back to row 0. The page did not change, but
    // the cells on the terminal did, so the comparison has to be with what was shown there.
    small.feed(renderer.render(page.bytes.data(), 0, 2));
    ExpectShows(small, page, 80, 24, 0);

    renderer.resize(90, 30);
    TerminalModel big(90, 30);
    big.feed(renderer.render(page.bytes.data(), 0, 2));
    // All 2000 cells of the page are sent again after the resize, though the page is the same; the
    // ten columns and five rows beyond it get no text.
    EXPECT_EQ(big.cellsWritten, 80 * 25);
    ExpectShows(big, page, 90, 30, 0);
}

TEST(TextRenderer, CursorOutsideTheShownColumnsIsHidden) {
    Page page;
    TextRenderer renderer;
    renderer.resize(60, 25);
    TerminalModel term(60, 25);
    // Column 70 does not exist in 60 columns. The window follows the cursor by rows only, so it is
    // hidden instead.
    term.feed(renderer.render(page.bytes.data(), 70, 3));
    EXPECT_FALSE(term.cursorVisible);
    term.feed(renderer.render(page.bytes.data(), 10, 3));
    EXPECT_TRUE(term.cursorVisible);
}

TEST(TextRenderer, AttributeColours) {
    // The leading 0 resets first, so blinking from an earlier cell cannot carry over. VGA and ANSI
    // number their colours differently: 0x1E has foreground 8 + 6, sent as 93, and background 1,
    // sent as 44. Bit 7 adds the 5.
    EXPECT_EQ(host::AttributeSgr(0x07), "\x1b[0;37;40m");
    EXPECT_EQ(host::AttributeSgr(0x0A), "\x1b[0;92;40m");  // light green
    EXPECT_EQ(host::AttributeSgr(0x1E), "\x1b[0;93;44m");  // yellow on blue
    EXPECT_EQ(host::AttributeSgr(0x0F), "\x1b[0;97;40m");
    EXPECT_EQ(host::AttributeSgr(0xC4), "\x1b[0;31;41;5m");  // red on red, blinking
    EXPECT_EQ(host::AttributeSgr(0x06), "\x1b[0;33;40m");    // brown
}

TEST(TextRenderer, CursorComesBackWhereItWasAfterCellsChangedWhileItWasOffScreen) {
    Page page;
    TextRenderer renderer;
    TerminalModel term(80, 25);
    term.feed(renderer.render(page.bytes.data(), 0, 0));

    // The cursor leaves the screen while a cell changes: drawing the cell
    // moves the terminal's cursor.
    page.set(5, 5, 'X', 0x07);
    // Row -1 lies outside the screen, so nothing puts the cursor back after the X is drawn.
    term.feed(renderer.render(page.bytes.data(), 0, -1));
    EXPECT_FALSE(term.cursorVisible);

    // Back at the same place with nothing else changed.
    term.feed(renderer.render(page.bytes.data(), 0, 0));
    // The wanted place equals that of the first render. A renderer that compared only wanted
    // places would show the cursor where the X left it.
    EXPECT_TRUE(term.cursorVisible);
    EXPECT_EQ(term.cursorX, 0);
    EXPECT_EQ(term.cursorY, 0);
}
}  // namespace
