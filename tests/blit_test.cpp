// The colour and monochrome blitters, against plain per-pixel models of
// their walks, on a virtual screen with guard bytes on both sides.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testmachine.h"

namespace {

// Bitmaps are drawn by the real blitters into a 320 x 200 virtual screen, and the result is
// compared with a slow model that handles one pixel at a time. The usual path of a test is to fill
// the screen, copy it, let the model change the copy, let the routine draw on the screen, and then
// call expectScreen, which also checks the guard bytes. Tables pair each routine with the facts
// that select its model. The random generators have fixed seeds, and a few tests use written-out
// expectations in place of a model.
constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kScreenBytes = kWidth * kHeight;
// 4096 bytes are a little over twelve rows of 320, so a walk that runs some rows too far up or
// down still lands in memory the fixture owns and checks.
constexpr int kGuardBytes = 4096;
constexpr uint8_t kGuard = 0xA5;

using Screen = std::vector<uint8_t>;
using Blitter = void (*)(PBITMAP, PBMPOUTINFO);
using MonoBlitter = void (*)(PBITMAP, PBMPOUTINFO, BYTE);

// A bitmap owning exactly Width x Height bytes, so that a read past them
// is caught by the sanitizer build.
struct TestBitmap {
    std::vector<char> bytes;
    BITMAP bmp;
    TestBitmap(UINT width, UINT height, std::vector<char> data) : bytes(std::move(data)) {
        // The pointer has to come from the member, since the parameter was moved from. It points
        // into this object's own vector, so a TestBitmap must not be copied: the copy's bmp would
        // still refer to the first one's bytes.
        bmp = {width, height, bytes.data()};
    }
    // The stored type is char, which may be signed, so the cast brings a pixel such as 0xFF back
    // as 255 for the comparisons.
    uint8_t at(int col, int row) const { return uint8_t(bytes[size_t(row) * bmp.Width + col]); }
};

TestBitmap RandomBitmap(std::mt19937& rng, UINT width, UINT height, int zeroPercent) {
    std::vector<char> data(size_t(width) * height);
    // The non-zero branch yields 1 to 255, so zeros come from zeroPercent alone. With 30 about
    // three pixels in ten are transparent, and with 0 none is.
    for (char& b : data) b = char(int(rng() % 100) < zeroPercent ? 0 : 1 + rng() % 255);
    return TestBitmap(width, height, data);
}

// ---- models of the described walks ----

enum class Arithmetic { Signed16, Exact };

// The clipped routines: every source pixel in storage order; a 0 is skipped
// first (transparent routine), then a pixel off the screen.
void ModelBounds(Screen& screen, const TestBitmap& src, INT16 posX, INT16 posY, bool transparent,
                 Arithmetic arithmetic = Arithmetic::Signed16) {
    for (int r = 0; r < src.bmp.Height; r++) {
        for (int c = 0; c < src.bmp.Width; c++) {
            uint8_t v = src.at(c, r);
            int x = posX + c;
            int y = posY + r;
            if (arithmetic == Arithmetic::Signed16) {
                // The wrap can bring a far column back on screen. With posX 5 and column 65531 the
                // sum 65536 becomes 0, so columns 65531 to 65534 of a 65535-wide row would land at
                // x 0 to 3. Exact leaves them off screen.
                x = INT16(x);
                y = INT16(y);
            }
            if (transparent && v == 0) continue;
            if (x >= kWidth || x < 0 || y >= kHeight || y < 0) continue;
            screen[y * kWidth + x] = v;
        }
    }
}

// The unclipped routines: one start offset, then +1 per pixel and
// +320-Width per row.
void ModelUnclipped(Screen& screen, const TestBitmap& src, INT16 posX, INT16 posY, bool transparent) {
    // The position must not be negative and the bitmap must fit, because this model does no
    // clipping.
    size_t dst = size_t(posY) * kWidth + posX;
    size_t next = 0;
    for (int r = 0; r < src.bmp.Height; r++) {
        for (int c = 0; c < src.bmp.Width; c++, dst++) {
            uint8_t v = uint8_t(src.bytes[next++]);
            // at() throws when the offset is outside the 64000 bytes, so a test that passes a
            // bitmap sticking out at the bottom fails instead of corrupting memory.
            if (!transparent || v != 0) screen.at(dst) = v;
        }
        // The inner loop has already moved dst by Width, so the rest of the line leads to the same
        // column one row down: a 20-pixel row needs 300 more, a 320-pixel row none.
        dst += kWidth - src.bmp.Width;
    }
}

enum class MonoOp { Set, Or, Xor, And };

// Called for set bits only; a clear bit leaves its pixel alone under every operation, Set
// included.
uint8_t Combine(MonoOp op, uint8_t pixel, uint8_t color) {
    switch (op) {
    case MonoOp::Set: return color;
    case MonoOp::Or: return pixel | color;
    case MonoOp::Xor: return pixel ^ color;
    case MonoOp::And: return pixel & color;
    }
    return pixel;
}

// The 1-bit walk: bytes of a row in order, bits 7 down to 0, one pixel
// to the right per bit, 320 - 8 x Width to the next row.
void ModelMono(Screen& screen, const TestBitmap& src, INT16 posX, INT16 posY, MonoOp op, uint8_t color) {
    // Width counts bytes in a 1-bit bitmap, so a row covers 8 x Width pixels and the widest that
    // fits on the screen is 40.
    size_t dst = size_t(posY) * kWidth + posX;
    size_t next = 0;
    for (int r = 0; r < src.bmp.Height; r++) {
        for (int b = 0; b < src.bmp.Width; b++) {
            uint8_t bits = uint8_t(src.bytes[next++]);
            for (int i = 0; i < 8; i++, dst++) {
                if (bits & 0x80) screen.at(dst) = Combine(op, screen.at(dst), color);
                // Shifting left brings the next bit to the top, so the test of 0x80 takes bit 7
                // first and bit 0 last.
                bits = uint8_t(bits << 1);
            }
        }
        dst += kWidth - 8 * src.bmp.Width;
    }
}

// A 1-bit bitmap that sticks out: each set bit whose pixel is on screen.
void ModelMonoClipped(Screen& screen, const TestBitmap& src, INT16 posX, INT16 posY, MonoOp op, uint8_t color) {
    for (int r = 0; r < src.bmp.Height; r++) {
        for (int c = 0; c < 8 * src.bmp.Width; c++) {
            int x = posX + c;
            int y = posY + r;
            // Column 10, for example, is in byte 1 under the mask 0x80 >> 2 = 0x20.
            bool set = src.at(c / 8, r) & (0x80 >> (c % 8));
            // Each pixel is tested by its own x and y, so a bit past the right edge is dropped and
            // does not reappear at the start of the next row.
            if (!set || x < 0 || x >= kWidth || y < 0 || y >= kHeight) continue;
            screen[y * kWidth + x] = Combine(op, screen[y * kWidth + x], color);
        }
    }
}

// ---- the screen under test ----

class BlitTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        memory_.assign(kGuardBytes + kScreenBytes + kGuardBytes, kGuard);
        // The pointer leads into memory_ behind the front guard, so memory_ must get its full size
        // first and must not be resized while a test draws.
        SetVirScreen(reinterpret_cast<PSTR>(screen()));
    }

    uint8_t* screen() { return memory_.data() + kGuardBytes; }
    Screen screenCopy() { return Screen(screen(), screen() + kScreenBytes); }
    uint8_t pixel(int x, int y) { return screen()[y * kWidth + x]; }

    // A random background: a random window onto a pool of random bytes.
    void fillScreen(std::mt19937& rng) {
        // The pool is made once and shared by all tests, which saves drawing 64000 random bytes
        // for each of several thousand cases. It is two screens long, so a window starting at any
        // offset from 0 to 63999 stays inside it.
        static const std::vector<uint8_t> pool = [] {
            std::mt19937 poolRng(2024);
            std::vector<uint8_t> bytes(2 * kScreenBytes);
            for (uint8_t& b : bytes) b = uint8_t(poolRng());
            return bytes;
        }();
        std::memcpy(screen(), pool.data() + rng() % kScreenBytes, kScreenBytes);
    }
    void fillScreen(uint8_t value) { std::memset(screen(), value, kScreenBytes); }

    // Nothing before byte 0 or at and past byte 64000 was written.
    void expectGuardsIntact() {
        for (int i = 0; i < kGuardBytes; i++) {
            // The offset is relative to the screen, so -1 is the byte directly before pixel (0,
            // 0).
            ASSERT_EQ(memory_[i], kGuard) << "written before the screen, at " << i - kGuardBytes;
            ASSERT_EQ(memory_[kGuardBytes + kScreenBytes + i], kGuard) << "written at byte " << kScreenBytes + i;
        }
    }

    // Reports the first pixel that differs.
    void expectScreen(const Screen& expected, const std::string& what) {
        // The quick comparison settles the usual case, and its result also guarantees that the
        // search below stops at a differing byte.
        if (std::memcmp(screen(), expected.data(), kScreenBytes) != 0) {
            int i = 0;
            while (screen()[i] == expected[i]) i++;
            // Index 3217 is reported as pixel (17, 10). FAIL leaves this helper but not the test
            // that called it, which is why the random loops check HasFatalFailure. The guards are
            // examined only if the picture matches.
            FAIL() << what << ": pixel (" << i % kWidth << ", " << i / kWidth << ") is " << int(screen()[i])
                   << ", expected " << int(expected[i]);
        }
        expectGuardsIntact();
    }

    // Front guard, screen and back guard in one block.
    std::vector<uint8_t> memory_;
};

struct ColourRoutine {
    const char* name;
    Blitter draw;
    // Whether source pixels of 0 are skipped.
    bool transparent;
    // Whether the routine is tested with bitmaps that stick out in the ordinary way. The others
    // get the random and placement cases only where the bitmap lies fully inside.
    bool clipped;
};

const ColourRoutine kColourRoutines[] = {
    {"VgaBitmap", VgaBitmap, false, false},
    {"VgaC_Bitmap", VgaC_Bitmap, true, false},
    {"VgaBitmapBounds", VgaBitmapBounds, false, true},
    {"VgaC_BitmapBounds", VgaC_BitmapBounds, true, true},
};

std::string Describe(const char* name, const BITMAP& bmp, INT16 x, INT16 y) {
    return std::string(name) + " " + std::to_string(bmp.Width) + "x" + std::to_string(bmp.Height) + " at (" +
           std::to_string(x) + ", " + std::to_string(y) + ")";
}

// Sizes from 1x1 to wider and taller than the screen, within one 64 KiB buffer.
void RandomSize(std::mt19937& rng, UINT* width, UINT* height) {
    // The limit is picked anew for each dimension, so small sizes come up as often as large ones,
    // and long thin shapes occur too. A pair such as 400 x 400 exceeds 65535 pixels and is drawn
    // again.
    const int limits[] = {1, 4, 20, 80, 400};
    do {
        *width = 1 + rng() % limits[rng() % 5];
        *height = 1 + rng() % limits[rng() % 5];
    } while (*width * *height > 65535u);
}

// A position anywhere around the screen: inside, across each edge, wholly
// off it, or far out, keeping Pos + size below 32768.
INT16 RandomPos(std::mt19937& rng, UINT size, int screenSize) {
    switch (rng() % 4) {
    // From -size/2 to screenSize - size/2, which puts the middle of the bitmap on the screen or at
    // its edge.
    case 0: return INT16(int(rng() % (screenSize + 1)) - int(size / 2));
    // From 20 pixels before the last position that is wholly off at the left or top, to well past
    // the right or bottom edge.
    case 1: return INT16(int(rng() % (screenSize + 2 * size + 40)) - int(size) - 20);
    // The last seven pixels before the far edge, and the first position beyond it.
    case 2: return INT16(screenSize - int(rng() % 8));
    // The highest value is 32767 - size: a size of 400 gives at most 32367, and the sum of 32767
    // still fits a signed 16-bit number.
    default: return INT16(int(rng() % (32768 - size + 32768)) - 32768);
    }
}

// Positions come from RandomPos, so the 16-bit model and exact arithmetic agree here; larger sums
// have their own test further down.
TEST_F(BlitTest, ClippedRoutinesMatchTheirWalkAnywhere) {
    std::mt19937 rng(1234);
    for (const ColourRoutine& routine : kColourRoutines) {
        if (!routine.clipped) continue;
        for (int i = 0; i < 1500; i++) {
            UINT width, height;
            RandomSize(rng, &width, &height);
            TestBitmap src = RandomBitmap(rng, width, height, 30);
            BMPOUTINFO pos = {RandomPos(rng, width, kWidth), RandomPos(rng, height, kHeight)};
            fillScreen(rng);
            Screen expected = screenCopy();
            ModelBounds(expected, src, pos.PosX, pos.PosY, routine.transparent);
            routine.draw(&src.bmp, &pos);
            expectScreen(expected, Describe(routine.name, src.bmp, pos.PosX, pos.PosY));
            // The first mismatch ends the test, since the same error would most likely be reported
            // again for hundreds of other cases.
            if (HasFatalFailure()) return;
        }
    }
}

// The clipped routines take part as well: with the whole bitmap on the screen nothing is cut, and
// they must give the same picture as the plain walk.
TEST_F(BlitTest, EveryRoutineMatchesItsWalkInsideTheScreen) {
    std::mt19937 rng(99);
    for (const ColourRoutine& routine : kColourRoutines) {
        for (int i = 0; i < 800; i++) {
            UINT width = 1 + rng() % (rng() % 2 ? 16 : kWidth);
            UINT height = 1 + rng() % (rng() % 2 ? 16 : kHeight);
            TestBitmap src = RandomBitmap(rng, width, height, 30);
            // The largest start is kWidth - width, which makes the last column touch the edge. A
            // bitmap 320 wide can only start at 0.
            BMPOUTINFO pos = {INT16(rng() % (kWidth - width + 1)), INT16(rng() % (kHeight - height + 1))};
            fillScreen(rng);
            Screen expected = screenCopy();
            ModelUnclipped(expected, src, pos.PosX, pos.PosY, routine.transparent);
            routine.draw(&src.bmp, &pos);
            expectScreen(expected, Describe(routine.name, src.bmp, pos.PosX, pos.PosY));
            if (HasFatalFailure()) return;
        }
    }
}

// Every build of the colour-key copy (vector blocks, then the pieces of
// the row's end), on every width from 1 to 320 and at shifted offsets.
TEST_F(BlitTest, EveryBuildOfTheColourKeyCopyMatchesItsWalk) {
    std::mt19937 rng(5150);
    for (const char* build : {"avx512bw", "avx2", "sse2", "plain"}) {
        // A refusal means this CPU cannot run that copy, so the build is passed over with a
        // message and the test does not fail for it.
        if (!pc::UseColourKeyCopy(build)) {
            std::printf("the CPU has no %s: that copy is not tested\n", build);
            continue;
        }
        SCOPED_TRACE(build);
        for (UINT width = 1; width <= kWidth; width++) {
            UINT height = 1 + rng() % 4;
            TestBitmap src = RandomBitmap(rng, width, height, 30);
            BMPOUTINFO pos = {INT16(rng() % (kWidth - width + 1)), INT16(rng() % (kHeight - height + 1))};
            fillScreen(rng);
            Screen expected = screenCopy();
            ModelUnclipped(expected, src, pos.PosX, pos.PosY, true);
            // The copy has no direct call here. It is reached through the clipped transparent
            // routine, with bitmaps that lie wholly inside so that no column is cut.
            VgaC_BitmapBounds(&src.bmp, &pos);
            expectScreen(expected, Describe(build, src.bmp, pos.PosX, pos.PosY));
            // A break and not a return, so that the call after the outer loop still happens.
            if (HasFatalFailure()) break;
        }
        // Full rows on a full screen: source and destination both run on without a gap between
        // rows.
        TestBitmap full = RandomBitmap(rng, kWidth, kHeight, 30);
        BMPOUTINFO origin = {0, 0};
        fillScreen(rng);
        Screen expected = screenCopy();
        ModelUnclipped(expected, full, 0, 0, true);
        VgaC_BitmapBounds(&full.bmp, &origin);
        expectScreen(expected, Describe(build, full.bmp, 0, 0));
    }
    // The selection outlasts this test, so it is handed back with nullptr and later tests do not
    // keep running on the last build tried.
    pc::UseColourKeyCopy(nullptr);
}

// Where a bitmap without zeros lands: screen rectangle and the source
// pixel at its top-left corner. Cols = 0 means nothing is drawn.
struct PlacementCase {
    const char* name;
    UINT width, height;
    INT16 posX, posY;
    // The visible rectangle on the screen, its size, and the source pixel that lands in its
    // corner. A 10-wide bitmap at x -3 loses three columns: it starts at screen column 0, shows 7
    // columns, and begins with source column 3.
    int scrCol, scrRow, cols, rows, srcCol, srcRow;
};

const PlacementCase kPlacements[] = {
    {"full screen at the origin", 320, 200, 0, 0, 0, 0, 320, 200, 0, 0},
    {"1x1 inside", 1, 1, 17, 42, 17, 42, 1, 1, 0, 0},
    {"1x1 in the last pixel", 1, 1, 319, 199, 319, 199, 1, 1, 0, 0},
    {"last row and column", 20, 10, 300, 190, 300, 190, 20, 10, 0, 0},
    {"across the left edge", 10, 4, -3, 50, 0, 50, 7, 4, 3, 0},
    {"across the bottom edge", 6, 10, 100, 195, 100, 195, 6, 5, 0, 0},
    {"across the right edge", 5, 3, 318, 10, 318, 10, 2, 3, 0, 0},
    {"across the top edge", 4, 8, 7, -5, 7, 0, 4, 3, 0, 5},
    {"across the bottom right corner", 8, 8, 316, 197, 316, 197, 4, 3, 0, 0},
    {"over the whole screen", 400, 160, -40, -10, 0, 0, 320, 150, 40, 10},
    {"wholly right", 10, 10, 320, 0, 0, 0, 0, 0, 0, 0},
    {"wholly below", 10, 10, 0, 200, 0, 0, 0, 0, 0, 0},
    {"wholly left", 10, 10, -10, 0, 0, 0, 0, 0, 0, 0},
    {"wholly above", 10, 10, 0, -10, 0, 0, 0, 0, 0, 0},
    {"far out", 10, 10, -32768, 32000, 0, 0, 0, 0, 0, 0},
};

TEST_F(BlitTest, BitmapsLandWhereTheirPositionSays) {
    std::mt19937 rng(7);
    for (const PlacementCase& c : kPlacements) {
        // No zeros in the source and a screen cleared to 0: a pixel that is 0 afterwards was not
        // drawn, and the transparent routines must match the opaque ones.
        TestBitmap src = RandomBitmap(rng, c.width, c.height, 0);
        bool inside = c.posX >= 0 && c.posY >= 0 && c.posX + int(c.width) <= kWidth &&
                      c.posY + int(c.height) <= kHeight;
        for (const ColourRoutine& routine : kColourRoutines) {
            if (!routine.clipped && !inside) continue;
            fillScreen(0);
            BMPOUTINFO pos = {c.posX, c.posY};
            routine.draw(&src.bmp, &pos);
            SCOPED_TRACE(std::string(c.name) + ", " + routine.name);
            for (int y = 0; y < kHeight; y++) {
                for (int x = 0; x < kWidth; x++) {
                    bool drawn = x >= c.scrCol && x < c.scrCol + c.cols && y >= c.scrRow && y < c.scrRow + c.rows;
                    // For the bitmap across the left edge, screen column 0 is expected to show
                    // source column 0 - 0 + 3 = 3.
                    uint8_t want = drawn ? src.at(x - c.scrCol + c.srcCol, y - c.scrRow + c.srcRow) : 0;
                    ASSERT_EQ(pixel(x, y), want) << "pixel (" << x << ", " << y << ")";
                }
            }
            expectGuardsIntact();
        }
    }
}

TEST_F(BlitTest, ColourZeroIsSkippedOnlyByTheTransparentRoutines) {
    TestBitmap src(3, 1, {5, 0, 6});
    for (const ColourRoutine& routine : kColourRoutines) {
        fillScreen(9);
        BMPOUTINFO pos = {10, 20};
        routine.draw(&src.bmp, &pos);
        EXPECT_EQ(pixel(10, 20), 5) << routine.name;
        // The opaque routines write the 0, and the transparent ones leave the background 9.
        EXPECT_EQ(pixel(11, 20), routine.transparent ? 9 : 0) << routine.name;
        EXPECT_EQ(pixel(12, 20), 6) << routine.name;
    }
}

TEST_F(BlitTest, AZeroWidthOrHeightDrawsNothing) {
    // There are no source bytes at all, so a routine that trusts the one non-zero dimension and
    // reads a pixel goes past the buffer.
    TestBitmap src(0, 0, {});
    for (BITMAP bmp : {BITMAP{0, 5, src.bytes.data()}, BITMAP{5, 0, src.bytes.data()}}) {
        BMPOUTINFO pos = {0, 0};
        fillScreen(3);
        for (const ColourRoutine& routine : kColourRoutines) routine.draw(&bmp, &pos);
        for (MonoBlitter draw : {MonoBitmap, MonoBitmapOr, MonoBitmapXor, MonoBitmapAnd}) draw(&bmp, &pos, 0xFF);
        expectScreen(Screen(kScreenBytes, 3), "empty bitmap");
    }
}

// Past PosX + Width < 32768 the signed 16-bit walk would wrap around; the
// routines draw what exact arithmetic puts on screen, and stay in bounds.
TEST_F(BlitTest, PositionsPastTheSigned16BitRangeStayInBounds) {
    struct Case {
        UINT width, height;
        INT16 posX, posY;
    };
    // The first three start on or near the screen and run past 32767 in one direction, the fourth
    // does so in both. The last one is the opposite end: 300 columns from -32768 stay far to the
    // left.
    const Case cases[] = {
        {65535, 1, 5, 10}, {65535, 1, -5, 199}, {1, 65535, 300, 5}, {1000, 65, 32000, 32000}, {300, 218, -32768, -100},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        TestBitmap src = RandomBitmap(rng, c.width, c.height, 30);
        for (const ColourRoutine& routine : kColourRoutines) {
            fillScreen(rng);
            Screen expected = screenCopy();
            // All four routines are held to the clipped model with exact coordinates here,
            // including the two marked as unclipped.
            ModelBounds(expected, src, c.posX, c.posY, routine.transparent, Arithmetic::Exact);
            BMPOUTINFO pos = {c.posX, c.posY};
            routine.draw(&src.bmp, &pos);
            expectScreen(expected, Describe(routine.name, src.bmp, pos.PosX, pos.PosY));
        }
    }
}

// ---- monochrome ----

struct MonoRoutine {
    const char* name;
    MonoBlitter draw;
    // Tells the models which operation the routine is expected to apply.
    MonoOp op;
};

const MonoRoutine kMonoRoutines[] = {
    {"MonoBitmap", MonoBitmap, MonoOp::Set},
    {"MonoBitmapOr", MonoBitmapOr, MonoOp::Or},
    {"MonoBitmapXor", MonoBitmapXor, MonoOp::Xor},
    {"MonoBitmapAnd", MonoBitmapAnd, MonoOp::And},
};

TEST_F(BlitTest, MonoRoutinesMatchTheirWalkInsideTheScreen) {
    std::mt19937 rng(42);
    for (const MonoRoutine& routine : kMonoRoutines) {
        for (int i = 0; i < 1000; i++) {
            UINT width = 1 + rng() % (rng() % 2 ? 3 : 40);
            UINT height = 1 + rng() % (rng() % 2 ? 8 : kHeight);
            TestBitmap src = RandomBitmap(rng, width, height, 20);
            // The width is in bytes, so it takes 8 times as many columns: 40 bytes leave x = 0 as
            // the only start.
            BMPOUTINFO pos = {INT16(rng() % (kWidth - 8 * width + 1)), INT16(rng() % (kHeight - height + 1))};
            BYTE color = BYTE(rng());
            fillScreen(rng);
            Screen expected = screenCopy();
            ModelMono(expected, src, pos.PosX, pos.PosY, routine.op, color);
            routine.draw(&src.bmp, &pos, color);
            expectScreen(expected, Describe(routine.name, src.bmp, pos.PosX, pos.PosY));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(BlitTest, MonoBitsAreTakenFromBit7Leftmost) {
    struct Case {
        uint8_t bits;
        int changedColumn;
    };
    for (Case c : {Case{0x80, 0}, Case{0x01, 7}, Case{0x20, 2}}) {
        // The empty first byte also shows that it moves the walk on by eight columns without
        // drawing.
        TestBitmap src(2, 1, {0, char(c.bits)});  // the second byte: columns 8 to 15
        for (const MonoRoutine& routine : kMonoRoutines) {
            fillScreen(0x5A);
            BMPOUTINFO pos = {100, 50};
            routine.draw(&src.bmp, &pos, 0x0F);
            for (int x = 0; x < kWidth; x++) {
                // For 0x20, which is bit 5, the column is 100 + 8 + 2 = 110.
                bool changed = x == 100 + 8 + c.changedColumn;
                uint8_t want = changed ? Combine(routine.op, 0x5A, 0x0F) : 0x5A;
                ASSERT_EQ(pixel(x, 50), want) << routine.name << " bits " << int(c.bits) << " column " << x;
            }
            ASSERT_EQ(pixel(108, 49), 0x5A);
            ASSERT_EQ(pixel(108, 51), 0x5A);
        }
    }
}

TEST_F(BlitTest, MonoOperationsCombineThePixelWithTheColour) {
    struct Case {
        MonoBlitter draw;
        uint8_t before, color, after;
    };
    // The results are written out and do not go through Combine, so they check the models'
    // operation as well: 5Ah with 0Fh gives 5Fh for OR, 55h for XOR and 0Ah for AND.
    const Case cases[] = {
        {MonoBitmap, 0x5A, 0x0F, 0x0F},    {MonoBitmapOr, 0x5A, 0x0F, 0x5F},  {MonoBitmapXor, 0x5A, 0x0F, 0x55},
        {MonoBitmapAnd, 0x5A, 0x0F, 0x0A}, {MonoBitmapAnd, 0x5A, 0x00, 0x00}, {MonoBitmapOr, 0x5A, 0x00, 0x5A},
        {MonoBitmapAnd, 0x5A, 0xFF, 0x5A}, {MonoBitmap, 0x5A, 0x00, 0x00},
    };
    TestBitmap src(1, 1, {char(0xFF)});
    for (const Case& c : cases) {
        fillScreen(c.before);
        // The bottom row, where a walk that goes on to another row writes into the back guard.
        BMPOUTINFO pos = {0, 199};
        c.draw(&src.bmp, &pos, c.color);
        for (int x = 0; x < 8; x++) EXPECT_EQ(pixel(x, 199), c.after) << "colour " << int(c.color);
        EXPECT_EQ(pixel(8, 199), c.before);
        expectGuardsIntact();
    }
}

TEST_F(BlitTest, MonoIdentitiesHoldOnAnyScreen) {
    std::mt19937 rng(11);
    // 40 bytes by 200 rows is 320 x 200 pixels, so the identities are checked over the whole
    // screen. Each step must leave the picture as it was, and so one saved copy serves them all.
    TestBitmap src = RandomBitmap(rng, 40, 200, 10);
    TestBitmap blank(40, 200, std::vector<char>(8000, 0));
    BMPOUTINFO pos = {0, 0};
    fillScreen(rng);
    Screen before = screenCopy();

    MonoBitmapXor(&src.bmp, &pos, 0x6C);
    MonoBitmapXor(&src.bmp, &pos, 0x6C);
    expectScreen(before, "XOR twice");
    MonoBitmapOr(&src.bmp, &pos, 0);
    expectScreen(before, "OR 0");
    MonoBitmapAnd(&src.bmp, &pos, 0xFF);
    expectScreen(before, "AND 255");
    for (const MonoRoutine& routine : kMonoRoutines) {
        routine.draw(&blank.bmp, &pos, 0x33);
        expectScreen(before, std::string(routine.name) + " of clear bits");
    }
}

// Outside their contract the 1-bit routines draw the part on screen only.
TEST_F(BlitTest, MonoBitmapsStickingOutAreCutToTheScreen) {
    std::mt19937 rng(3);
    for (const MonoRoutine& routine : kMonoRoutines) {
        for (int i = 0; i < 400; i++) {
            UINT width = 1 + rng() % 50;
            UINT height = 1 + rng() % 250;
            TestBitmap src = RandomBitmap(rng, width, height, 20);
            // The size handed over is in pixels, up to 400 for 50 bytes, so some bitmaps are wider
            // than the screen and are cut on both sides.
            BMPOUTINFO pos = {RandomPos(rng, 8 * width, kWidth), RandomPos(rng, height, kHeight)};
            BYTE color = BYTE(rng());
            fillScreen(rng);
            Screen expected = screenCopy();
            ModelMonoClipped(expected, src, pos.PosX, pos.PosY, routine.op, color);
            routine.draw(&src.bmp, &pos, color);
            expectScreen(expected, Describe(routine.name, src.bmp, pos.PosX, pos.PosY));
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
