// The mode 13h picture in half-block cells: where it sits in a terminal,
// the 256-colour choice, and drawing by difference.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "terminal_picture.h"

namespace {

using host::FitPicture;
using host::PictureFit;
using host::PictureRenderer;
using host::TerminalColours;

// The expected fit lists column, row, columns and rows. A cell is two half blocks high, so 320 x
// 200 pixels take 16 columns to 5 rows. An 80 x 24 terminal is limited by its rows: 24 * 16 / 5
// gives 76 columns, and (80 - 76) / 2 = 2 is the left margin. At 100 x 40 the columns decide: 31
// rows, starting at row (40 - 31) / 2 = 4. Growth stops at 320 x 100, so 400 x 120 only gets
// margins.
TEST(PictureFit, LargestSixteenToFiveAreaCentred) {
    struct Case {
        int columns, rows;
        PictureFit fit;
    };
    const Case cases[] = {
        {160, 50, {0, 0, 160, 50}},                                    // 2 x 2 pixels a half cell
        {160, 51, {0, 0, 160, 50}},     {320, 100, {0, 0, 320, 100}},  // pixel for pixel
        {400, 120, {40, 10, 320, 100}}, {80, 24, {2, 0, 76, 24}},
        {100, 40, {0, 4, 100, 31}},     {3, 1, {0, 0, 3, 0}},  // too small for a row: nothing
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        PictureFit fit = FitPicture(c.columns, c.rows);
        // With no room for a row, either dimension may be the zero one; the other fields are not
        // checked.
        if (c.fit.rows == 0) {
            EXPECT_TRUE(fit.columns == 0 || fit.rows == 0);
        } else {
            EXPECT_EQ(fit, c.fit);
        }
    }
}

// Entries 16 to 231 are a 6 x 6 x 6 cube with the levels 0, 95, 135, 175, 215 and 255; 232 to 255
// are greys from 8 in steps of 10. Grey 100 lies 5 from the cube's 95 but 2 from the grey 98,
// which is entry 232 + 9 = 241.
TEST(PictureColours, NearestOfTheCubeAndTheGreys) {
    struct Case {
        uint8_t r, g, b;
        int entry;
    };
    const Case cases[] = {
        {0, 0, 0, 16},        {255, 255, 255, 231}, {255, 0, 0, 196},     {0, 95, 135, 16 + 6 * 1 + 2},
        {128, 128, 128, 244}, {8, 8, 8, 232},       {238, 238, 238, 255}, {100, 100, 100, 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
        EXPECT_EQ(host::NearestPaletteColour(c.r, c.g, c.b), c.entry);
    }
    EXPECT_EQ(host::ColoursFromEnvironment("truecolor"), TerminalColours::TrueColour);
    EXPECT_EQ(host::ColoursFromEnvironment("24bit"), TerminalColours::TrueColour);
    // Null and an unknown word both fall back to the palette.
    EXPECT_EQ(host::ColoursFromEnvironment(nullptr), TerminalColours::Palette256);
    EXPECT_EQ(host::ColoursFromEnvironment("yes"), TerminalColours::Palette256);
}

TEST(PictureRenderer, DrawsEverythingOnceThenOnlyWhatChanged) {
    std::vector<uint8_t> frame(64000, 1);
    std::array<uint8_t, 768> dac{};
    // A colour is three bytes, red, green and blue, each 0 to 63. The red of colour 1 is byte 1 *
    // 3, the blue of colour 2 is byte 2 * 3 + 2 = 8, and 63 must come out as 255.
    dac[3] = 63;  // colour 1 red, colour 2 blue
    dac[8] = 63;
    PictureRenderer renderer(TerminalColours::TrueColour);
    renderer.resize(160, 50);
    std::string first = renderer.render(frame.data(), dac.data());
    EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u) << "a full frame clears first";
    EXPECT_NE(first.find("48;2;255;0;0m"), std::string::npos);
    EXPECT_EQ(renderer.render(frame.data(), dac.data()), "") << "nothing changed, nothing sent";

    // Pixels (10..11, 4..5): the upper half of cell (5, 1) only.
    for (int y = 4; y < 6; y++)
        for (int x = 10; x < 12; x++) frame[y * 320 + x] = 2;
    std::string change = renderer.render(frame.data(), dac.data());
    // Terminal positions count from 1, so cell (5, 1) is addressed as 2;6. The foreground paints
    // the upper half and the background the lower, so the unchanged red is sent along with the new
    // blue.
    EXPECT_EQ(change, "\x1b[2;6H\x1b[38;2;0;0;255;48;2;255;0;0m\xE2\x96\x80\x1b[0m")
        << "one cell: move, its colours, the upper half block";
    // Two 0xRRGGBB values are kept for each cell, the upper half first.
    EXPECT_EQ(renderer.shown()[(1 * 160 + 5) * 2], 0x0000FFu);
    EXPECT_EQ(renderer.shown()[(1 * 160 + 5) * 2 + 1], 0xFF0000u);

    // A half-covered block shows the mean of its pixels.
    frame[6 * 320 + 10] = 2;
    // Two of the four pixels of the lower half are now blue: 255 * 2 / 4 = 127.5, rounded to 0x80
    // in both red and blue.
    frame[6 * 320 + 11] = 2;
    renderer.render(frame.data(), dac.data());
    EXPECT_EQ(renderer.shown()[(1 * 160 + 5) * 2 + 1], 0x800080u) << "half red, half blue";

    // The frame is the same as before, so only the forgotten state can cause this full redraw.
    renderer.invalidate();
    EXPECT_EQ(renderer.render(frame.data(), dac.data()).rfind("\x1b[0m\x1b[2J", 0), 0u);
}

// Below a row of the picture the terminal is cleared, once; grown again
// it gets the whole picture.
TEST(PictureRenderer, TooSmallATerminalIsClearedAndThePictureComesBack) {
    std::vector<uint8_t> frame(64000, 1);
    std::array<uint8_t, 768> dac{};
    dac[3] = 63;
    struct Case {
        int columns, rows;
    };
    const Case cases[] = {{3, 24}, {3, 1}, {1, 1}, {0, 0}, {0, 30}, {30, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        PictureRenderer renderer(TerminalColours::TrueColour);
        renderer.resize(160, 50);
        // The picture has to be up first, so that the small size has something to clear.
        renderer.render(frame.data(), dac.data());
        renderer.resize(c.columns, c.rows);
        EXPECT_EQ(renderer.fit(), PictureFit{});
        EXPECT_EQ(renderer.render(frame.data(), dac.data()), "\x1b[0m\x1b[2J");
        EXPECT_EQ(renderer.render(frame.data(), dac.data()), "") << "cleared once";
        // Setting an unchanged size must not count as a resize, or the terminal would be cleared
        // again.
        renderer.resize(c.columns, c.rows);
        EXPECT_EQ(renderer.render(frame.data(), dac.data()), "") << "the same size again";
        renderer.resize(160, 50);
        std::string back = renderer.render(frame.data(), dac.data());
        EXPECT_EQ(back.rfind("\x1b[0m\x1b[2J", 0), 0u);
        EXPECT_NE(back.find("48;2;255;0;0m"), std::string::npos);
        EXPECT_EQ(renderer.shown().size(), 160u * 50 * 2);
    }
    // Never told its size: an 80 x 24 terminal.
    PictureRenderer unsized(TerminalColours::TrueColour);
    EXPECT_EQ(unsized.fit(), FitPicture(80, 24));
    EXPECT_NE(unsized.render(frame.data(), dac.data()).find("48;2;255;0;0m"), std::string::npos);
}

}  // namespace
