// A small model of a terminal for the fuzz targets: it takes exactly the
// sequences the text renderer writes (cursor moves, colours, clearing the
// screen, showing and hiding the cursor) and printable UTF-8, and aborts on
// anything else: a control byte, a C1 control, broken UTF-8, text past the
// right edge, a move off the terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

struct Cell {
    std::string glyph;  // the UTF-8 of one character
    std::string sgr;    // the colour sequence in force when it was written
};

// What a terminal of this size shows after the bytes it was sent.
struct Terminal {
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0;
    bool cursorShown = true;
    std::string sgr = "\x1b[0m";

    Terminal(int c, int r) : columns(c), rows(r), cells(size_t(c) * r) {}

    static int Number(const std::string& s, size_t& i) {
        size_t start = i;
        int value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 6) value = value * 10 + (s[i++] - '0');
        Check(i > start, "sequence without its number");
        return value;
    }

    void Apply(const std::string& out) {
        size_t i = 0;
        while (i < out.size()) {
            uint8_t b = uint8_t(out[i]);
            if (b == 0x1B) {
                i = Sequence(out, i);
                continue;
            }
            Check(b >= 0x20 && b != 0x7F, "a control byte reached the terminal");
            size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            Check(length > 0 && i + length <= out.size(), "broken UTF-8");
            uint32_t code = length == 1 ? b : b & (0x7F >> length);
            for (size_t k = 1; k < length; k++) {
                Check((uint8_t(out[i + k]) & 0xC0) == 0x80, "broken UTF-8");
                code = code << 6 | (uint8_t(out[i + k]) & 0x3F);
            }
            Check(!(code >= 0x80 && code < 0xA0), "a C1 control reached the terminal");
            Check(row < rows && column < columns, "text past the terminal's edge");
            cells[size_t(row) * columns + column] = Cell{out.substr(i, length), sgr};
            column++;
            i += length;
        }
    }

    // One escape sequence at `i`; returns where the next byte starts.
    size_t Sequence(const std::string& s, size_t i) {
        size_t start = i;
        Check(i + 2 < s.size() && s[i + 1] == '[', "escape that is not a control sequence");
        i += 2;
        if (s.compare(i, 4, "?25h") == 0 || s.compare(i, 4, "?25l") == 0) {
            cursorShown = s[i + 3] == 'h';
            return i + 4;
        }
        std::vector<int> params{Number(s, i)};
        while (i < s.size() && s[i] == ';') params.push_back(Number(s, ++i));
        Check(i < s.size(), "unfinished sequence");
        char final = s[i++];
        if (final == 'H') {
            Check(params.size() == 2, "cursor move without row and column");
            Check(params[0] >= 1 && params[0] <= rows && params[1] >= 1 && params[1] <= columns,
                  "cursor moved off the terminal");
            row = params[0] - 1;
            column = params[1] - 1;
        } else if (final == 'J') {
            Check(params.size() == 1 && params[0] == 2, "a clear other than the whole screen");
            for (Cell& cell : cells) cell = Cell{};
        } else if (final == 'm') {
            sgr = s.substr(start, i - start);
        } else {
            Fail("a sequence the renderer does not write");
        }
        return i;
    }
};

}  // namespace fuzz
