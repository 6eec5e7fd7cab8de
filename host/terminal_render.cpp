/*
 * Sends a text page to a terminal as cursor moves, colour sequences and glyphs. render() picks the
 * rows that fit, writes the cells that differ from shown_, then puts the cursor back and shows or
 * hides it. Its record of the terminal holds only if every returned string is written out in
 * order.
 */
#include "terminal_render.h"

#include <algorithm>

#include "cp866.h"

namespace host {

namespace {

// The VGA's colour order (blue, green, red bits) in the terminal's (red, green, blue).
constexpr int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void MoveTo(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

// The leading 0 clears the blink of the attribute before. 1Eh gives ESC[0;93;44m: foreground 14 is
// bright, 90 + 3, and background 1 becomes 40 + 4.
std::string AttributeSgr(uint8_t attr) {
    int foreground = attr & 0x0F;
    int background = (attr >> 4) & 0x07;
    std::string sgr = "\x1b[0;";
    sgr += std::to_string(foreground < 8 ? 30 + kAnsiOrder[foreground] : 90 + kAnsiOrder[foreground - 8]);
    sgr += ";" + std::to_string(40 + kAnsiOrder[background]);
    if (attr & 0x80) sgr += ";5";
    return sgr + "m";
}

void TextRenderer::resize(int columns, int rows) {
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    full_ = true;
}

std::string TextRenderer::render(const uint8_t* page, int cursorColumn, int cursorRow) {
    std::string out;
    // Returns before full_ is cleared, so a pending redraw waits for a usable size.
    if (columns_ < 1 || rows_ < 1) return out;
    int rows = std::min(rows_, kRows);
    int columns = std::min(columns_, kColumns);
    // Scrolls just far enough to keep the cursor in view, never past the page: with 24 rows,
    // cursor row 24 gives top 1.
    int top = cursorRow < rows ? 0 : std::min(cursorRow - rows + 1, kRows - rows);
    if (top != top_) {
        top_ = top;
        // shown_ is indexed by terminal row, so after a scroll its entries describe other page
        // rows.
        full_ = true;
    }
    bool full = full_;
    full_ = false;
    if (full) {
        out += "\x1b[0m\x1b[2J";
        cursorColumn_ = cursorRow_ = -1;
    }

    int attr = -1;                  // the terminal's current colours, unknown at first
    int atRow = -1, atColumn = -1;  // where the terminal's cursor is, -1 when unknown
    for (int r = 0; r < rows; r++) {
        int y = top_ + r;
        for (int x = 0; x < columns; x++) {
            uint8_t ch = page[(y * kColumns + x) * 2];
            uint8_t cellAttr = page[(y * kColumns + x) * 2 + 1];
            uint16_t cell = static_cast<uint16_t>(cellAttr << 8 | ch);
            uint16_t& shown = shown_[r * kColumns + x];
            if (!full && shown == cell) continue;
            shown = cell;
            if (atRow != r || atColumn != x) MoveTo(out, r, x);
            if (cellAttr != attr) {
                out += AttributeSgr(cellAttr);
                attr = cellAttr;
            }
            out += cp866::GlyphUtf8(ch);
            atRow = r;
            atColumn = x + 1;
        }
    }
    if (attr != -1) out += "\x1b[0m";
    if (atRow != -1) cursorRow_ = cursorColumn_ = -1;  // drawing moved the terminal's cursor

    bool visible = cursorRow >= top_ && cursorRow < top_ + rows && cursorColumn >= 0 && cursorColumn < columns;
    int row = cursorRow - top_;
    // Any output may have moved the terminal's cursor, so it is placed again even if its own
    // position is unchanged.
    if (visible && (!out.empty() || row != cursorRow_ || cursorColumn != cursorColumn_)) {
        MoveTo(out, row, cursorColumn);
        cursorRow_ = row;
        cursorColumn_ = cursorColumn;
    }
    if (visible != cursorVisible_ || full) {
        out += visible ? "\x1b[?25h" : "\x1b[?25l";
        cursorVisible_ = visible;
    }
    return out;
}

}  // namespace host
