// The text screen as the window draws it: Debian's console font in CP866
// order, cells, the cursor and blinking.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "text_raster.h"

namespace {

using host::TextFont;

// The font is loaded on the first call and kept for the later ones. If loading fails, the message
// is dropped and a default font is returned, so a test that needs the reason calls LoadTextFont
// itself first.
const TextFont& ConsoleFont() {
    static std::optional<TextFont> font = [] {
        std::string error;
        return host::LoadTextFont(host::kConsoleFontPath, &error);
    }();
    if (!font) {
        static TextFont none;
        return none;
    }
    return *font;
}

bool HaveConsoleFont() { return access(host::kConsoleFontPath, R_OK) == 0; }

// Counts the set pixels of one glyph. A glyph is 16 bytes, one for each line of 8 pixels, so the
// result runs from 0 to 128.
int Lit(const TextFont& font, uint8_t code) {
    int bits = 0;
    for (int line = 0; line < 16; line++) bits += __builtin_popcount(font.rows[code * 16 + line]);
    return bits;
}

TEST(TextFont, TheConsoleFontHoldsEveryCp866Glyph) {
    // The font belongs to the system and not to the tests, so a machine without it skips instead
    // of failing.
    if (!HaveConsoleFont()) GTEST_SKIP() << host::kConsoleFontPath << " is missing (Debian's console-setup-linux)";
    std::string error;
    ASSERT_TRUE(host::LoadTextFont(host::kConsoleFontPath, &error)) << error;
    const TextFont& font = ConsoleFont();
    EXPECT_EQ(Lit(font, 0), 0);
    EXPECT_EQ(Lit(font, ' '), 0);
    for (int code = 0x21; code < 0x100; code++) {
        if (code == 0x7F || code == 0xFF) continue;  // the house the font lacks; the no-break space
        EXPECT_GT(Lit(font, static_cast<uint8_t>(code)), 0) << "code " << std::hex << code;
    }
    // The letters are where CP866 has them: A and the Cyrillic А look alike.
    for (int line = 0; line < 16; line++) EXPECT_EQ(font.rows['A' * 16 + line], font.rows[0x80 * 16 + line]);
    // All 128 pixels must be set, so that neighbouring blocks join without a gap.
    EXPECT_EQ(Lit(font, 0xDB), 8 * 16) << "the full block";
}

TEST(TextFont, BadFilesAreRefusedWithTheirReason) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/zkfontXXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string dir = folder;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not a PSF font"},
        {"psf1-no-table",
         [] {
             // The glyph data is complete, 4 + 256 * 16 = 4100 bytes, so only the absent table can
             // be the reason.
             std::vector<uint8_t> b = {0x36, 0x04, 0x00, 16};
             b.resize(4 + 256 * 16);
             return b;
         }(),
         "no Unicode table"},
        {"psf1-short", {0x36, 0x04, 0x02, 16, 1, 2, 3}, "no Unicode table"},
        {"psf1-8x8",
         [] {
             // Glyph data and four more bytes follow the header, so the loader gets as far as the
             // height of 8. The resize fills only the new bytes and keeps the header.
             std::vector<uint8_t> b = {0x36, 0x04, 0x02, 8};
             b.resize(4 + 256 * 8 + 4, 0xFF);
             return b;
         }(),
         "not 8x16"},
        {"psf2-short", {0x72, 0xB5, 0x4A, 0x86, 0, 0}, "cut short"},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/" + c.name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is loaded.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
        std::string error;
        EXPECT_FALSE(host::LoadTextFont(path, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        // rmdir below works only on an empty folder, so each file is removed after its case.
        unlink(path.c_str());
    }
    std::string error;
    EXPECT_FALSE(host::LoadTextFont(dir + "/missing", &error));
    EXPECT_EQ(error, "cannot be read");
    rmdir(folder);
}

// The input and output of one drawing: 80 x 25 cells of character and attribute, and a picture of
// 640 x 400 with one colour number for each pixel. Both start as zeros, so a cell that is not set
// is black on black.
struct Screen {
    std::vector<uint8_t> cells = std::vector<uint8_t>(4000);
    std::vector<uint8_t> picture = std::vector<uint8_t>(640 * 400);
    void put(int column, int row, uint8_t ch, uint8_t attr) {
        cells[(row * 80 + column) * 2] = ch;
        cells[(row * 80 + column) * 2 + 1] = attr;
    }
    uint8_t at(int x, int y) const { return picture[y * 640 + x]; }
};

// A font whose glyph of `code` is its code in every row, to see the bits land.
TextFont PatternFont() {
    TextFont font;
    for (int code = 0; code < 256; code++)
        for (int line = 0; line < 16; line++) font.rows[code * 16 + line] = static_cast<uint8_t>(code);
    return font;
}

// The attribute 0x1E makes set bits 0x0E and clear bits 0x01. Cell (3, 2) starts at pixel (24,
// 32), and 0xA5 is not 0x5A, so inverted colours would be noticed.
TEST(TextScreen, CellsComeOutInTheirColoursBitSevenLeftmost) {
    Screen screen;
    screen.put(3, 2, 0xA5, 0x1E);  // yellow on blue
    host::TextCursor cursor;
    // The cursor is off, so that the cell shows nothing but its glyph.
    cursor.shown = false;
    host::DrawTextScreen(screen.cells.data(), PatternFont(), cursor, 0, screen.picture.data());
    for (int line = 0; line < 16; line++) {
        for (int x = 0; x < 8; x++) {
            bool set = (0xA5 & (0x80 >> x)) != 0;
            ASSERT_EQ(screen.at(3 * 8 + x, 2 * 16 + line), set ? 0x0E : 0x01) << x << "," << line;
        }
    }
    EXPECT_EQ(screen.at(0, 0), 0) << "character 0 on black";
}

// The cursor changes every 8 frames and the text every 16: at frame 8 the cursor is dark and the
// text lit, at 16 the other way round, at 24 both are dark, and at 32 the cycle starts again.
TEST(TextScreen, TheCursorAndBlinkingTextBlinkAtTheVgaRates) {
    Screen screen;
    screen.put(10, 5, 0x00, 0x07);  // the cursor's cell: blank, grey on black
    // In 0x9C bit 7 means blinking and is no part of the background, which is 1 and not 9. In the
    // dark phase the whole cell shows that background.
    screen.put(11, 5, 0xFF, 0x9C);  // blinking bright red on blue
    host::TextCursor cursor{10, 5, 13, 14, true};
    struct Case {
        uint64_t frame;
        bool cursorLit, textLit;
    } cases[] = {{0, true, true},   {7, true, true},    {8, false, true}, {15, false, true},
                 {16, true, false}, {24, false, false}, {32, true, true}};
    for (const Case& c : cases) {
        host::DrawTextScreen(screen.cells.data(), PatternFont(), cursor, c.frame, screen.picture.data());
        EXPECT_EQ(screen.at(80, 5 * 16 + 13), c.cursorLit ? 7 : 0) << "frame " << c.frame;
        EXPECT_EQ(screen.at(87, 5 * 16 + 14), c.cursorLit ? 7 : 0) << "frame " << c.frame;
        EXPECT_EQ(screen.at(80, 5 * 16 + 12), 0) << "above the cursor's lines, frame " << c.frame;
        EXPECT_EQ(screen.at(88, 5 * 16), c.textLit ? 0x0C : 0x01) << "frame " << c.frame;
    }
}

}  // namespace
