// The colour text screen drawn as a VGA draws it: 80x25 cells of an 8x16
// font into a 640x400 picture of palette indices, with the cursor and the
// blinking of a VGA. The font is one that Debian ships for its consoles,
// its glyphs arranged in CP866 order through the font's Unicode table.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pc {
class Machine;
}

namespace host {

constexpr int kTextColumns = 80, kTextRows = 25;
constexpr int kGlyphWidth = 8, kGlyphHeight = 16;
constexpr int kTextPictureWidth = kTextColumns * kGlyphWidth;  // 640
constexpr int kTextPictureHeight = kTextRows * kGlyphHeight;   // 400

// Debian's console-setup-linux font with every CP866 glyph but the house (7Fh).
inline const char* const kConsoleFontPath = "/usr/share/consolefonts/FullCyrSlav-VGA16.psf.gz";

// 256 glyphs of 16 rows, bit 7 of a row its leftmost pixel; a CP866 code
// the font lacks is blank.
struct TextFont {
    std::array<uint8_t, 256 * kGlyphHeight> rows{};
};

// Reads a PSF font (version 1 or 2, gzip-compressed or not) of 8x16
// glyphs with a Unicode table. Empty, with `error` saying why, otherwise.
std::optional<TextFont> LoadTextFont(const std::filesystem::path& path, std::string* error);

struct TextCursor {
    int column = 0, row = 0;
    int firstLine = 13, lastLine = 14;  // scan lines of the cell it covers
    bool shown = true;                  // false: hidden (start line past the cell)
};

// Where the BIOS keeps page 0's cursor.
TextCursor CursorOf(pc::Machine& machine);

// The VGA blinks the cursor every 8 frames and blinking text every 16.
constexpr bool CursorLit(uint64_t frame) { return (frame / 8) % 2 == 0; }
constexpr bool BlinkingTextLit(uint64_t frame) { return (frame / 16) % 2 == 0; }

// Draws page 0 (`cells`: character, attribute, 2000 times) into `picture`
// (640x400 palette indices). Attribute bits 0-3 are the foreground, 4-6 the
// background, 7 blinks the character; `frame` counts the retraces.
void DrawTextScreen(const uint8_t* cells, const TextFont& font, const TextCursor& cursor, uint64_t frame,
                    uint8_t* picture);

// The text screen as lines of UTF-8 for a terminal's main screen: what
// DOS leaves behind, closing messages included. Rows up to the last one
// with a glyph, each without its trailing blanks; glyphs only, no control
// bytes. The terminal display prints it at the end, and so does a
// headless run that used text mode.
std::string TextScreenLines(const uint8_t* cells);

}  // namespace host
