// Console output: printf, puts, putch and gotoxy; sprintf.
//
// Until the program sets text mode 03h (INT 10h function 00h, e.g. through
// SetDisplayMode(0)) the console writes to standard output as UTF-8, so
// messages look as a Linux user expects. From that mode set on it is the
// text screen's console: characters go into page 0 of text memory at the
// cursor kept in the BIOS data area (0040:0050, column in the low byte,
// row in the high byte), as the DOS console does. Its attribute is taken
// from the cell under the cursor, blink bit cleared, at the first output
// after the mode set.
#include <cstdio>
#include <cstring>
#include <string>

#include "cp866.h"
#include "dosrt.h"
#include "format.h"
#include "machine.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;

struct Console {
    uint64_t textModeGeneration = 0;  // the mode set whose screen the console writes
    uint8_t attr = 0x07;
};

Console& TheConsole() {
    static Console console;
    return console;
}

unsigned char* Page0() { return reinterpret_cast<unsigned char*>(RealPtr(0xB800, 0)); }

struct Cursor {
    int column, row;
};

Cursor ReadCursor() {
    uint16_t word = pc::machine.bios().word(pc::bda::kCursors);
    int column = word & 0xFF, row = word >> 8;
    return {column < kColumns ? column : kColumns - 1, row < kRows ? row : kRows - 1};
}

void WriteCursor(Cursor cursor) {
    pc::machine.bios().setWord(pc::bda::kCursors, static_cast<uint16_t>(cursor.row << 8 | cursor.column));
}

// True when output goes to the text screen; starts its use at the first
// output after a mode 03h set.
bool OnTextScreen() {
    uint64_t generation = pc::machine.vga().textModeGeneration();
    if (generation == 0) return false;
    Console& console = TheConsole();
    if (console.textModeGeneration != generation) {
        console.textModeGeneration = generation;
        Cursor cursor = ReadCursor();
        console.attr = Page0()[(cursor.row * kColumns + cursor.column) * 2 + 1] & 0x7F;
    }
    return true;
}

// The whole screen moves up a row; the new bottom row is blank.
void ScrollUp(uint8_t attr) {
    unsigned char* page = Page0();
    std::memmove(page, page + kColumns * 2, (kRows - 1) * kColumns * 2);
    unsigned char* last = page + (kRows - 1) * kColumns * 2;
    for (int column = 0; column < kColumns; column++) {
        last[column * 2] = ' ';
        last[column * 2 + 1] = attr;
    }
}

void ScreenPut(uint8_t ch) {
    Cursor cursor = ReadCursor();
    uint8_t attr = TheConsole().attr;
    switch (ch) {
    case 7: pc::machine.bell(); return;
    case 8:
        if (cursor.column > 0) cursor.column--;
        break;
    case 10: cursor.row++; break;
    case 13: cursor.column = 0; break;
    default: {
        unsigned char* cell = Page0() + (cursor.row * kColumns + cursor.column) * 2;
        cell[0] = ch;
        cell[1] = attr;
        if (++cursor.column == kColumns) {
            cursor.column = 0;
            cursor.row++;
        }
        break;
    }
    }
    if (cursor.row == kRows) {
        ScrollUp(attr);
        cursor.row = kRows - 1;
    }
    WriteCursor(cursor);
}

void WriteStdout(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void WriteText(const std::string& text) {
    pc::Entry entry;
    if (!OnTextScreen()) {
        WriteStdout(cp866::TextToUtf8(text.data(), text.size()));
        return;
    }
    // The DOS standard output turns a line end into CR LF.
    for (char byte : text) {
        uint8_t ch = static_cast<uint8_t>(byte);
        if (ch == '\n') ScreenPut('\r');
        ScreenPut(ch);
    }
}

void Append(void* context, char ch) { static_cast<std::string*>(context)->push_back(ch); }

}  // namespace

int DosPrintf(PCSTR format, ...) {
    va_list list;
    va_start(list, format);
    zkfmt::VaArguments args(list);
    va_end(list);
    std::string text;
    int length = zkfmt::Format(Append, &text, format, args);
    WriteText(text);
    return length;
}

int DosPuts(PCSTR text) {
    WriteText(std::string(text) + '\n');
    return 0;
}

int DosSprintf(PSTR buffer, PCSTR format, ...) {
    va_list list;
    va_start(list, format);
    zkfmt::VaArguments args(list);
    va_end(list);
    return zkfmt::FormatToBuffer(buffer, SIZE_MAX, format, args);
}

void putch(int ch) {
    pc::Entry entry;
    uint8_t byte = static_cast<uint8_t>(ch);
    if (OnTextScreen()) {
        ScreenPut(byte);
        return;
    }
    // Standard output: the few controls a text stream has pass; every other
    // control byte (escape among them) shows as its glyph, so that bytes a
    // program echoes never drive the host terminal.
    bool passes = byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 13;
    if (byte >= 0x80 || (byte < 0x20 && !passes) || byte == 0x7F) {
        WriteStdout(cp866::GlyphUtf8(byte));
    } else {
        char plain = static_cast<char>(byte);
        WriteStdout(std::string(1, plain));
    }
}

void gotoxy(int x, int y) {
    pc::Entry entry;
    if (x < 1 || x > kColumns || y < 1 || y > kRows) return;  // off the screen: the cursor stays
    WriteCursor({x - 1, y - 1});
}
