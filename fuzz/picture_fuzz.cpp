// The mode 13h picture renderer on arbitrary frames, palettes and terminal
// sizes (0 x 0 included), frame after frame, in both kinds of colour. Its
// output goes through the small model of a terminal. What must hold: the
// output holds only the renderer's own sequences and its block glyphs;
// nothing is drawn past the terminal's edges or outside the picture's
// fitted area; and after every frame each half cell of that area shows
// the mean colour of the pixels it stands for (the nearest palette entry
// with 256 colours). A terminal too small for a row of the picture is
// left empty.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "terminal_picture.h"
#include "terminalmodel.h"

namespace {

using host::PictureFit;
using host::PictureRenderer;
using host::TerminalColours;

using fuzz::Cell;
using fuzz::Check;
using fuzz::Terminal;

constexpr int kWidth = PictureRenderer::kWidth, kHeight = PictureRenderer::kHeight;

// The colour the half cell (i, j) of `fit` stands for, worked out here
// from the pixels, not by the renderer.
uint32_t Expected(const uint8_t* frame, const uint8_t* dac, const PictureFit& fit, int i, int j, bool trueColour) {
    int x0 = i * kWidth / fit.columns, x1 = (i + 1) * kWidth / fit.columns;
    int y0 = j * kHeight / (2 * fit.rows), y1 = (j + 1) * kHeight / (2 * fit.rows);
    uint32_t sum[3] = {0, 0, 0};
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            for (int k = 0; k < 3; k++) sum[k] += host::DacTo8(dac[frame[y * kWidth + x] * 3 + k]);
    uint32_t n = uint32_t((x1 - x0) * (y1 - y0));
    uint8_t mean[3];
    for (int k = 0; k < 3; k++) mean[k] = uint8_t((sum[k] + n / 2) / n);
    if (trueColour) return uint32_t(mean[0]) << 16 | uint32_t(mean[1]) << 8 | mean[2];
    return uint32_t(host::NearestPaletteColour(mean[0], mean[1], mean[2]));
}

// The colours of a cell's upper and lower half, from its glyph.
void Halves(const Cell& cell, uint32_t& upper, uint32_t& lower) {
    if (cell.glyph == "\xE2\x96\x80") {
        upper = cell.fg, lower = cell.bg;
    } else if (cell.glyph == "\xE2\x96\x84") {
        upper = cell.bg, lower = cell.fg;
    } else if (cell.glyph == "\xE2\x96\x88") {
        upper = lower = cell.fg;
    } else {
        Check(cell.glyph == " ", "a glyph that is not a block");
        upper = lower = cell.bg;
    }
}

void CheckShown(const Terminal& terminal, const PictureFit& fit, const uint8_t* frame, const uint8_t* dac,
                bool trueColour) {
    for (int row = 0; row < terminal.rows; row++)
        for (int column = 0; column < terminal.columns; column++) {
            const Cell& cell = terminal.cells[size_t(row) * terminal.columns + column];
            int i = column - fit.left, r = row - fit.top;
            if (i < 0 || i >= fit.columns || r < 0 || r >= fit.rows) {
                Check(cell.glyph.empty(), "drawn outside the picture");
                continue;
            }
            uint32_t upper, lower;
            Halves(cell, upper, lower);
            Check(upper == Expected(frame, dac, fit, i, 2 * r, trueColour), "upper half in the wrong colour");
            Check(lower == Expected(frame, dac, fit, i, 2 * r + 1, trueColour), "lower half in the wrong colour");
        }
}

}  // namespace

// Input: the first size (two bytes) and the kind of colour, then steps:
// 0 resize (two bytes), 1 a run of pixels (offset high, low, length,
// index), 2 a DAC entry (index, red, green, blue), 3 a redraw asked for,
// anything else a frame drawn and checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    auto sizeOf = [](uint8_t c, uint8_t r) { return std::pair<int, int>{c % 331, r % 111}; };
    auto [columns, rows] = sizeOf(data[0], data[1]);
    bool trueColour = data[2] & 1;
    PictureRenderer renderer(trueColour ? TerminalColours::TrueColour : TerminalColours::Palette256);
    renderer.resize(columns, rows);
    Terminal terminal(columns, rows);
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight, 0);
    uint8_t dac[768];
    for (int i = 0; i < 768; i++) dac[i] = uint8_t((i * 7) & 63);

    int frames = 0;
    for (size_t i = 3; i < size && frames < 12;) {
        uint8_t step = data[i++] % 5;
        if (step == 0 && i + 2 <= size) {
            auto [c, r] = sizeOf(data[i], data[i + 1]);
            i += 2;
            renderer.resize(c, r);
            Check(renderer.fit() == host::FitPicture(c, r), "the fit is not the terminal's");
            if (c != columns || r != rows)
                terminal = Terminal(c, r);  // a resized terminal's content is not to be trusted
            columns = c, rows = r;
        } else if (step == 1 && i + 4 <= size) {
            size_t at = size_t(data[i] << 8 | data[i + 1]) * 4 % frame.size();
            size_t length = std::min<size_t>(data[i + 2] * 8u, frame.size() - at);
            std::memset(frame.data() + at, data[i + 3], length);
            i += 4;
        } else if (step == 2 && i + 4 <= size) {
            for (int k = 0; k < 3; k++) dac[data[i] * 3 + k] = data[i + 1 + k] & 63;
            i += 4;
        } else if (step == 3) {
            renderer.invalidate();
        } else {
            terminal.Apply(renderer.render(frame.data(), dac));
            CheckShown(terminal, renderer.fit(), frame.data(), dac, trueColour);
            frames++;
        }
    }
    return 0;
}
