// The BMP reader on files built here byte by byte, and on the public corpus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "paths.h"
#include "zarnik.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// BMP files are put together in memory, written to a temporary directory and passed to LoadBMPPal,
// LoadBMPInfo and LoadBMPData. The tests check the result codes, the bytes delivered, and that a
// failed call leaves alone what it should. Output buffers start out filled with one known value
// and pixel buffers end in guard bytes, so both unwanted and missing writes show. For the corpus,
// ExpectedFor and Decode work out the codes and pixels from the raw bytes, independently of the
// reader; those tests are skipped if the corpus is not found.
const uint8_t kUntouched = 0xCD;  // what buffers hold before a call
const size_t kGuard = 32;         // sentinel bytes after a pixel buffer

// ---- little-endian fields ----

void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Low half first, low byte first: 0x10005 is stored as 05 00 01 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// There is no range check, so callers make sure that the file is long enough.
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

// Offsets of the header fields.
enum : size_t {
    kDataOffset = 10,
    kHeaderSize = 14,
    kWidth = 18,
    kHeight = 22,
    kBitsPerPixel = 28,
    kCompression = 30,
    kColorsUsed = 46,
    // 14 bytes of file header plus a 40-byte info header.
    kPalette = 54,
};

// ---- building files ----

// A picture, top row first, one index per pixel.
struct Picture {
    uint32_t width, height;
    Bytes pixels;
};

// Adjacent pixels differ by 7 and adjacent rows by 13, modulo 256, so a shifted or swapped row
// does not match. The first row begins 1, 8, 15 and the second 14, 21, 28.
Picture Pattern(uint32_t width, uint32_t height) {
    Picture pic{width, height, Bytes(size_t(width) * height)};
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) pic.pixels[size_t(y) * width + x] = uint8_t(x * 7 + y * 13 + 1);
    return pic;
}

// Palette entry i of the files built here, as stored: blue, green, red, reserved.
uint8_t PaletteByte(int entry, int component) {
    // The components follow different rules, so a reader that mixes up channels is noticed: entry
    // 7 is stored as 07h, F8h, 52h, AAh.
    switch (component) {
    case 0: return uint8_t(entry);
    case 1: return uint8_t(255 - entry);
    case 2: return uint8_t(entry ^ 0x55);
    default: return 0xAA;
    }
}

// The headers and the 256-entry palette, zero bytes up to the pixel data.
Bytes Headers(uint32_t width, uint32_t height, uint32_t dataOffset = 1078) {
    // The block is first made long enough for all 256 entries, even if the pixels are to start
    // earlier, so the palette loop stays in range. The resize at the end then cuts it to
    // dataOffset.
    Bytes b(std::max<uint32_t>(dataOffset, kPalette + 1024), 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, kDataOffset, dataOffset);
    Put32(b, kHeaderSize, 40);
    Put32(b, kWidth, width);
    Put32(b, kHeight, height);
    Put16(b, 26, 1);
    Put16(b, kBitsPerPixel, 8);
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 4; c++) b[kPalette + 4 * i + c] = PaletteByte(i, c);
    b.resize(dataOffset);
    return b;
}

// The rows as stored: bottom row first, each padded with 0xEE to a multiple of 4.
Bytes StoredRows(const Picture& pic) {
    Bytes rows;
    for (uint32_t k = 0; k < pic.height; k++) {
        auto row = pic.pixels.begin() + size_t(pic.height - 1 - k) * pic.width;
        // Every earlier row ended on a multiple of 4, so the total length shows how much padding
        // this one needs: a row of 5 pixels gets 3 bytes.
        rows.insert(rows.end(), row, row + pic.width);
        while (rows.size() % 4) rows.push_back(0xEE);
    }
    return rows;
}

Bytes BmpFile(const Picture& pic) {
    Bytes b = Headers(pic.width, pic.height);
    Bytes rows = StoredRows(pic);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// The file is taken by value, so the patch changes a copy. Fields of two bytes need size 2, or the
// neighbouring field would be overwritten too.
Bytes Patched(Bytes b, size_t at, uint32_t v, int size = 4) {
    size == 2 ? Put16(b, at, v) : Put32(b, at, v);
    return b;
}

Bytes Cut(Bytes b, size_t length) {
    b.resize(length);
    return b;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ---- calling the reader ----

struct Palette {
    RGBPAL entries[256];
    Palette() { std::fill_n(reinterpret_cast<uint8_t*>(entries), sizeof entries, kUntouched); }
    bool EntryUntouched(int i) const {
        return entries[i].Red == kUntouched && entries[i].Green == kUntouched && entries[i].Blue == kUntouched;
    }
};

// A pixel buffer of exactly `size` bytes followed by guard bytes, all untouched.
struct PixelBuffer {
    explicit PixelBuffer(size_t size) : size(size), bytes(size + kGuard, kUntouched) {}
    BOOL Load(const std::string& path) {
        // The dimensions are deliberately meaningless. Correct pixels can then only come from the
        // sizes in the file, and a change to either field is seen.
        BITMAP bmp{0xBEEF, 0xBEEF, reinterpret_cast<PSTR>(bytes.data())};
        BOOL result = LoadBMPData(path.c_str(), &bmp);
        EXPECT_EQ(bmp.Width, 0xBEEF) << "LoadBMPData leaves Width alone";
        EXPECT_EQ(bmp.Height, 0xBEEF) << "LoadBMPData leaves Height alone";
        EXPECT_TRUE(GuardIntact()) << "wrote past " << size << " bytes";
        return result;
    }
    bool GuardIntact() const {
        return std::all_of(bytes.begin() + size, bytes.end(), [](uint8_t v) { return v == kUntouched; });
    }
    // Covers the guard bytes as well as the buffer.
    bool Untouched() const {
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t v) { return v == kUntouched; });
    }
    Bytes Pixels() const { return Bytes(bytes.begin(), bytes.begin() + size); }
    size_t size;
    Bytes bytes;
};

int OpenDescriptors() {
    int count = 0;
    // The iterator's own descriptor is counted too, but equally in every call, so two counts can
    // be compared.
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) count++;
    return count;
}

class BmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "zarnik-bmp-XXXXXX";
        // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        fs::path path = dir_ / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path.string();
    }

    fs::path dir_;
};

// ---- result codes ----

struct CodeCase {
    const char* name;
    std::function<Bytes()> file;  // nullptr: the file does not exist
    // The expected results of LoadBMPPal, LoadBMPInfo and LoadBMPData in that order. In the cases
    // below 0 is success, 1 a file that is missing, 2 one that is cut short or not a BMP, and 3 a
    // format or size that is refused.
    BOOL pal, info, data;
};

Picture Small() { return Pattern(5, 3); }

// The three calls need different parts of the file, so their codes differ. A file cut at byte 456,
// inside palette entry 100, still gives its size, which takes the first 54 bytes. A width of 65541
// is reported as 5 by the info call, but the pixel call refuses it.
const CodeCase kCodeCases[] = {
    {"missing", nullptr, 1, 1, 1},
    {"empty", [] { return Bytes(); }, 2, 2, 2},
    {"not BM",
     [] {
         Bytes b = BmpFile(Small());
         b[1] = 'A';
         return b;
     },
     2, 2, 2},
    {"24-bit", [] { return Patched(BmpFile(Small()), kBitsPerPixel, 24, 2); }, 3, 3, 3},
    {"RLE8", [] { return Patched(BmpFile(Small()), kCompression, 1); }, 3, 3, 3},
    {"compression high bits", [] { return Patched(BmpFile(Small()), kCompression, 0x10000); }, 3, 3, 3},
    {"width 1000", [] { return BmpFile(Pattern(1000, 2)); }, 0, 0, 3},
    {"width 65541 (low bits 5)", [] { return Patched(BmpFile(Small()), kWidth, 0x10005); }, 0, 0, 3},
    {"header size 65535", [] { return Patched(BmpFile(Small()), kHeaderSize, 0xFFFF); }, 0, 0, 3},
    {"header size 65534", [] { return Patched(BmpFile(Small()), kHeaderSize, 0xFFFE); }, 0, 0, 0},
    {"height 32768", [] { return Patched(BmpFile(Pattern(1, 3)), kHeight, 32768); }, 0, 3, 3},
    {"height -3 (top-down)", [] { return Patched(BmpFile(Small()), kHeight, uint32_t(-3)); }, 0, 3, 3},
    {"256 x 256 is 65536 bytes", [] { return Headers(256, 256); }, 0, 0, 3},
    {"height 0", [] { return BmpFile(Pattern(5, 0)); }, 0, 0, 0},
    {"cut in the file header", [] { return Cut(BmpFile(Small()), 10); }, 2, 2, 2},
    {"cut in the info header", [] { return Cut(BmpFile(Small()), 40); }, 2, 2, 2},
    {"cut in palette entry 100", [] { return Cut(BmpFile(Small()), kPalette + 4 * 100 + 2); }, 2, 0, 2},
    {"cut before the pixels", [] { return Cut(BmpFile(Small()), 1078); }, 0, 0, 2},
    {"pixel offset past the end", [] { return Patched(BmpFile(Small()), kDataOffset, 0xF0000000); }, 0, 0, 2},
};

// All three operations on each case; none of these failures writes a pixel,
// none leaves a descriptor open.
TEST_F(BmpTest, ResultCodes) {
    int descriptors = OpenDescriptors();
    for (const CodeCase& c : kCodeCases) {
        SCOPED_TRACE(c.name);
        std::string path = c.file ? Write("case.bmp", c.file()) : (dir_ / "none.bmp").string();
        Palette pal;
        EXPECT_EQ(LoadBMPPal(path.c_str(), pal.entries), c.pal);
        BITMAP bmp{0xBEEF, 0xBEEF, nullptr};
        EXPECT_EQ(LoadBMPInfo(path.c_str(), &bmp), c.info);
        if (c.info != 0) {
            EXPECT_EQ(bmp.Width, 0xBEEF);
            EXPECT_EQ(bmp.Height, 0xBEEF);
        }
        // For an expected failure the buffer has no room at all, so a single pixel written would
        // hit the guard. In the successful cases the size comes from the LoadBMPInfo call above.
        PixelBuffer pixels(c.data == 0 ? size_t(bmp.Width) * bmp.Height : 0);
        EXPECT_EQ(pixels.Load(path), c.data);
        if (c.data != 0) {
            EXPECT_TRUE(pixels.Untouched());
        }
        fs::remove(path);
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(BmpTest, InfoReportsTheLow16BitsAndLeavesBufferAlone) {
    char marker = 0;
    struct {
        uint32_t width, height;
        UINT wantWidth, wantHeight;
    } cases[] = {{1000, 2, 1000, 2}, {0x10005, 3, 5, 3}, {0xFFFFFFFF, 32767, 0xFFFF, 32767}, {0, 0, 0, 0}};
    for (auto& c : cases) {
        // Headers alone are enough here, because the info call does not need pixel data.
        std::string path = Write("info.bmp", Headers(c.width, c.height));
        BITMAP bmp{1, 1, &marker};
        ASSERT_EQ(LoadBMPInfo(path.c_str(), &bmp), 0) << c.width << " x " << c.height;
        EXPECT_EQ(bmp.Width, c.wantWidth);
        EXPECT_EQ(bmp.Height, c.wantHeight);
        EXPECT_EQ(bmp.Buffer, &marker);
    }
}

// ---- pixels ----

TEST_F(BmpTest, PaddedRowsLandBottomRowLast) {
    Bytes b = Headers(3, 2);
    Bytes rows = {7, 8, 9, 0xEE, 1, 2, 3, 0xEE};  // bottom row, then top row
    b.insert(b.end(), rows.begin(), rows.end());
    // Six bytes for a 3 x 2 picture, so a padding byte copied along would either displace a pixel
    // or end up in the guard.
    PixelBuffer pixels(6);
    ASSERT_EQ(pixels.Load(Write("3x2.bmp", b)), 0);
    EXPECT_EQ(pixels.Pixels(), (Bytes{1, 2, 3, 7, 8, 9}));
}

TEST_F(BmpTest, UnpaddedRowsFillTheBufferExactly) {
    Bytes b = Headers(4, 2);
    Bytes rows = {5, 6, 7, 8, 1, 2, 3, 4};
    b.insert(b.end(), rows.begin(), rows.end());
    PixelBuffer pixels(8);
    ASSERT_EQ(pixels.Load(Write("4x2.bmp", b)), 0);
    EXPECT_EQ(pixels.Pixels(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(BmpTest, PicturesOfManySizesReadBack) {
    // 255 x 257 is 65535 pixels, the largest area accepted. 998 and 999 are padded to stored rows
    // of 1000 bytes, and a width of 0 must succeed without writing.
    struct {
        uint32_t width, height;
    } sizes[] = {{1, 1}, {2, 3}, {5, 3}, {127, 64}, {999, 3}, {320, 200}, {255, 257}, {998, 65}, {0, 9}};
    for (auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        Picture pic = Pattern(s.width, s.height);
        PixelBuffer pixels(pic.pixels.size());
        ASSERT_EQ(pixels.Load(Write("pic.bmp", BmpFile(pic))), 0);
        EXPECT_EQ(pixels.Pixels(), pic.pixels);
    }
}

TEST_F(BmpTest, WidestAcceptedRowIs1000StoredBytes) {
    Picture pic = Pattern(999, 2);
    Bytes b = BmpFile(pic);
    // 999 pixels and one padding byte make 1000 per row. The limit is on the width itself, as a
    // width of 1000 is refused although its stored row is just as long.
    ASSERT_EQ(b.size(), 1078u + 2 * 1000);
    PixelBuffer pixels(999 * 2);
    ASSERT_EQ(pixels.Load(Write("999.bmp", b)), 0);
    EXPECT_EQ(pixels.Pixels(), pic.pixels);
}

TEST_F(BmpTest, RowCutShortKeepsTheRowsBeforeIt) {
    Picture pic = Pattern(5, 4);  // stored rows of 8 bytes
    // Two whole stored rows and 3 bytes of the third. The stored order is bottom up, so picture
    // rows 3 and 2 are complete and row 1 is cut.
    Bytes b = Cut(BmpFile(pic), 1078 + 2 * 8 + 3);
    PixelBuffer pixels(20);
    EXPECT_EQ(pixels.Load(Write("cut.bmp", b)), 2);
    Bytes want = pic.pixels;
    // The 3 bytes that were present for row 1 must not be delivered either.
    std::fill_n(want.begin(), 10, kUntouched);  // rows 0 and 1 were stored last in the file
    EXPECT_EQ(pixels.Pixels(), want);
}

TEST_F(BmpTest, LongerInfoHeaderTakesPaletteFrom54AndPixelsFromTheOffset) {
    Picture pic = Pattern(6, 2);
    // The pixels start at 1162, behind a 124-byte info header and its palette.
    Bytes b = Headers(6, 2, 14 + 124 + 1024);
    Put32(b, kHeaderSize, 124);
    for (size_t i = kPalette; i < 14 + 124; i++) b[i] = uint8_t(i);             // the rest of a longer header
    for (size_t i = 14 + 124; i < 14 + 124 + 1024; i++) b[i] = uint8_t(i * 3);  // the file's real palette
    Bytes rows = StoredRows(pic);
    b.insert(b.end(), rows.begin(), rows.end());
    std::string path = Write("v5.bmp", b);

    Palette pal;
    ASSERT_EQ(LoadBMPPal(path.c_str(), pal.entries), 0);
    EXPECT_EQ(pal.entries[0].Blue, 54);
    EXPECT_EQ(pal.entries[0].Green, 55);
    EXPECT_EQ(pal.entries[0].Red, 56);
    // Entry 21 begins at 54 + 84 = 138, where the file's real palette starts. The reader gets
    // there by counting from 54, and treats the header bytes before it as entries 0 to 20.
    EXPECT_EQ(pal.entries[21].Blue, uint8_t(138 * 3));
    EXPECT_EQ(pal.entries[255].Red, uint8_t((54 + 4 * 255 + 2) * 3));
    PixelBuffer pixels(12);
    ASSERT_EQ(pixels.Load(path), 0);
    EXPECT_EQ(pixels.Pixels(), pic.pixels);
}

// ---- palette ----

TEST_F(BmpTest, PaletteEntriesAreBlueGreenRedReserved) {
    Bytes b = BmpFile(Small());
    Bytes entry = {0x10, 0x20, 0x30, 0};
    std::copy(entry.begin(), entry.end(), b.begin() + kPalette + 4 * 7);
    Palette pal;
    ASSERT_EQ(LoadBMPPal(Write("pal.bmp", b).c_str(), pal.entries), 0);
    EXPECT_EQ(pal.entries[7].Red, 0x30);
    EXPECT_EQ(pal.entries[7].Green, 0x20);
    EXPECT_EQ(pal.entries[7].Blue, 0x10);
    for (int i = 0; i < 256; i++) {
        if (i == 7) continue;
        EXPECT_EQ(pal.entries[i].Red, PaletteByte(i, 2)) << i;
        EXPECT_EQ(pal.entries[i].Green, PaletteByte(i, 1)) << i;
        EXPECT_EQ(pal.entries[i].Blue, PaletteByte(i, 0)) << i;
    }
}

TEST_F(BmpTest, SixteenColoursUsedStillReads256Entries) {
    Picture pic = Pattern(40, 30);
    // The pixels start at 118, right after 16 entries, so a reader that takes 256 entries runs on
    // into them.
    Bytes b = Headers(40, 30, kPalette + 16 * 4);
    Put32(b, kColorsUsed, 16);
    Bytes rows = StoredRows(pic);
    b.insert(b.end(), rows.begin(), rows.end());
    ASSERT_GE(b.size(), size_t(kPalette + 1024));
    std::string path = Write("16.bmp", b);

    Palette pal;
    ASSERT_EQ(LoadBMPPal(path.c_str(), pal.entries), 0);
    for (int i = 0; i < 256; i++) {
        size_t at = kPalette + 4 * i;  // past entry 15 these are pixel bytes
        EXPECT_EQ(pal.entries[i].Blue, b[at]) << i;
        EXPECT_EQ(pal.entries[i].Green, b[at + 1]) << i;
        EXPECT_EQ(pal.entries[i].Red, b[at + 2]) << i;
    }
    PixelBuffer pixels(40 * 30);
    ASSERT_EQ(pixels.Load(path), 0);
    EXPECT_EQ(pixels.Pixels(), pic.pixels);
}

TEST_F(BmpTest, PaletteCutShortKeepsTheEntriesBeforeIt) {
    // Entry 100 has its blue, green and red bytes and lacks just the reserved one. It still counts
    // as cut and must not be delivered.
    Bytes b = Cut(BmpFile(Small()), kPalette + 4 * 100 + 3);
    Palette pal;
    EXPECT_EQ(LoadBMPPal(Write("cut.bmp", b).c_str(), pal.entries), 2);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(pal.entries[i].Red, PaletteByte(i, 2)) << i;
        EXPECT_EQ(pal.entries[i].Blue, PaletteByte(i, 0)) << i;
    }
    for (int i = 100; i < 256; i++) EXPECT_TRUE(pal.EntryUntouched(i)) << i;
}

// A file that cannot seek (a pipe) must not deliver the palette as pixels.
TEST_F(BmpTest, UnseekableFileFailsTheRows) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Bytes b = BmpFile(Pattern(8, 8));
    // The 1142 bytes fit into a pipe's buffer on Linux, so the write finishes although nobody is
    // reading yet.
    ASSERT_EQ(write(ends[1], b.data(), b.size()), ssize_t(b.size()));
    // With the writing end closed, a reader that drains the pipe gets an end of file instead of
    // waiting for more.
    close(ends[1]);
    int descriptors = OpenDescriptors();
    // Opening this path gives the reader a descriptor of its own on the pipe, which it has to
    // close again; the count below checks that.
    std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    PixelBuffer pixels(64);
    EXPECT_EQ(pixels.Load(path), 2);
    EXPECT_TRUE(pixels.Untouched());
    EXPECT_EQ(OpenDescriptors(), descriptors);
    close(ends[0]);
}

// ---- the public corpus ----

struct Expected {
    BOOL pal, info, data;
};

// What the reader must answer for a file, worked out from its bytes.
Expected ExpectedFor(const Bytes& b) {
    // 4D42h is "BM" read low byte first. The length tests come before the fields they protect: 14
    // bytes before the signature is read, 54 before the rest.
    if (b.size() < 14 || Get16(b, 0) != 0x4D42 || b.size() < 54) return {2, 2, 2};
    if (Get16(b, kBitsPerPixel) != 8 || Get32(b, kCompression) != 0) return {3, 3, 3};
    // Held in 64 bits, so the product of two large 32-bit fields does not overflow and pass as a
    // small area.
    uint64_t width = Get32(b, kWidth), height = Get32(b, kHeight);
    Expected e{0, 0, 0};
    if (b.size() < 54 + 1024) e.pal = 2;
    if (height > 32767) e.info = 3;
    uint64_t stored = (width + 3) / 4 * 4;
    // A refused size takes precedence over missing pixel data, so a file with both problems is
    // expected to give 3.
    if (Get32(b, kHeaderSize) >= 0xFFFF || width >= 1000 || height > 32767 || width * height > 0xFFFF) e.data = 3;
    else if (height > 0 && Get32(b, kDataOffset) + stored * height > b.size()) e.data = 2;
    return e;
}

// The picture of an accepted file, decoded here on its own.
Bytes Decode(const Bytes& b) {
    // Meant for files whose data code is 0: the offset and rows are then known to lie within the
    // file, and nothing is checked again here.
    uint32_t width = Get32(b, kWidth), height = Get32(b, kHeight), offset = Get32(b, kDataOffset);
    uint32_t stored = (width + 3) / 4 * 4;
    Bytes pixels;
    for (uint32_t y = 0; y < height; y++) {
        auto row = b.begin() + offset + size_t(height - 1 - y) * stored;
        pixels.insert(pixels.end(), row, row + width);
    }
    return pixels;
}

std::vector<fs::path> CorpusFiles() {
    std::vector<fs::path> files;
    fs::path dir = BmpSuiteDir();
    if (dir.empty()) return files;
    for (auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".bmp") files.push_back(entry.path());
    // Directory order is not defined, so the list is sorted to give the same sequence on every
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

// Known answers, to keep the model above honest.
TEST(BmpCorpus, KnownFilesGiveTheirCodes) {
    fs::path dir = BmpSuiteDir();
    if (dir.empty()) GTEST_SKIP() << "BMP corpus not found (set ZARNIK_BMPSUITE)";
    struct {
        const char* file;
        Expected want;
    } known[] = {
        {"g/pal8.bmp", {0, 0, 0}},     {"g/pal8-0.bmp", {0, 0, 0}},       {"g/pal8w124.bmp", {0, 0, 0}},
        {"g/pal8w125.bmp", {0, 0, 0}}, {"g/pal8w126.bmp", {0, 0, 0}},     {"g/pal8v5.bmp", {0, 0, 0}},
        {"g/pal8rle.bmp", {3, 3, 3}},  {"g/pal8topdown.bmp", {0, 3, 3}},  {"g/pal8os2.bmp", {3, 3, 3}},
        {"g/rgb24.bmp", {3, 3, 3}},    {"b/pal8badindex.bmp", {0, 0, 0}}, {"b/rletopdown.bmp", {3, 3, 3}},
    };
    for (auto& k : known) {
        SCOPED_TRACE(k.file);
        Bytes b = ReadFile(dir / k.file);
        ASSERT_FALSE(b.empty());
        // The reader is not called in this test. The codes written by hand above check the model
        // that the next test relies on.
        Expected e = ExpectedFor(b);
        EXPECT_EQ(e.pal, k.want.pal);
        EXPECT_EQ(e.info, k.want.info);
        EXPECT_EQ(e.data, k.want.data);
    }
}

// Every file: all three operations, buffers sized exactly as LoadBMPInfo
// says, the answers the model gives, and the pixels of accepted files.
TEST(BmpCorpus, EveryFileReadsAsExpected) {
    std::vector<fs::path> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "BMP corpus not found (set ZARNIK_BMPSUITE)";
    int descriptors = OpenDescriptors();
    int accepted = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        Bytes b = ReadFile(file);
        Expected want = ExpectedFor(b);
        std::string path = file.string();

        Palette pal;
        EXPECT_EQ(LoadBMPPal(path.c_str(), pal.entries), want.pal);
        if (want.pal == 0) {
            for (int i = 0; i < 256; i++) {
                const RGBPAL& e = pal.entries[i];
                // Entry i is three colour bytes from 54 + 4 * i. The last one read is at 1076,
                // inside the 1078 bytes that a palette code of 0 requires.
                EXPECT_EQ((Bytes{e.Blue, e.Green, e.Red}), Bytes(&b[54 + 4 * i], &b[54 + 4 * i + 3])) << i;
            }
        }
        BITMAP bmp{0, 0, nullptr};
        EXPECT_EQ(LoadBMPInfo(path.c_str(), &bmp), want.info);
        // If the info call is refused there is no size to go by, and the buffer is empty apart
        // from its guard.
        PixelBuffer pixels(want.info == 0 ? size_t(bmp.Width) * bmp.Height : 0);
        // Exactly that many bytes on the heap, so the sanitizer sees any overrun.
        std::unique_ptr<char[]> exact(new char[pixels.size]);
        BITMAP target{bmp.Width, bmp.Height, exact.get()};
        // The same file is read twice: into the exact allocation for the sanitizer, and then
        // through PixelBuffer, whose guard also works in an ordinary build.
        EXPECT_EQ(LoadBMPData(path.c_str(), &target), want.data);
        EXPECT_EQ(pixels.Load(path), want.data);
        if (want.data == 0) {
            accepted++;
            Bytes decoded = Decode(b);
            EXPECT_EQ(pixels.Pixels(), decoded);
            // The heap buffer was not initialised, so its contents are compared only after a
            // successful read.
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reinterpret_cast<uint8_t*>(exact.get())));
        } else {
            EXPECT_TRUE(pixels.Untouched());
        }
    }
    EXPECT_EQ(OpenDescriptors(), descriptors);
    // Without an accepted file the pixel comparison above would not have run once, and the test
    // would pass without having checked it.
    EXPECT_GT(accepted, 0) << "no file of the corpus was accepted";
}

}  // namespace
