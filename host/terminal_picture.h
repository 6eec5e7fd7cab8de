// The mode 13h picture drawn into a terminal with the upper half block:
// each cell shows two pixel blocks, the upper as its foreground colour and
// the lower as its background. Redrawn by difference; output is a string
// of bytes for the terminal, nothing here touches a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Where the picture sits in a terminal of `columns` x `rows` cells: the
// largest area of 16:5 cells (a half cell for each block of pixels, the
// VGA's 320 x 200 shown as on a 4:3 screen when a cell is 2.4 times as
// high as wide), at most 320 x 100 (pixel for pixel), centred.
struct PictureFit {
    int left = 0, top = 0;      // first cell of the picture, 0-based
    int columns = 0, rows = 0;  // cells it covers
    bool operator==(const PictureFit&) const = default;
};
PictureFit FitPicture(int columns, int rows);

// A terminal's colours: 24-bit (COLORTERM truecolor or 24bit) or the
// 256-colour palette's cube and greys.
enum class TerminalColours { TrueColour, Palette256 };
TerminalColours ColoursFromEnvironment(const char* colorterm);

// The 256-colour palette entry (16..255) nearest to an RGB colour.
int NearestPaletteColour(uint8_t red, uint8_t green, uint8_t blue);

class PictureRenderer {
public:
    static constexpr int kWidth = 320, kHeight = 200;

    // Until told otherwise the terminal is 80 x 24.
    explicit PictureRenderer(TerminalColours colours) : colours_(colours) { resize(80, 24); }

    // The terminal's size; a change redraws everything. Too small for a
    // row of the picture, the terminal is left empty.
    void resize(int columns, int rows);
    // The terminal's content is unknown: the next render draws everything.
    void invalidate() { full_ = true; }
    const PictureFit& fit() const { return fit_; }

    // What brings the terminal from what it shows to `frame` (320 x 200
    // palette indices) through `dac` (256 x 3 six-bit components). Empty
    // when nothing changed.
    std::string render(const uint8_t* frame, const uint8_t* dac);

    // The colour of each half cell of the fitted picture, top half then
    // bottom half for each cell, row by row: 0xRRGGBB, or the palette
    // entry with 256 colours. What the last render left on the terminal.
    const std::vector<uint32_t>& shown() const { return shown_; }

private:
    void computeCells(const uint8_t* frame, const uint8_t* dac);

    TerminalColours colours_;
    int columns_ = -1, rows_ = -1;
    PictureFit fit_;
    bool full_ = true;
    std::vector<int> xEdges_, yEdges_;  // pixel bounds of each column and half row
    std::vector<uint32_t> cells_;       // this frame's half cells
    std::vector<uint32_t> shown_;       // the terminal's
};

}  // namespace host
