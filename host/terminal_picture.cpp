/*
 * Turns frames of palette indices into the escape sequences and block glyphs that update a
 * terminal. resize() fits the picture and prepares the pixel bounds; render() averages the frame
 * into half cells through computeCells(), compares them with what was last sent and writes the
 * cells that differ. Colours are 24-bit values or palette entries, by the mode given at
 * construction. shown_ and full_ carry the terminal's state from one call to the next, so the
 * returned strings must all reach the terminal, in order.
 */
#include "terminal_picture.h"

#include <algorithm>
#include <cstring>

#include "capture.h"

namespace host {

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFFu;  // a colour the terminal's state is not known to have

constexpr char kUpperHalf[] = "\xE2\x96\x80";
constexpr char kLowerHalf[] = "\xE2\x96\x84";
constexpr char kFullBlock[] = "\xE2\x96\x88";

// The levels of the 256-colour palette's 6x6x6 cube (entries 16..231).
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The index of the cube level nearest to v. The levels are 40 apart from 95 on but the first gap
// is 95, so the two lowest steps have cut-offs of their own: 47 gives 0, 48 and 114 give 1 (95),
// 115 gives 2 (135), 255 gives 5.
int CubeStep(int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; }

int Digits(uint32_t v) { return v >= 100 ? 3 : v >= 10 ? 2 : 1; }

// Takes the digits from the lowest up and so fills the text from the right: 137 stores 7, 3, then
// 1.
void AppendNumber(std::string& out, uint32_t v) {
    char text[4];
    int n = Digits(v);
    for (int i = n - 1; i >= 0; i--, v /= 10) text[i] = static_cast<char>('0' + v % 10);
    out.append(text, n);
}

// Positions are 0-based here and 1-based in the terminal's sequence: row 0, column 2 gives
// ESC[1;3H.
void MoveTo(std::string& out, int row, int column) {
    out += "\x1b[";
    AppendNumber(out, row + 1);
    out += ';';
    AppendNumber(out, column + 1);
    out += 'H';
}

}  // namespace

// Clamps first, so a negative size counts as 0, then shortens the side that is too long for 16:5.
// At 80 x 24, 80 * 5 = 400 exceeds 24 * 16 = 384: c becomes 76 and left 2. At 100 x 50 the width
// decides: r becomes 31 and top 9.
PictureFit FitPicture(int columns, int rows) {
    PictureFit fit;
    int c = std::clamp(columns, 0, PictureRenderer::kWidth);
    int r = std::clamp(rows, 0, PictureRenderer::kHeight / 2);
    if (c * 5 > r * 16) {
        c = r * 16 / 5;
    } else {
        r = c * 5 / 16;
    }
    // The divisions can give 0 (three columns make 15 / 16); resize() and render() recognise the
    // all-zero fit returned then.
    if (c < 1 || r < 1) return fit;
    fit.columns = c;
    fit.rows = r;
    fit.left = (columns - c) / 2;
    fit.top = (rows - r) / 2;
    return fit;
}

// The match is exact, case included: an empty string, a null pointer or "TrueColor" gives the
// palette.
TerminalColours ColoursFromEnvironment(const char* colorterm) {
    if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0)) {
        return TerminalColours::TrueColour;
    }
    return TerminalColours::Palette256;
}

int NearestPaletteColour(uint8_t red, uint8_t green, uint8_t blue) {
    int r = CubeStep(red), g = CubeStep(green), b = CubeStep(blue);
    auto square = [](int v) { return v * v; };
    int cubeDistance = square(kCubeLevels[r] - red) + square(kCubeLevels[g] - green) + square(kCubeLevels[b] - blue);
    // The mean picks the nearest of the greys 8, 18 ... 238. For 128, 128, 128 that is (128 - 3) /
    // 10 = 12, level 128 at distance 0, against 3 * 49 = 147 for the cube's 135, so the result is
    // entry 244. A tie goes to the cube.
    int grey = std::clamp(((red + green + blue) / 3 - 3) / 10, 0, 23);
    int level = 8 + 10 * grey;
    int greyDistance = square(level - red) + square(level - green) + square(level - blue);
    if (greyDistance < cubeDistance) return 232 + grey;
    return 16 + 36 * r + 6 * g + b;
}

void PictureRenderer::resize(int columns, int rows) {
    // Returning here keeps shown_, so repeating the same size causes no redraw.
    if (columns == columns_ && rows == rows_) return;
    columns_ = columns;
    rows_ = rows;
    fit_ = FitPicture(columns, rows);
    xEdges_.clear();
    yEdges_.clear();
    cells_.clear();
    shown_.clear();
    full_ = true;
    if (fit_.columns < 1) return;  // too small for the picture: render() clears it
    // One more edge than columns, since column i covers edges i to i + 1. With 76 columns they run
    // 0, 4, 8, 12, 16, 21: spans of 4 or 5 pixels without gaps. The fit has at most 320 columns
    // and 200 half rows, so no span is empty and computeCells() never divides by 0.
    for (int i = 0; i <= fit_.columns; i++) xEdges_.push_back(i * kWidth / fit_.columns);
    for (int j = 0; j <= 2 * fit_.rows; j++) yEdges_.push_back(j * kHeight / (2 * fit_.rows));
    cells_.assign(size_t(fit_.columns) * fit_.rows * 2, 0);
    shown_.assign(cells_.size(), kUnknown);
}

// Each half cell is the mean colour of the pixels it stands for.
void PictureRenderer::computeCells(const uint8_t* frame, const uint8_t* dac) {
    uint8_t rgb[256][3];
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < 3; k++) rgb[i][k] = DacTo8(dac[i * 3 + k]);
    for (int j = 0; j < 2 * fit_.rows; j++) {
        int y0 = yEdges_[j], y1 = yEdges_[j + 1];
        // The halves of a cell lie side by side, so a half row fills every second entry. With 76
        // columns, j = 3 starts at 1 * 152 + 1 = 153, the lower half of the second row's first
        // cell.
        uint32_t* out = &cells_[size_t(j / 2) * fit_.columns * 2 + (j & 1)];
        for (int i = 0; i < fit_.columns; i++) {
            int x0 = xEdges_[i], x1 = xEdges_[i + 1];
            uint32_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; y++) {
                const uint8_t* line = frame + y * kWidth;
                for (int x = x0; x < x1; x++) {
                    const uint8_t* c = rgb[line[x]];
                    sum[0] += c[0];
                    sum[1] += c[1];
                    sum[2] += c[2];
                }
            }
            uint32_t count = uint32_t((y1 - y0) * (x1 - x0));
            uint8_t red = uint8_t((sum[0] + count / 2) / count);
            uint8_t green = uint8_t((sum[1] + count / 2) / count);
            uint8_t blue = uint8_t((sum[2] + count / 2) / count);
            out[i * 2] = colours_ == TerminalColours::TrueColour ? uint32_t(red) << 16 | uint32_t(green) << 8 | blue
                                                                 : uint32_t(NearestPaletteColour(red, green, blue));
        }
    }
}

std::string PictureRenderer::render(const uint8_t* frame, const uint8_t* dac) {
    std::string out;
    if (fit_.columns < 1) {
        // Not a row of the picture fits (three columns or fewer, no rows):
        // an empty terminal, where no note would fit either.
        if (full_) out = "\x1b[0m\x1b[2J";
        full_ = false;
        return out;
    }
    computeCells(frame, dac);
    bool full = full_;
    full_ = false;
    // Colours are reset before the erase because many terminals clear with the current background.
    if (full) out = "\x1b[0m\x1b[2J";

    bool trueColour = colours_ == TerminalColours::TrueColour;
    // The length of a colour's SGR parameters (after "38;" or "48;").
    auto paramLength = [trueColour](uint32_t colour) {
        if (!trueColour) return 2 + Digits(colour);
        return 2 + Digits(colour >> 16) + 1 + Digits((colour >> 8) & 0xFF) + 1 + Digits(colour & 0xFF);
    };
    auto appendParam = [&](uint32_t colour) {
        if (trueColour) {
            out += "2;";
            AppendNumber(out, colour >> 16);
            out += ';';
            AppendNumber(out, (colour >> 8) & 0xFF);
            out += ';';
            AppendNumber(out, colour & 0xFF);
        } else {
            out += "5;";
            AppendNumber(out, colour);
        }
    };

    uint32_t fg = kUnknown, bg = kUnknown;  // the terminal's colours now
    // Bytes of the SGR that sets foreground `f` and background `b` from the
    // current colours (kUnknown: that one may stay as it is).
    auto sgrCost = [&](uint32_t f, uint32_t b) {
        bool setF = f != kUnknown && f != fg, setB = b != kUnknown && b != bg;
        if (!setF && !setB) return 0;
        // ESC, [ and m make 3 bytes, "38;" or "48;" 3 more each. Palette colours 196 on 21, both
        // new, cost 3 + 8 + 7 + 1 = 19. This count must match what setColours() writes, or the
        // choice of glyph below goes wrong.
        return 3 + (setF ? 3 + paramLength(f) : 0) + (setB ? 3 + paramLength(b) : 0) + (setF && setB ? 1 : 0);
    };
    auto setColours = [&](uint32_t f, uint32_t b) {
        bool setF = f != kUnknown && f != fg, setB = b != kUnknown && b != bg;
        if (!setF && !setB) return;
        out += "\x1b[";
        if (setF) {
            out += "38;";
            appendParam(f);
            fg = f;
        }
        if (setB) {
            out += setF ? ";48;" : "48;";
            appendParam(b);
            bg = b;
        }
        out += 'm';
    };

    int atRow = -1, atColumn = -1;  // the terminal's cursor, -1 when unknown
    for (int r = 0; r < fit_.rows; r++) {
        int row = fit_.top + r;
        for (int c = 0; c < fit_.columns; c++) {
            size_t index = (size_t(r) * fit_.columns + c) * 2;
            uint32_t upper = cells_[index], lower = cells_[index + 1];
            if (!full && shown_[index] == upper && shown_[index + 1] == lower) continue;
            shown_[index] = upper;
            shown_[index + 1] = lower;

            int column = fit_.left + c;
            // A gap to the right in the same row takes the shorter relative move: from column 10
            // to 15 it is ESC[5C, and a move by one leaves the number out.
            if (atRow != row || atColumn > column || atColumn < 0) {
                MoveTo(out, row, column);
            } else if (atColumn < column) {
                out += "\x1b[";
                if (column - atColumn > 1) AppendNumber(out, column - atColumn);
                out += 'C';
            }

            // The cheapest of the glyphs that show this cell.
            if (upper == lower) {
                // A space takes 1 byte and the full block 3, hence the 2. If the foreground
                // already has the colour and the background does not, the block wins with no SGR
                // at all.
                if (sgrCost(kUnknown, upper) <= sgrCost(upper, kUnknown) + 2) {
                    setColours(kUnknown, upper);
                    out += ' ';
                } else {
                    setColours(upper, kUnknown);
                    out += kFullBlock;
                }
            } else if (sgrCost(upper, lower) <= sgrCost(lower, upper)) {
                setColours(upper, lower);
                out += kUpperHalf;
            } else {
                setColours(lower, upper);
                out += kLowerHalf;
            }
            atRow = row;
            atColumn = column + 1 < columns_ ? column + 1 : -1;  // no autowrap: the last column holds it
        }
    }
    // The next render assumes no colours, and whatever else writes to the terminal starts from its
    // defaults.
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

}  // namespace host
