// The terminal renderer on arbitrary screens, cursor positions and terminal
// sizes (0 x 0 included), frame after frame. Its output goes through a
// small model of a terminal. What must hold: the output holds only the
// renderer's own sequences (cursor moves, colours, clear, cursor shown or
// hidden) and printable UTF-8 text, never a control byte of the screen's content; no
// text runs past the terminal's right edge; and after every frame the
// model shows exactly the screen's rows that the terminal has room for,
// each cell in its glyph and colours, with the cursor where it belongs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cp866.h"
#include "terminal_render.h"
#include "terminalmodel.h"

namespace {

using host::TextRenderer;

using fuzz::Cell;
using fuzz::Check;
using fuzz::Terminal;

// The glyph and colour sequence of every byte, worked out once.
struct Tables {
    std::string glyph[256], sgr[256];
    Tables() {
        for (int i = 0; i < 256; i++) glyph[i] = cp866::GlyphUtf8(uint8_t(i)), sgr[i] = host::AttributeSgr(uint8_t(i));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Tables tables;
    if (size < 2) return 0;
    int columns = data[0] % 101, rows = data[1] % 31;
    TextRenderer renderer;
    renderer.resize(columns, rows);
    Terminal terminal(columns, rows);
    uint8_t page[80 * 25 * 2];
    std::memset(page, 0, sizeof page);

    // Frames: cursor column, cursor row, a count of cell bytes changed, and
    // the changes as (offset high, offset low, value); a count of 255
    // resizes the terminal to the next two bytes instead.
    size_t i = 2;
    while (i + 3 <= size) {
        int cursorColumn = int(data[i]) - 2, cursorRow = int(data[i + 1]) - 2;
        int changes = data[i + 2];
        i += 3;
        if (changes == 255) {
            if (i + 2 > size) break;
            int newColumns = data[i] % 101, newRows = data[i + 1] % 31;
            i += 2;
            renderer.resize(newColumns, newRows);
            if (newColumns == columns && newRows == rows) continue;  // no change at all
            columns = newColumns, rows = newRows;
            terminal = Terminal(columns, rows);  // a resized terminal's content is not to be trusted
            continue;
        }
        for (int k = 0; k < changes && i + 3 <= size; k++, i += 3)
            page[(data[i] << 8 | data[i + 1]) % sizeof page] = data[i + 2];

        std::string out = renderer.render(page, cursorColumn, cursorRow);
        terminal.Apply(out);

        int shownRows = rows < 25 ? rows : 25, shownColumns = columns < 80 ? columns : 80;
        if (shownRows == 0 || shownColumns == 0) continue;  // a terminal of no cells shows nothing
        int top = renderer.top();
        Check(top >= 0 && top + shownRows <= 25, "top row out of range");
        for (int r = 0; r < shownRows; r++)
            for (int x = 0; x < shownColumns; x++) {
                const uint8_t* cell = &page[((top + r) * 80 + x) * 2];
                const Cell& shown = terminal.cells[size_t(r) * columns + x];
                Check(shown.glyph == tables.glyph[cell[0]], "the terminal shows another character");
                Check(shown.sgr == tables.sgr[cell[1]], "the terminal shows other colours");
            }
        bool visible = cursorRow >= top && cursorRow < top + shownRows && cursorColumn >= 0 &&
                       cursorColumn < shownColumns;
        Check(terminal.cursorShown == visible, "cursor shown or hidden wrongly");
        if (visible)
            Check(terminal.row == cursorRow - top && terminal.column == cursorColumn, "cursor in the wrong place");
    }
    return 0;
}
