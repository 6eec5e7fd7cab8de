// A small model of a terminal for the fuzz targets: it takes exactly the
// sequences the text and picture renderers write (cursor moves, colours,
// clearing the screen, showing and hiding the cursor) and printable UTF-8,
// and aborts on anything else: a control byte, a C1 control, broken UTF-8,
// text past the right edge, a move off the terminal.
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

constexpr uint32_t kDefaultColour = 0xFF000000u;  // the terminal's own colour

struct Cell {
    std::string glyph;                                  // the UTF-8 of one character
    std::string sgr;                                    // the last colour sequence before it was written
    uint32_t fg = kDefaultColour, bg = kDefaultColour;  // 0xRRGGBB, a palette entry, or the default
};

// What a terminal of this size shows after the bytes it was sent.
struct Terminal {
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, column = 0;
    bool cursorShown = true;
    std::string sgr = "\x1b[0m";
    uint32_t fg = kDefaultColour, bg = kDefaultColour;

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
            cells[size_t(row) * columns + column] = Cell{out.substr(i, length), sgr, fg, bg};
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
        if (i < s.size() && s[i] == 'C') {  // one column right
            Check(column + 1 < columns, "cursor moved off the terminal");
            column++;
            return i + 1;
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
        } else if (final == 'C') {
            Check(params.size() == 1 && params[0] >= 1 && column + params[0] < columns,
                  "cursor moved off the terminal");
            column += params[0];
        } else if (final == 'm') {
            sgr = s.substr(start, i - start);
            Colours(params);
        } else {
            Fail("a sequence the renderer does not write");
        }
        return i;
    }

    // SGR: reset, the 16 colours and blink, 256-colour and 24-bit colours.
    void Colours(const std::vector<int>& p) {
        for (size_t k = 0; k < p.size(); k++) {
            int v = p[k];
            if (v == 0) {
                fg = bg = kDefaultColour;
            } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
                fg = uint32_t(v);
            } else if (v >= 40 && v <= 47) {
                bg = uint32_t(v);
            } else if (v == 38 || v == 48) {
                uint32_t& target = v == 38 ? fg : bg;
                Check(k + 1 < p.size(), "colour without its kind");
                if (p[k + 1] == 5) {
                    Check(k + 2 < p.size() && p[k + 2] < 256, "palette colour out of range");
                    target = uint32_t(p[k + 2]);
                    k += 2;
                } else {
                    Check(p[k + 1] == 2 && k + 4 < p.size(), "colour of an unknown kind");
                    Check(p[k + 2] < 256 && p[k + 3] < 256 && p[k + 4] < 256, "24-bit colour out of range");
                    target = uint32_t(p[k + 2]) << 16 | uint32_t(p[k + 3]) << 8 | uint32_t(p[k + 4]);
                    k += 4;
                }
            } else {
                Check(v == 5, "an SGR the renderers do not write");
            }
        }
    }
};

}  // namespace fuzz
