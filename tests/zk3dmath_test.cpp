// zk3dmath run for real, headless, on a scripted mouse: every captured frame
// against one computed here, and its ways of ending.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bmpwrite.h"
#include "paths.h"
#include "pngread.h"
#include "runprogram.h"
#include "scalemodel.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder per test for 1.bmp, the script and the captures.
class Zk3dmathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zarnik-zk3dmath-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "frames");
    }
    void TearDown() override { fs::remove_all(dir_); }

    ProgramRun run(const std::string& script) {
        std::ofstream(dir_ / "script.txt") << script;
        return RunProgram({(BinaryDir() / "zk3dmath").string()},
                          {{"ZARNIK_DISPLAY", "headless"},
                           {"ZARNIK_SCRIPT", (dir_ / "script.txt").string()},
                           {"ZARNIK_CAPTURE", (dir_ / "frames").string()}},
                          dir_.string());
    }
    fs::path frame(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", n);
        return dir_ / "frames" / name;
    }
    size_t capturedFiles() const {
        return size_t(std::distance(fs::directory_iterator(dir_ / "frames"), fs::directory_iterator()));
    }

    fs::path dir_;
};

// A picture with a palette of its own, so that the DAC shows it was loaded.
TestPicture Picture(int width, int height) {
    TestPicture picture = MakeTestPicture(width, height);
    for (int i = 0; i < 768; i++) picture.palette[i] = uint8_t(picture.palette[i] ^ 0x24);
    return picture;
}

// What a frame shows: colour 10, the picture scaled into the rectangle.
std::vector<uint8_t> ExpectedFrame(const TestPicture& picture, RECT rect) {
    std::vector<uint8_t> screen(64000, 10);
    ModelScale(rect, uint16_t(picture.width), uint16_t(picture.height), picture.pixels.data(), screen.data());
    return screen;
}

std::string Where(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (a[i] != b[i]) {
            return "first difference at x " + std::to_string(i % 320) + ", y " + std::to_string(i / 320) + ": " +
                   std::to_string(a[i]) + " instead of " + std::to_string(b[i]);
        }
    }
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

struct MousePos {
    int frame, x, y;  // driver coordinates, 0..639 x 0..199
};

TEST_F(Zk3dmathTest, EachFrameShowsThePictureScaledToThePointerOfTheFrameBefore) {
    const TestPicture picture = Picture(100, 60);
    ASSERT_TRUE(WriteBmp8((dir_ / "1.bmp").string(), picture));

    // The mode-1 rectangle is (1, 1) to (x / 2, y).
    const std::vector<MousePos> moves = {
        {3, 100, 50},   // (50, 50): shrunk
        {5, 639, 199},  // (319, 199): the largest
        {7, 2, 1},      // (1, 1): empty, colour 10 alone
        {8, 0, 0},      // (0, 0): inverted
        {9, 401, 30},   // (200, 30): wide and flat
        {11, 3, 120},   // (1, 120): no width
    };
    const int lastCapture = 14;
    std::string script;
    for (const MousePos& m : moves) {
        script += "frame " + std::to_string(m.frame) + " mouse-pos " + std::to_string(m.x) + " " + std::to_string(m.y) +
                  "\n";
    }
    for (int n = 1; n <= lastCapture; n++) script += "frame " + std::to_string(n) + " capture\n";
    script += "frame " + std::to_string(lastCapture + 1) + " key Up\n";

    ProgramRun result = run(script);
    ASSERT_EQ(result.status, 0) << "stdout: " << result.out << "\nstderr: " << result.err;
    EXPECT_EQ(result.out, "");

    // The mouse as GetMouseMap reads it after frame n is shown.
    auto pointerAfter = [&moves](int n) {
        MousePos at = {0, 320, 100};  // the driver's reset position
        for (const MousePos& m : moves) {
            if (m.frame <= n) at = m;
        }
        return at;
    };

    std::vector<uint8_t> palette;  // the DAC as the capture shows it
    for (int i = 0; i < 768; i++) {
        uint8_t v = uint8_t(picture.palette[i] >> 2);
        palette.push_back(uint8_t((v << 2) | (v >> 4)));
    }

    int first = 0;  // the first frame the loop draws
    for (int n = 1; n <= lastCapture; n++) {
        IndexedPng png;
        ASSERT_TRUE(ReadIndexedPng(frame(n).string(), png)) << frame(n);
        ASSERT_EQ(png.width, 320);
        ASSERT_EQ(png.height, 200);
        if (first == 0) {
            if (std::count(png.pixels.begin(), png.pixels.end(), 0) == 64000) continue;  // before the loop
            first = n;
            ASSERT_LE(first, 3) << "the loop starts at the first retraces";
        }
        RECT rect = {1, 1, 70, 70};
        if (n > first) {
            MousePos at = pointerAfter(n - 1);
            rect.Right = UINT(at.x / 2);
            rect.Bottom = UINT(at.y);
        }
        std::vector<uint8_t> expected = ExpectedFrame(picture, rect);
        EXPECT_TRUE(png.pixels == expected) << "frame " << n << " with the rectangle to (" << rect.Right << ", "
                                            << rect.Bottom << "): " << Where(png.pixels, expected);
        ASSERT_EQ(png.palette.size(), 256u) << "frame " << n;
        for (int i = 0; i < 256; i++) {
            ASSERT_EQ(png.palette[i][0], palette[i * 3]) << "frame " << n << ", palette entry " << i;
            ASSERT_EQ(png.palette[i][1], palette[i * 3 + 1]) << "frame " << n << ", palette entry " << i;
            ASSERT_EQ(png.palette[i][2], palette[i * 3 + 2]) << "frame " << n << ", palette entry " << i;
        }
    }
    EXPECT_NE(first, 0) << "no frame was drawn";
}

// An extended key gives 0 and its scan code: both are taken, and the
// program ends at once (a getch more would wait for the headless time limit).
TEST_F(Zk3dmathTest, AnExtendedKeyEndsItWithBothBytesTaken) {
    ASSERT_TRUE(WriteBmp8((dir_ / "1.bmp").string(), Picture(16, 16)));
    ProgramRun result = run("frame 4 key Up\nframe 4 capture\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

// Failures before the display changes: a message or none, nothing captured.
TEST_F(Zk3dmathTest, FailuresEndItBeforeTheDisplayChanges) {
    const struct {
        const char* name;
        int width, height;  // of 1.bmp; 0: no file
        bool truncated;     // the file ends inside the pixels
        const char* message;
    } cases[] = {
        {"no 1.bmp", 0, 0, false, "Невозможно прочитать палитру\n"},
        {"pixels cut short", 40, 30, true, ""},
        // 300 x 250 is 75000 pixels: more than a 16-bit size can hold.
        {"picture too large", 300, 250, false, "Нехватает памяти\n"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "1.bmp");
        fs::remove_all(dir_ / "frames");
        fs::create_directories(dir_ / "frames");
        if (c.width > 0) {
            ASSERT_TRUE(WriteBmp8((dir_ / "1.bmp").string(), Picture(c.width, c.height)));
            if (c.truncated) fs::resize_file(dir_ / "1.bmp", fs::file_size(dir_ / "1.bmp") - 100);
        }
        ProgramRun result = run("frame 1 capture\nframe 2 capture\nframe 3 key Esc\n");
        EXPECT_NE(result.status, 0) << c.name;
        EXPECT_EQ(result.out, c.message) << c.name;
        EXPECT_EQ(capturedFiles(), 0u) << c.name << ": the program ends before the first retrace";
    }
}

}  // namespace
