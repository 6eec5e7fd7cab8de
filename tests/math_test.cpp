// The identity matrix and the sine and cosine tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarnik.h"

namespace {

// Checks the sine and cosine tables and the identity matrix down to the last bit. The fixture
// lends its own two vectors to the library through the global pointers SinBuff and CosBuff, has
// InitSinCos fill them before each test, and takes the pointers back afterwards. Exact comparisons
// go through Bits, which copies a float's bytes into an integer, so 0.0 and -0.0 count as
// different.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// %.7g drops trailing zeros, so an exact 0 or 1 prints as "0" or "1", as the first row of the
// table expects.
std::string SevenDigits(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

// Tables with room past entry 510, so that writes beyond it show.
class SinCosTest : public ::testing::Test {
protected:
    static const size_t kRoom = 520;
    // Outside -1 to 1, so no sine or cosine can be mistaken for an untouched entry.
    static constexpr float kGuard = -12345.0f;
    std::vector<float> sines = std::vector<float>(kRoom, kGuard);
    std::vector<float> cosines = std::vector<float>(kRoom, kGuard);

    void SetUp() override {
        // InitSinCos takes no arguments and finds the tables through these globals, so they must
        // be set first.
        SinBuff = sines.data();
        CosBuff = cosines.data();
        InitSinCos();
    }
    // The vectors die with the fixture; the globals must not point at them after that.
    void TearDown() override { SinBuff = CosBuff = nullptr; }
};

TEST_F(SinCosTest, EveryEntryIsTheDoubleResultWithPiAs314RoundedToFloat) {
    for (unsigned i = 0; i <= 510; i++) {
        // Narrowed to float once, at the end. With 3.14 for pi, entry 180 is sin(3.14) =
        // 0.001592653, not 0.
        float sine = float(std::sin(double(i) * 3.14 / double(180.0f)));
        float cosine = float(std::cos(double(i) * 3.14 / double(180.0f)));
        EXPECT_EQ(Bits(sines[i]), Bits(sine)) << "sine entry " << i;
        EXPECT_EQ(Bits(cosines[i]), Bits(cosine)) << "cosine entry " << i;
    }
}

TEST_F(SinCosTest, PublishedValuesToSevenDigits) {
    const struct {
        unsigned index;
        const char* sine;
        const char* cosine;
    } table[] = {
        {0, "0", "1"},
        {1, "0.01744356", "0.9998478"},
        {30, "0.4997701", "0.8661581"},
        {45, "0.7068252", "0.7073883"},
        {90, "0.9999997", "0.0007963267"},
        {180, "0.001592653", "-0.9999987"},
        {270, "-0.9999971", "-0.002388978"},
        {360, "-0.003185302", "0.9999949"},
        {510, "0.5039029", "-0.8637604"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(SevenDigits(sines[row.index]), row.sine) << "sine entry " << row.index;
        EXPECT_EQ(SevenDigits(cosines[row.index]), row.cosine) << "cosine entry " << row.index;
    }
}

TEST_F(SinCosTest, NothingPastEntry510IsWritten) {
    for (size_t i = 511; i < kRoom; i++) {
        EXPECT_EQ(sines[i], kGuard) << "sine entry " << i;
        EXPECT_EQ(cosines[i], kGuard) << "cosine entry " << i;
    }
}

TEST(Matrix, BecomesTheIdentityWhateverItHeld) {
    const uint8_t fills[] = {0x00, 0xFF, 0x7F, 0x80, 0xA5};
    for (uint8_t fill : fills) {
        MATRIX matrix;
        std::memset(&matrix, fill, sizeof matrix);
        InitMatrix(&matrix);
        float values[16];
        std::memcpy(values, &matrix, sizeof values);
        for (int i = 0; i < 16; i++) {
            // In a row of 16 floats the diagonal of a 4 x 4 matrix is at 0, 5, 10 and 15.
            float expected = (i % 5 == 0) ? 1.0f : 0.0f;
            EXPECT_EQ(Bits(values[i]), Bits(expected))
                << "member " << i / 4 << i % 4 << " after filling with " << int(fill);
        }
    }
}

}  // namespace
