/*
 * Loads a console font and turns the text page into pixels or into UTF-8 lines. LoadTextFont()
 * reads the whole file, lets the parser for its version map code points to glyph numbers, and
 * copies the glyphs into CP866 order. DrawTextScreen() can therefore index the font by character
 * code alone; TextScreenLines() needs no font.
 */
#include "text_raster.h"

#include <zlib.h>

#include <cstring>
#include <map>
#include <vector>

#include "cp866.h"
#include "machine.h"

namespace host {

namespace {

// gzread gives 0 at the end and a negative number on failure; after a failure the bytes already
// read are dropped.
std::optional<std::vector<uint8_t>> ReadAll(const std::filesystem::path& path) {
    // gzread reads a file that is not compressed as it is, too.
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    int got;
    while ((got = gzread(file, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    bool ok = got == 0;
    gzclose(file);
    if (!ok) return std::nullopt;
    return bytes;
}

// The top byte is widened before its shift, since 80h or more shifted by 24 does not fit a signed
// int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// One UTF-8 sequence of a PSF2 table; 0 for a broken one.
char32_t NextUtf8(const std::vector<uint8_t>& bytes, size_t& i) {
    uint8_t lead = bytes[i++];
    int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0) return 0;
    // The mask keeps the lead byte's payload: 1Fh, 0Fh or 07h for one, two or three more bytes. D0
    // 96 gives 10h << 6 | 16h = 416h.
    char32_t point = more == 0 ? lead : lead & (0x3F >> more);
    for (int k = 0; k < more; k++) {
        // A byte that does not continue the sequence is left unread, so an FFh that ends a glyph's
        // entry still counts in ParsePsf2(). The lead byte is consumed in any case, which keeps
        // the caller's loop moving.
        if (i >= bytes.size() || (bytes[i] & 0xC0) != 0x80) return 0;
        point = point << 6 | (bytes[i++] & 0x3F);
    }
    return point;
}

struct Parsed {
    size_t glyphs = 0, glyphBytes = 0, first = 0;  // count, bytes each, offset of glyph 0
    int width = 0, height = 0;
    std::map<char32_t, size_t> byCodePoint;  // the first glyph of each code point
};

// Expects the four header bytes that LoadTextFont() checks for. The table follows the glyphs, so
// 256 glyphs of 16 bytes put it at 4 + 4096 = 4100.
bool ParsePsf1(const std::vector<uint8_t>& bytes, Parsed& font, std::string* error) {
    uint8_t mode = bytes[2];
    font.glyphs = mode & 1 ? 512 : 256;
    font.height = bytes[3];
    font.width = 8;
    font.glyphBytes = font.height;
    font.first = 4;
    size_t table = font.first + font.glyphs * font.glyphBytes;
    if (!(mode & 2) || table > bytes.size()) {
        *error = "no Unicode table, or cut short";
        return false;
    }
    size_t glyph = 0;
    for (size_t i = table; i + 1 < bytes.size() && glyph < font.glyphs; i += 2) {
        char32_t value = bytes[i] | bytes[i + 1] << 8;
        if (value == 0xFFFF) {
            glyph++;
        } else if (value != 0xFFFE) {
            // emplace keeps an existing entry, so the first glyph listed for a code point stays.
            font.byCodePoint.emplace(value, glyph);
        }
    }
    return true;
}

bool ParsePsf2(const std::vector<uint8_t>& bytes, Parsed& font, std::string* error) {
    if (bytes.size() < 32) {
        *error = "cut short";
        return false;
    }
    font.first = Le32(&bytes[8]);
    uint32_t flags = Le32(&bytes[12]);
    font.glyphs = Le32(&bytes[16]);
    font.glyphBytes = Le32(&bytes[20]);
    font.height = static_cast<int>(Le32(&bytes[24]));
    font.width = static_cast<int>(Le32(&bytes[28]));
    // Checked before the multiplication below, whose product then stays within 65536 * 4096 =
    // 2^28.
    if (font.glyphs > 65536 || font.glyphBytes > 4096) {
        *error = "an impossible size";
        return false;
    }
    size_t table = font.first + font.glyphs * font.glyphBytes;
    // A table that starts inside the file means all glyphs before it do too; LoadTextFont() relies
    // on this when it copies them.
    if (!(flags & 1) || table > bytes.size()) {
        *error = "no Unicode table, or cut short";
        return false;
    }
    size_t glyph = 0;
    for (size_t i = table; i < bytes.size() && glyph < font.glyphs;) {
        if (bytes[i] == 0xFF) {
            glyph++;
            i++;
        } else if (bytes[i] == 0xFE) {
            // Sequences of code points follow: a glyph for several together.
            while (i < bytes.size() && bytes[i] != 0xFF) i++;
        } else {
            char32_t point = NextUtf8(bytes, i);
            if (point) font.byCodePoint.emplace(point, glyph);
        }
    }
    return true;
}

}  // namespace

// Writes through `error` on each failure without testing it, so the pointer must not be null.
std::optional<TextFont> LoadTextFont(const std::filesystem::path& path, std::string* error) {
    std::optional<std::vector<uint8_t>> bytes = ReadAll(path);
    if (!bytes) {
        *error = "cannot be read";
        return std::nullopt;
    }
    Parsed font;
    bool parsed;
    if (bytes->size() >= 4 && (*bytes)[0] == 0x36 && (*bytes)[1] == 0x04) {
        parsed = ParsePsf1(*bytes, font, error);
    } else if (bytes->size() >= 4 && Le32(bytes->data()) == 0x864AB572) {
        parsed = ParsePsf2(*bytes, font, error);
    } else {
        *error = "not a PSF font";
        return std::nullopt;
    }
    if (!parsed) return std::nullopt;
    if (font.width != kGlyphWidth || font.height != kGlyphHeight || font.glyphBytes != kGlyphHeight) {
        *error = "its glyphs are not 8x16";
        return std::nullopt;
    }
    TextFont text;
    // Code 0 and the codes without a glyph keep the zero rows they start with, and so draw as
    // background.
    for (int code = 1; code < 256; code++) {
        auto found = font.byCodePoint.find(cp866::kGlyphs[code]);
        if (found == font.byCodePoint.end()) continue;
        std::memcpy(&text.rows[code * kGlyphHeight], &(*bytes)[font.first + found->second * font.glyphBytes],
                    kGlyphHeight);
    }
    return text;
}

void DrawTextScreen(const uint8_t* cells, const TextFont& font, const TextCursor& cursor, uint64_t frame,
                    uint8_t* picture) {
    bool blinkLit = BlinkingTextLit(frame);
    for (int row = 0; row < kTextRows; row++) {
        for (int column = 0; column < kTextColumns; column++) {
            const uint8_t* cell = cells + (row * kTextColumns + column) * 2;
            uint8_t attr = cell[1];
            uint8_t foreground = attr & 0x0F, background = (attr >> 4) & 0x07;
            bool hidden = (attr & 0x80) && !blinkLit;
            bool cursorHere = cursor.shown && CursorLit(frame) && cursor.column == column && cursor.row == row;
            const uint8_t* glyph = &font.rows[cell[0] * kGlyphHeight];
            for (int line = 0; line < kGlyphHeight; line++) {
                uint8_t bits = hidden ? 0 : glyph[line];
                // Comes after the blink test, so the cursor still shows over a hidden character:
                // at frame 20 blinking text is off (20 / 16 = 1) and the cursor lit (20 / 8 = 2).
                if (cursorHere && line >= cursor.firstLine && line <= cursor.lastLine) bits = 0xFF;
                uint8_t* out = picture + (row * kGlyphHeight + line) * kTextPictureWidth + column * kGlyphWidth;
                for (int x = 0; x < kGlyphWidth; x++) out[x] = (bits & (0x80 >> x)) ? foreground : background;
            }
        }
    }
}

std::string TextScreenLines(const uint8_t* cells) {
    auto blank = [](uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; };
    // Stays -1 on a blank screen, which then gives an empty string. Blank rows above the last
    // filled one still give empty lines.
    int lastRow = -1;
    for (int y = 0; y < kTextRows; y++)
        for (int x = 0; x < kTextColumns; x++)
            if (!blank(cells[(y * kTextColumns + x) * 2])) lastRow = y;
    std::string out;
    for (int y = 0; y <= lastRow; y++) {
        int end = kTextColumns;
        while (end > 0 && blank(cells[(y * kTextColumns + end - 1) * 2])) end--;
        for (int x = 0; x < end; x++) out += cp866::GlyphUtf8(cells[(y * kTextColumns + x) * 2]);
        out += "\n";
    }
    return out;
}

// The low byte is the column and the high byte the row: 0C05h is row 12, column 5. The scan lines
// and `shown` keep their defaults.
TextCursor CursorOf(pc::Machine& machine) {
    uint16_t word = machine.bios().word(pc::bda::kCursors);
    TextCursor cursor;
    cursor.column = word & 0xFF;
    cursor.row = word >> 8;
    return cursor;
}

}  // namespace host
