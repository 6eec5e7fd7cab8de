// spritedemo end to end: the real program run headless on an input script,
// each captured frame against a frame worked out here from the pictures;
// and every way it refuses to start.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bmpread.h"
#include "bmpwrite.h"
#include "paths.h"
#include "pngread.h"
#include "runprogram.h"

namespace fs = std::filesystem;

namespace {

// The background at (0, 0), then the sprite at (x, y) without its colour 0
// and without what falls off the screen.
std::vector<uint8_t> ExpectedFrame(const Picture& back, const Picture& sprite, int x, int y) {
    std::vector<uint8_t> frame(64000, 0);
    for (int row = 0; row < back.height; row++) {
        for (int col = 0; col < back.width; col++) frame[row * 320 + col] = back.pixels[row * back.width + col];
    }
    for (int row = 0; row < sprite.height; row++) {
        for (int col = 0; col < sprite.width; col++) {
            int sx = x + col, sy = y + row;
            uint8_t pixel = sprite.pixels[row * sprite.width + col];
            if (pixel && sx >= 0 && sx < 320 && sy >= 0 && sy < 200) frame[sy * 320 + sx] = pixel;
        }
    }
    return frame;
}

// Differing pixels and the first of them, for a readable failure.
std::string Difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    int count = 0, first = -1;
    for (size_t i = 0; i < want.size(); i++) {
        if (got[i] != want[i]) {
            if (first < 0) first = int(i);
            count++;
        }
    }
    if (!count) return "";
    std::ostringstream text;
    text << count << " pixels differ, first at (" << first % 320 << ", " << first / 320 << ")";
    return text.str();
}

class SpritedemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zarnik-spritedemo-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "captures");
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) {
            fs::copy_file(SourceDir() / "assets" / name, dir_ / name);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    ProgramRun run(const std::string& script, std::map<std::string, std::string> env = {}) {
        std::ofstream(dir_ / "input.txt") << script;
        env["ZARNIK_DISPLAY"] = "headless";
        env["ZARNIK_SCRIPT"] = (dir_ / "input.txt").string();
        env["ZARNIK_CAPTURE"] = (dir_ / "captures").string();
        return RunProgram({(BinaryDir() / "spritedemo").string()}, env, dir_.string());
    }
    void writePicture(const char* name, int width, int height) {
        ASSERT_TRUE(WriteBmp8((dir_ / name).string(), MakeTestPicture(width, height)));
    }
    fs::path capture(uint64_t frame) const {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
        return dir_ / "captures" / name;
    }
    int captures() const {
        return int(std::distance(fs::directory_iterator(dir_ / "captures"), fs::directory_iterator()));
    }

    fs::path dir_;
};

// The script and what it should show. Each mouse event goes at a frame of
// its own, two apart, so that every frame loop reads at most one of them;
// a capture at frame N shows the loop that has read every event before N,
// so nothing happens at a capture's own frame.
struct Timeline {
    std::ostringstream script;
    int frame = 4;
    int x = 0, y = 0;  // where the sprite is after the events so far
    int buttons = 0;   // bit 0 left, 1 right, 2 middle
    struct Shot {
        int frame, x, y, sprite;
    };
    std::vector<Shot> shots;

    static int Sign(int v) { return (v > 0) - (v < 0); }
    void move(int dx, int dy, int times) {
        for (int i = 0; i < times; i++) {
            script << "frame " << frame << " mouse-move " << dx << " " << dy << "\n";
            x += Sign(dx), y += Sign(dy), frame += 2;
        }
    }
    void button(const char* name, int bit, bool down) {
        script << "frame " << frame << (down ? " mouse-down " : " mouse-up ") << name << "\n";
        buttons = down ? buttons | bit : buttons & ~bit;
        frame += 2;
    }
    void shot() {
        frame++;
        script << "frame " << frame << " capture\n";
        int sprite = (buttons & 2) ? 2 : (buttons & 1) ? 3 : 1;
        shots.push_back({frame, x, y, sprite});
        frame += 2;
    }
};

TEST_F(SpritedemoTest, FramesFollowTheMouse) {
    Timeline t;
    t.shot();             // at the start, (0, 0), no button
    t.move(-3, -40, 24);  // off the top-left corner, one pixel per frame however far
    t.shot();
    t.button("right", 2, true);
    t.move(7, 0, 124);  // along the top edge
    t.shot();
    t.button("left", 1, true);  // both: the right button's sprite
    t.move(1, 0, 200);          // off the right edge
    t.shot();
    t.button("right", 2, false);  // left alone
    t.move(0, 500, 204);          // off the bottom-right corner
    t.shot();
    t.button("left", 1, false);
    t.button("middle", 4, true);  // middle alone: as no button
    t.move(-1, 0, 160);
    t.shot();
    t.move(-2, -1, 170);  // off the left edge, near the top
    t.shot();
    t.move(0, 0, 3);  // motion that nets to nothing moves nothing
    t.script << "frame " << t.frame << " mouse-move 5 0\nframe " << t.frame << " mouse-move -5 0\n";
    t.frame += 2;
    t.shot();
    t.script << "frame " << t.frame + 2 << " key Esc\n";

    ProgramRun result = run(t.script.str());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");

    Picture back = ReadBmp(dir_ / "4.bmp");
    Picture sprites[4] = {{}, ReadBmp(dir_ / "1.bmp"), ReadBmp(dir_ / "2.bmp"), ReadBmp(dir_ / "3.bmp")};
    for (const Timeline::Shot& shot : t.shots) {
        IndexedPng png;
        ASSERT_TRUE(ReadIndexedPng(capture(shot.frame).string(), png)) << "frame " << shot.frame;
        ASSERT_EQ(png.pixels.size(), 64000u);
        EXPECT_EQ(Difference(png.pixels, ExpectedFrame(back, sprites[shot.sprite], shot.x, shot.y)), "")
            << "frame " << shot.frame << ": sprite " << shot.sprite << " at (" << shot.x << ", " << shot.y << ")";
    }
    // The palette is 1.bmp's, through the DAC's six bits.
    IndexedPng png;
    ASSERT_TRUE(ReadIndexedPng(capture(t.shots.back().frame).string(), png));
    ASSERT_EQ(png.palette.size(), 256u);
    for (int i = 0; i < 256; i++) {
        for (int c = 0; c < 3; c++) {
            uint8_t v = sprites[1].rgb[i * 3 + c] >> 2;
            EXPECT_EQ(png.palette[i][c], uint8_t(v << 2 | v >> 4)) << "entry " << i;
        }
    }
}

// Motion at every frame: the sprite moves a pixel per axis at every frame,
// each frame's picture one step on from the last.
TEST_F(SpritedemoTest, MotionAtEveryFrameMovesTheSpriteEveryFrame) {
    std::ostringstream script;
    constexpr int kFirst = 5, kLast = 60;
    for (int n = kFirst; n <= kLast; n++) script << "frame " << n << " mouse-move 3 2\n";
    for (int n = kFirst; n <= kLast + 1; n++) script << "frame " << n << " capture\n";
    script << "frame " << kLast + 3 << " key Esc\n";
    ProgramRun result = run(script.str());
    ASSERT_EQ(result.status, 0) << result.err;
    Picture back = ReadBmp(dir_ / "4.bmp"), ball = ReadBmp(dir_ / "1.bmp");
    // The capture of frame N shows the loop that read the motion of every
    // frame before N.
    for (int n = kFirst; n <= kLast + 1; n++) {
        IndexedPng png;
        ASSERT_TRUE(ReadIndexedPng(capture(n).string(), png)) << "frame " << n;
        int moved = n - kFirst;
        EXPECT_EQ(Difference(png.pixels, ExpectedFrame(back, ball, moved, moved)), "") << "frame " << n;
    }
}

TEST_F(SpritedemoTest, ASmallBackgroundLeavesTheRestAsItWas) {
    writePicture("4.bmp", 200, 100);
    Timeline t;
    t.move(1, 1, 150);  // the sprite's trail stays where the background does not reach
    t.shot();
    t.script << "frame " << t.frame + 2 << " key Esc\n";
    ProgramRun result = run(t.script.str());
    ASSERT_EQ(result.status, 0) << result.err;
    IndexedPng png;
    ASSERT_TRUE(ReadIndexedPng(capture(t.shots[0].frame).string(), png));
    Picture back = ReadBmp(dir_ / "4.bmp"), ball = ReadBmp(dir_ / "1.bmp");
    for (int row = 0; row < 100; row++) {
        for (int col = 0; col < 200; col++) {
            ASSERT_EQ(png.pixels[row * 320 + col], back.pixels[row * 200 + col]) << col << "," << row;
        }
    }
    // Below the background the sprite's pixels stay, the last drawn on top.
    std::vector<uint8_t> trail(64000, 0);
    for (int pos = 0; pos <= 150; pos++) {
        for (int row = 0; row < 32; row++) {
            for (int col = 0; col < 32; col++) {
                uint8_t pixel = ball.pixels[row * 32 + col];
                if (pixel) trail[(pos + row) * 320 + pos + col] = pixel;
            }
        }
    }
    int checked = 0;
    for (int row = 100; row < 200; row++) {
        for (int col = 0; col < 320; col++) {
            if (trail[row * 320 + col]) {
                EXPECT_EQ(png.pixels[row * 320 + col], trail[row * 320 + col]) << col << "," << row;
                checked++;
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

// The main job's headless run: every frame it captures shows the picture,
// the first one included (it was the black frame before the first draw).
TEST_F(SpritedemoTest, TheDemoScriptCapturesThePictureEveryTime) {
    std::ifstream in(SourceDir() / "assets" / "demo.script");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProgramRun result = run(script);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_GT(captures(), 0);
    for (const auto& entry : fs::directory_iterator(dir_ / "captures")) {
        IndexedPng png;
        ASSERT_TRUE(ReadIndexedPng(entry.path().string(), png));
        int lit = 0;
        for (uint8_t index : png.pixels) lit += index != 0;
        EXPECT_GT(lit, 320 * 200 / 2) << entry.path().filename() << " is mostly black";
    }
}

TEST_F(SpritedemoTest, KeysEndIt) {
    // Typed while the pictures load: there at the first retrace, before the loop.
    ProgramRun result = run("frame 1 key Esc\nframe 1 capture\nframe 3 capture\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // No frame was drawn: the run was over before retrace 2, back in text mode.
    EXPECT_FALSE(fs::exists(capture(1)));
    EXPECT_FALSE(fs::exists(capture(3)));

    // An extended key: its two bytes come a moment apart, so a frame or two
    // go by; then the program takes both and ends by itself.
    for (const char* key : {"Up", "F1", "Right"}) {
        result = run(std::string("frame 10 key ") + key + "\n");
        EXPECT_EQ(result.status, 0) << key << ": " << result.err;
        EXPECT_EQ(result.out, "") << key;
    }
}

TEST_F(SpritedemoTest, RefusesToStartWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::string message;
        std::map<std::string, std::string> env;
    };
    auto remove = [](std::vector<const char*> names) {
        return [names](const fs::path& dir) {
            for (const char* name : names) fs::remove(dir / name);
        };
    };
    auto picture = [](std::vector<const char*> names, int w, int h) {
        return [=](const fs::path& dir) {
            for (const char* name : names) ASSERT_TRUE(WriteBmp8((dir / name).string(), MakeTestPicture(w, h)));
        };
    };
    auto garbage = [](const char* name) {
        return [name](const fs::path& dir) { std::ofstream(dir / name) << "not a picture"; };
    };
    const std::string file = "ОШИБКА: Чтение файла ", memory = "ОШИБКА: Нехватает памяти\n";
    const Case cases[] = {
        {"no mouse driver, no files",
         remove({"1.bmp", "2.bmp", "3.bmp", "4.bmp"}),
         "ОШИБКА: Невижу мышь\n",
         {{"ZARNIK_MOUSE", "none"}}},
        {"1.bmp missing", remove({"1.bmp"}), file + "1.bmp\n", {}},
        {"1.bmp not a picture", garbage("1.bmp"), file + "1.bmp\n", {}},
        {"4.bmp missing", remove({"4.bmp"}), file + "4.bmp\n", {}},
        {"4.bmp wider than the screen", picture({"4.bmp"}, 321, 200), file + "4.bmp\n", {}},
        {"4.bmp taller than the screen", picture({"4.bmp"}, 320, 201), file + "4.bmp\n", {}},
        {"2.bmp missing", remove({"2.bmp"}), file + "2.bmp\n", {}},
        {"2.bmp of another size", picture({"2.bmp"}, 33, 32), "ОШИБКА: Размер 2.bmp не тот, что у 1.bmp\n", {}},
        {"1.bmp of another size than the others",
         picture({"1.bmp"}, 16, 16),
         "ОШИБКА: Размер 2.bmp не тот, что у 1.bmp\n",
         {}},
        {"3.bmp missing", remove({"3.bmp"}), file + "3.bmp\n", {}},
        {"3.bmp of another height", picture({"3.bmp"}, 32, 31), "ОШИБКА: Размер 3.bmp не тот, что у 1.bmp\n", {}},
        {"sprites of 65536 bytes", picture({"1.bmp", "2.bmp", "3.bmp"}, 256, 256), memory, {}},
        {"sprites of 65934 bytes", picture({"1.bmp", "2.bmp", "3.bmp"}, 999, 66), memory, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        c.prepare(dir_);
        ProgramRun result = run("frame 5 key Esc\nframe 2 capture\n", c.env);
        EXPECT_EQ(result.status, 1) << c.name << ": a refusal fails the run; " << result.err;
        EXPECT_EQ(result.out, c.message) << c.name;
        EXPECT_FALSE(fs::exists(capture(2))) << c.name << ": the display was never switched";
    }
}

TEST_F(SpritedemoTest, BiggestSpritesThatFitAreTaken) {
    for (auto name : {"1.bmp", "2.bmp", "3.bmp"}) {
        fs::remove(dir_ / name);
        writePicture(name, 255, 257);  // 65535 bytes
    }
    ProgramRun result = run("frame 3 capture\nframe 5 key Esc\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::exists(capture(3)));
}

}  // namespace
