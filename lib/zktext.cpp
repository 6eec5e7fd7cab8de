// The colour text screen: cells written straight into text memory.
// A cell is the 16-bit value attr * 256 + ch, the character at the even
// byte and the attribute after it; a row is 80 cells, 160 bytes.
#include "zarnik.h"
#include "platform.h"

// Packs attribute and character into a cell, turns column and row into a byte offset, and stores
// through one helper that alone touches segment 0xB800. The drawing routines work out the start
// offset once, then step it by 2 for the next column or 160 for the next row. Nothing clips: a run
// past column 79 goes on at the start of the next row.
static const WORD kRowBytes = 160;
static const WORD kAllCells = 8192;

static WORD TextOffset(BYTE x, BYTE y) { return (WORD)(((WORD)y * 80 + x) * 2); }

static WORD TextCell(BYTE attr, BYTE ch) { return (WORD)(((WORD)attr << 8) | ch); }

static void TextStore(WORD offset, WORD cell) {
    PSTR pScreen = RealPtr(0xB800, 0);
    pScreen[offset] = (char)LOBYTE(cell);
    pScreen[(WORD)(offset + 1)] = (char)HIBYTE(cell);
}

void TextClear(BYTE attr) {
    WORD cell = TextCell(attr, 0);
    WORD offset = 0;
    // Covers 16 KB of text memory, not just the 2000 cells of an 80x25 screen.
    for (WORD i = 0; i < kAllCells; i++) {
        TextStore(offset, cell);
        offset += 2;
    }
}

// The right and bottom edges are exclusive, so equal edges draw nothing.
void TextFillRect(BYTE left, BYTE top, BYTE right, BYTE bottom, BYTE attr) {
    WORD cell = TextCell(attr, 0);
    WORD width = (WORD)(right - left);
    WORD height = (WORD)(bottom - top);
    WORD offset = TextOffset(left, top);
    for (WORD row = 0; row < height; row++) {
        for (WORD col = 0; col < width; col++) {
            TextStore(offset, cell);
            offset += 2;
        }
        // Back to the left edge, one row down: a width of 4 has advanced 8 bytes, so 152 more make
        // 160.
        offset += (WORD)(kRowBytes - 2 * width);
    }
}

void TextPutCell(BYTE x, BYTE y, BYTE attr, BYTE ch) { TextStore(TextOffset(x, y), TextCell(attr, ch)); }

void TextVLine(BYTE x, BYTE y, BYTE count, BYTE attr, BYTE ch) {
    WORD cell = TextCell(attr, ch);
    WORD offset = TextOffset(x, y);
    for (BYTE i = 0; i < count; i++) {
        TextStore(offset, cell);
        offset += kRowBytes;
    }
}

void TextHLine(BYTE x, BYTE y, BYTE count, BYTE attr, BYTE ch) {
    WORD cell = TextCell(attr, ch);
    WORD offset = TextOffset(x, y);
    for (BYTE i = 0; i < count; i++) {
        TextStore(offset, cell);
        offset += 2;
    }
}

void TextPutStr(BYTE x, BYTE y, BYTE attr, PCSTR str) { TextPutStrTo(x, y, attr, str, 0); }

// Draws exactly count characters; a zero byte does not end it.
void TextPutStrN(BYTE x, BYTE y, BYTE attr, PCSTR str, BYTE count) {
    WORD offset = TextOffset(x, y);
    for (BYTE i = 0; i < count; i++) {
        TextStore(offset, TextCell(attr, (BYTE)str[i]));
        offset += 2;
    }
}

// The stop character ends the string and is not drawn.
void TextPutStrTo(BYTE x, BYTE y, BYTE attr, PCSTR str, BYTE stop) {
    WORD offset = TextOffset(x, y);
    for (WORD i = 0; (BYTE)str[i] != stop; i++) {
        TextStore(offset, TextCell(attr, (BYTE)str[i]));
        offset += 2;
    }
}
