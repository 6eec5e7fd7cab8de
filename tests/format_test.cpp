// The run time's printf family against the C library's over a table of
// formats, and over many doubles drawn from all of their bit patterns.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dosrt.h"
#include "format.h"

namespace {

template <class... Args>
void SameAsHost(const char* format, Args... args) {
    char ours[1200], host[1200];
    int ourLength = sprintf(ours, format, args...);  // the run time's
    int hostLength = std::snprintf(host, sizeof host, format, args...);
    EXPECT_STREQ(ours, host) << "format \"" << format << "\"";
    EXPECT_EQ(ourLength, hostLength) << "format \"" << format << "\"";
}

TEST(Format, IntegersAsTheCLibrary) {
    SameAsHost("%d %i %u", 42, -42, 42u);
    SameAsHost("[%5d] [%-5d] [%05d] [%+d] [% d] [%+5d] [%-+5d]", 42, 42, 42, 42, 42, -42, 42);
    SameAsHost("[%.3d] [%8.3d] [%08.3d] [%.0d] [%5.0d] [%-08d]", 7, -7, 7, 0, 0, -7);
    SameAsHost("%x %X %#x %#X %#o %o %#.0o %.0x", 0xbeefu, 0xbeefu, 255u, 255u, 8u, 8u, 0u, 0u);
    SameAsHost("[%#08x] [%-#8x] [%#5.3x] [%#x]", 0x1fu, 0x1fu, 0xau, 0u);
    SameAsHost("%d %d %u", INT32_MIN, INT32_MAX, UINT32_MAX);
    SameAsHost("%ld %lu %lx %lld %llu %llx", LONG_MIN, ULONG_MAX, 0xdeadbeefUL, LLONG_MIN, ULLONG_MAX,
               0x123456789abcdefULL);
    SameAsHost("%hd %hu %hx %hhd %hhu %hhx", 70000, 70000, 0x12345, 300, 300, 0x1ff);
    SameAsHost("[%*d] [%-*d] [%*d] [%.*d] [%.*d]", 6, 1, 6, 2, -6, 3, 4, 5, -1, 6);
}

TEST(Format, CharactersStringsPointersAsTheCLibrary) {
    SameAsHost("[%c] [%3c] [%-3c] [%%] [%5s] [%-5s] [%.2s] [%5.1s]", 'a', 'b', 'c', "xy", "xy", "xyz", "xyz");
    SameAsHost("[%s] [%10s]", "", "Привет");  // bytes as they are, UTF-8 or CP866
    int object = 0;
    SameAsHost("[%p] [%20p] [%-20p]", static_cast<void*>(&object), static_cast<void*>(&object),
               static_cast<void*>(&object));
    SameAsHost("[%p]", static_cast<void*>(nullptr));
}

TEST(Format, DoublesAsTheCLibrary) {
    SameAsHost("%f %e %g %E %G %F", 3.14159265358979, 3.14159265358979, 3.14159265358979, 1e-10, 1e-10, 2.5);
    SameAsHost("[%10.3f] [%-10.3f] [%010.3f] [%+.2f] [% .2f] [%.0f] [%#.0f] [%#.0e]", 2.0, 2.0, -2.0, 1.0, 1.0, 2.5,
               3.5, 1.0);
    SameAsHost("%.0f %.0f %.0f %.1f %.2f %.3e", 0.5, 1.5, 2.5, 0.05, 1.005, 9.9995e10);
    SameAsHost("%g %g %g %g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001, 123456789.0, 0.0, -0.0);
    SameAsHost("%#g %#.3g %.0g %.1g %.20g %.17g", 1.0, 100.0, 12.0, 0.95, 0.1, 1.0 / 3);
    SameAsHost("%f %e %g", 1e308, 5e-324, 2.2250738585072014e-308);
    SameAsHost("%.40f %.30e", 1e-20, 123.456);
    SameAsHost("%f %F %e %g %5f %-6f| %05f %+f", HUGE_VAL, -HUGE_VAL, NAN, -NAN, HUGE_VAL, HUGE_VAL, HUGE_VAL,
               HUGE_VAL);
}

TEST(Format, DoublesOfEveryKindAsTheCLibrary) {
    std::mt19937_64 random(866);
    const char* formats[] = {"%.17g", "%.3e", "%f", "%.0f", "%g", "%#.10g", "%.25e", "%.12f"};
    for (int i = 0; i < 20000; i++) {
        uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Every range of magnitudes, not only the huge and the tiny.
        int exponent;
        if (i % 2) value = std::ldexp(std::frexp(value, &exponent), static_cast<int>(random() % 120) - 60);
        for (const char* format : formats) {
            char ours[1200], host[1200];
            sprintf(ours, format, value);
            std::snprintf(host, sizeof host, format, value);
            ASSERT_STREQ(ours, host) << "format \"" << format << "\", bits " << std::hex << bits;
        }
    }
}

TEST(Format, WhatTheCLibraryLeavesOpen) {
    char out[64];
    // An unknown conversion and a format that ends inside one are copied out.
    EXPECT_EQ(sprintf(out, "%y|%5"), 5);
    EXPECT_STREQ(out, "%y|%5");
    // %n takes its argument and writes nothing through it.
    int n = 7;
    sprintf(out, "ab%n%d", &n, 5);
    EXPECT_STREQ(out, "ab5");
    EXPECT_EQ(n, 7);
    EXPECT_EQ(sprintf(out, "[%s]", static_cast<const char*>(nullptr)), 8);
    // A * width of INT_MIN: left-justified, cut to the bound (its negation overflowed).
    std::vector<char> wide(100010);
    EXPECT_EQ(sprintf(wide.data(), "%*d|", INT_MIN, 5), 100001);
    EXPECT_EQ(wide[0], '5');
    EXPECT_EQ(wide[99999], ' ');
    EXPECT_STREQ(out, "[(null)]");
}

}  // namespace
