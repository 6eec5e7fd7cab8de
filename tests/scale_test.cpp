// Scaled bitmap drawing: the documented cases, and the drawing against a
// plain step-by-step model on many random pictures and rectangles.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scalemodel.h"
#include "zarnik.h"

namespace {

const size_t kScreenBytes = 64000;
const size_t kGuardBytes = 4096;
const uint8_t kUnwritten = 0xEE;

// A virtual screen with guard bytes after it, all set to kUnwritten.
struct Screen {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kScreenBytes + kGuardBytes, kUnwritten);
    PSTR data() { return reinterpret_cast<PSTR>(bytes.data()); }
};

// Picture pixels that tell their position apart and never equal kUnwritten.
uint8_t PixelAt(int column, int row) { return uint8_t(1 + (column * 7 + row * 31) % 200); }

std::vector<char> MakePicture(UINT width, UINT height, size_t bytes = 0) {
    std::vector<char> picture(bytes ? bytes : size_t(width) * height);
    for (size_t i = 0; i < picture.size(); i++) picture[i] = char(PixelAt(int(i % width), int(i / width)));
    return picture;
}

std::string Describe(const RECT& r, UINT width, UINT height) {
    return std::to_string(width) + "x" + std::to_string(height) + " into (" + std::to_string(r.Left) + "," +
           std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + "," + std::to_string(r.Bottom) + ")";
}

// First differing screen byte, or -1.
long FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] != b[i]) return long(i);
    }
    return -1;
}

// A documented case: which source column each destination column of the
// rectangle shows and which source row each destination row shows, -1 where
// nothing is written.
struct ScaleCase {
    const char* name;
    UINT width, height;
    RECT rect;
    std::function<int(int)> sourceColumn;  // of destination column Left + k
    std::function<int(int)> sourceRow;     // of destination row Top + m
    bool blackPicture;
};

std::function<int(int)> List(std::vector<int> values) {
    return [values](int k) { return k < int(values.size()) ? values[k] : -1; };
}
std::function<int(int)> Shifted(int count) {  // k + 1 for the first count, then nothing
    return [count](int k) { return k < count ? k + 1 : -1; };
}

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name << ": " << Describe(c.rect, c.width, c.height); }

class ScaleCases : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleCases, DrawsTheDocumentedSourcePixels) {
    const ScaleCase& c = GetParam();
    std::vector<char> picture = MakePicture(c.width, c.height);
    if (c.blackPicture) picture.assign(picture.size(), 0);
    BITMAP bmp = {c.width, c.height, picture.data()};
    std::vector<char> before = picture;
    RECT rect = c.rect;

    Screen screen;
    libVirScreen = screen.data();
    VgaScaleBitmap(&rect, &bmp);

    std::vector<uint8_t> expected(kScreenBytes + kGuardBytes, kUnwritten);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            if (x < int(c.rect.Left) || y < int(c.rect.Top) || x >= int(c.rect.Right) || y >= int(c.rect.Bottom))
                continue;
            int column = c.sourceColumn(x - c.rect.Left);
            int row = c.sourceRow(y - c.rect.Top);
            if (column >= 0 && row >= 0) expected[y * 320 + x] = c.blackPicture ? 0 : PixelAt(column, row);
        }
    }
    long at = FirstDifference(screen.bytes, expected);
    EXPECT_EQ(at, -1) << c.name << ": screen byte " << at << " (x " << at % 320 << ", y " << at / 320 << ") is "
                      << int(screen.bytes[at < 0 ? 0 : at]) << ", expected " << int(expected[at < 0 ? 0 : at]);
    EXPECT_EQ(picture, before) << "the picture is left alone";
    EXPECT_EQ(rect.Left, c.rect.Left);
    EXPECT_EQ(rect.Top, c.rect.Top);
    EXPECT_EQ(rect.Right, c.rect.Right);
    EXPECT_EQ(rect.Bottom, c.rect.Bottom);
}

const auto kNothing = List({});

INSTANTIATE_TEST_SUITE_P(
    Documented, ScaleCases,
    ::testing::Values(
        // Steps of 64: pixel (k, m) shows (k + 1, m + 1); the last column and row stay unwritten.
        ScaleCase{"same_size", 10, 8, {5, 7, 15, 15}, Shifted(9), Shifted(7), false},
        // K_X 32: columns 0, 1, 1, 2, 2, ..., 5, 5, then the one that would read column 6.
        ScaleCase{"double_width", 6, 4, {0, 0, 12, 4}, List({0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}), Shifted(3), false},
        // K_X 128: columns 2, 4, 6; the fourth would read column 8.
        ScaleCase{"half_width", 8, 5, {100, 50, 104, 55}, List({2, 4, 6}), Shifted(4), false},
        // K_X 96: column 1, then column 3 is past the picture.
        ScaleCase{"three_into_two", 3, 3, {0, 0, 2, 3}, List({1}), Shifted(2), false},
        ScaleCase{"width_one", 1, 3, {10, 10, 11, 13}, kNothing, Shifted(2), false},
        // Steps of 32 both ways: the screen is filled, nothing past it.
        ScaleCase{"past_the_screen",
                  200,
                  125,
                  {0, 0, 400, 250},
                  [](int k) { return (k + 1) / 2; },
                  [](int m) { return (m + 1) / 2; },
                  false},
        ScaleCase{"zero_width", 10, 10, {20, 20, 20, 30}, kNothing, kNothing, false},
        ScaleCase{"zero_height", 10, 10, {20, 20, 30, 20}, kNothing, kNothing, false},
        ScaleCase{"inverted_width", 10, 10, {30, 20, 20, 30}, kNothing, kNothing, false},
        ScaleCase{"inverted_height", 10, 10, {20, 30, 30, 20}, kNothing, kNothing, false},
        ScaleCase{"colour_0_copied", 4, 4, {0, 0, 4, 4}, Shifted(3), Shifted(3), true}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

// Random pictures and rectangles, drawn by the library and by the model.
struct RandomCase {
    UINT width, height;
    RECT rect;
    size_t bytes;  // of the picture's buffer
};

RandomCase MakeRandomCase(std::mt19937& rng) {
    auto pick = [&rng](int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    RandomCase c{};
    switch (pick(0, 3)) {
    case 0:  // small pictures, enlarged a lot (steps down to 0)
        c.width = UINT(pick(1, 6)), c.height = UINT(pick(1, 6));
        break;
    case 1:  // tall or wide ones, up to the largest steps
        c.width = UINT(pick(1, 1023)), c.height = UINT(pick(1, 64));
        if (pick(0, 1)) std::swap(c.width, c.height);
        break;
    default: c.width = UINT(pick(1, 400)), c.height = UINT(pick(1, 200)); break;
    }
    auto corner = [&](int screen) {
        switch (pick(0, 4)) {
        case 0: return UINT(pick(0, 65535));
        case 1: return UINT(pick(screen - 5, screen + 5));
        default: return UINT(pick(0, screen));
        }
    };
    auto size = [&](UINT picture) {
        switch (pick(0, 5)) {
        case 0: return pick(-40, 0);               // empty or inverted
        case 1: return int(picture) * pick(1, 4);  // divides the step evenly
        case 2: return pick(1, 4000);              // far past the screen
        case 3: return int(picture) / pick(1, 4) + 1;
        default: return pick(1, 330);
        }
    };
    c.rect.Left = corner(320);
    c.rect.Top = corner(200);
    c.rect.Right = UINT(c.rect.Left + size(c.width));
    c.rect.Bottom = UINT(c.rect.Top + size(c.height));
    c.bytes = size_t(c.width) * c.height;
    if (c.bytes > 65536) c.bytes = 65536;  // every 16-bit index stays inside
    return c;
}

TEST(ScaleModel, EveryPixelAsTheStepsGiveIt) {
    std::mt19937 rng(20261222);
    Screen actual, expected;
    for (int n = 0; n < 3000; n++) {
        RandomCase c = MakeRandomCase(rng);
        std::vector<char> picture = MakePicture(c.width, c.height, c.bytes);
        BITMAP bmp = {c.width, c.height, picture.data()};
        actual.bytes.assign(actual.bytes.size(), kUnwritten);
        expected.bytes.assign(expected.bytes.size(), kUnwritten);

        libVirScreen = actual.data();
        RECT rect = c.rect;
        VgaScaleBitmap(&rect, &bmp);
        ModelScale(c.rect, bmp.Width, bmp.Height, reinterpret_cast<const uint8_t*>(bmp.Buffer), expected.bytes.data());

        long at = FirstDifference(actual.bytes, expected.bytes);
        ASSERT_EQ(at, -1) << Describe(c.rect, c.width, c.height) << ": first difference at byte " << at;
    }
}

// Pictures past 65536 pixels wrap the 16-bit source index, as on the target.
TEST(ScaleModel, OversizedPicturesWrapTheSourceIndex) {
    const struct {
        UINT width, height;
        RECT rect;
    } cases[] = {
        {300, 300, {0, 0, 300, 200}},
        {1023, 200, {0, 0, 320, 200}},
        {257, 256, {10, 0, 100, 199}},
    };
    Screen actual, expected;
    for (const auto& c : cases) {
        std::vector<char> picture = MakePicture(c.width, c.height, 65536);
        BITMAP bmp = {c.width, c.height, picture.data()};
        actual.bytes.assign(actual.bytes.size(), kUnwritten);
        expected.bytes.assign(expected.bytes.size(), kUnwritten);
        libVirScreen = actual.data();
        RECT rect = c.rect;
        VgaScaleBitmap(&rect, &bmp);
        ModelScale(c.rect, bmp.Width, bmp.Height, reinterpret_cast<const uint8_t*>(bmp.Buffer), expected.bytes.data());
        EXPECT_EQ(FirstDifference(actual.bytes, expected.bytes), -1) << Describe(c.rect, c.width, c.height);
    }
}

}  // namespace
