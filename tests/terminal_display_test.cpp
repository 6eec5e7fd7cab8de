// The graphics programs shown in a terminal, as a person runs them over
// SSH: tmux panes with no display server. The cells are compared with the
// headless capture of the same frame, each half cell the mean colour of
// the pixels it stands for; the terminal's mouse reports, written to the
// program's input, move the sprite and the rectangle; resizes re-fit the
// picture; a stop and `fg` bring the terminal back; Esc ends with status 0
// and the terminal's mode as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bmpread.h"
#include "paths.h"
#include "pngread.h"
#include "runprogram.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;

// ---- the picture as the terminal shows it ----

constexpr uint32_t kDefault = 0xFF000000u;  // the terminal's own colour

struct Cell {
    uint32_t upper = kDefault, lower = kDefault;  // 0xRRGGBB, or a palette entry
};
using Grid = std::vector<std::vector<Cell>>;

// capture-pane -e -N: SGR sequences and characters, colours carried over
// from line to line.
Grid ParsePane(const std::string& text) {
    Grid grid(1);
    uint32_t fg = kDefault, bg = kDefault;
    for (size_t i = 0; i < text.size();) {
        unsigned char byte = text[i];
        if (byte == '\n') {
            grid.emplace_back();
            i++;
        } else if (byte == 0x1b && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = text.find('m', i);
            if (end == std::string::npos) break;
            std::vector<int> p;
            std::string params = text.substr(i + 2, end - i - 2);
            size_t at = 0;
            do {
                size_t next = params.find(';', at);
                p.push_back(std::atoi(params.substr(at, next - at).c_str()));
                at = next == std::string::npos ? next : next + 1;
            } while (at != std::string::npos);
            for (size_t k = 0; k < p.size(); k++) {
                if (p[k] == 0) {
                    fg = bg = kDefault;
                } else if (p[k] == 39) {
                    fg = kDefault;
                } else if (p[k] == 49) {
                    bg = kDefault;
                } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size()) {
                    uint32_t& target = p[k] == 38 ? fg : bg;
                    if (p[k + 1] == 5) {
                        target = uint32_t(p[k + 2]);
                        k += 2;
                    } else if (k + 4 < p.size()) {
                        target = uint32_t(p[k + 2]) << 16 | uint32_t(p[k + 3]) << 8 | uint32_t(p[k + 4]);
                        k += 4;
                    }
                }
            }
            i = end + 1;
        } else {
            int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
            std::string glyph = text.substr(i, length);
            Cell cell;
            if (glyph == "\u2580") {
                cell = {fg, bg};
            } else if (glyph == "\u2584") {
                cell = {bg, fg};
            } else if (glyph == "\u2588") {
                cell = {fg, fg};
            } else {
                cell = {bg, bg};
            }
            grid.back().push_back(cell);
            i += length;
        }
    }
    return grid;
}

struct Frame {
    std::vector<uint8_t> pixels;                  // 320 x 200 indices
    std::vector<std::array<uint8_t, 3>> palette;  // 8-bit, as the screen shows the DAC
};

// The DAC of a BMP's palette (6 bits a component) as the screen shows it.
std::vector<std::array<uint8_t, 3>> ShownPalette(const Picture& bmp) {
    std::vector<std::array<uint8_t, 3>> palette(256);
    for (int i = 0; i < 256; i++)
        for (int c = 0; c < 3; c++) {
            uint8_t v = bmp.rgb[i * 3 + c] >> 2;
            palette[i][c] = uint8_t(v << 2 | v >> 4);
        }
    return palette;
}

// spritedemo's frame: the landscape with a sprite at (x, y), colour 0 clear.
Frame SpriteFrame(const Picture& back, const Picture& sprite, int x, int y) {
    Frame frame{back.pixels, ShownPalette(back)};
    for (int r = 0; r < sprite.height; r++)
        for (int c = 0; c < sprite.width; c++) {
            uint8_t index = sprite.pixels[r * sprite.width + c];
            if (index && x + c < 320 && y + r < 200) frame.pixels[(y + r) * 320 + x + c] = index;
        }
    return frame;
}

struct Fit {
    int left, top, columns, rows;
};

int PaletteDistance(uint32_t entry, const std::array<int, 3>& rgb) {
    static const int kLevels[6] = {0, 95, 135, 175, 215, 255};
    std::array<int, 3> c;
    if (entry >= 232) {
        c.fill(8 + 10 * int(entry - 232));
    } else {
        int n = int(entry) - 16;
        c = {kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]};
    }
    int d = 0;
    for (int k = 0; k < 3; k++) d += (c[k] - rgb[k]) * (c[k] - rgb[k]);
    return d;
}

// The half cells that differ from the frame's means (0: the picture is
// right), with the first described in `why`.
int Mismatches(const Grid& grid, const Fit& fit, const Frame& frame, bool trueColour, std::string* why = nullptr) {
    int bad = 0;
    for (int j = 0; j < 2 * fit.rows; j++) {
        int y0 = j * 200 / (2 * fit.rows), y1 = (j + 1) * 200 / (2 * fit.rows);
        for (int i = 0; i < fit.columns; i++) {
            int x0 = i * 320 / fit.columns, x1 = (i + 1) * 320 / fit.columns;
            std::array<int, 3> mean{};
            int n = (y1 - y0) * (x1 - x0);
            for (int k = 0; k < 3; k++) {
                int sum = 0;
                for (int y = y0; y < y1; y++)
                    for (int x = x0; x < x1; x++) sum += frame.palette[frame.pixels[y * 320 + x]][k];
                mean[k] = (sum + n / 2) / n;
            }
            size_t row = size_t(fit.top + j / 2), column = size_t(fit.left + i);
            uint32_t shown = kDefault;
            if (row < grid.size() && column < grid[row].size())
                shown = j % 2 ? grid[row][column].lower : grid[row][column].upper;
            bool right;
            if (trueColour) {
                right = shown == (uint32_t(mean[0]) << 16 | uint32_t(mean[1]) << 8 | uint32_t(mean[2]));
            } else {
                int best = INT32_MAX;
                for (uint32_t e = 16; e < 256; e++) best = std::min(best, PaletteDistance(e, mean));
                right = shown >= 16 && shown < 256 && PaletteDistance(shown, mean) == best;
            }
            if (!right && bad++ == 0 && why) {
                char text[160];
                std::snprintf(text, sizeof text, "cell %zu,%zu %s: shown %08x, mean %d,%d,%d", column, row,
                              j % 2 ? "lower" : "upper", shown, mean[0], mean[1], mean[2]);
                *why = text;
            }
        }
    }
    return bad;
}

// ---- a pane running a program ----

class TerminalDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxServer::Installed()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() / ("zarnik-display-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
            fs::copy_file(SourceDir() / "assets" / name, dir_ / name);
        back_ = ReadBmp(dir_ / "4.bmp");
        ball_ = ReadBmp(dir_ / "1.bmp");
        star_ = ReadBmp(dir_ / "2.bmp");
        std::ofstream(dir_ / "run.sh") << "stty -g > before\n\"$@\"\necho $? > status\nstty -g > after\nsleep 600\n";
        server_.start();
    }
    void TearDown() override {
        server_.kill();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string tmux(const std::string& arguments) { return server_.run(arguments); }

    // `command` in a new pane of `columns` x `rows`, started in the pictures' folder.
    void start(const std::string& command, int columns, int rows) {
        tmux("kill-session -t t");
        for (const char* file : {"before", "after", "status"}) fs::remove(dir_ / file);
        tmux("new-session -d -s t -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
             Quote(dir_.string()) + " " + Quote(command));
    }

    // The program in a pane through run.sh, with no display server.
    void run(const std::string& program, int columns, int rows, bool trueColour) {
        start("env -u DISPLAY -u WAYLAND_DISPLAY -u ZARNIK_DISPLAY -u ZARNIK_SCRIPT -u ZARNIK_CAPTURE " +
                  std::string(trueColour ? "COLORTERM=truecolor " : "-u COLORTERM ") + "sh run.sh " +
                  (BinaryDir() / program).string() + " 2>" + (dir_ / "stderr").string(),
              columns, rows);
    }

    Grid grid() { return ParsePane(tmux("capture-pane -p -e -N -t t")); }
    std::string format(const std::string& f) {
        std::string out = tmux("display -p -t t " + Quote(f));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void type(const std::string& bytes) { tmux("send-keys -t t -l " + Quote(bytes)); }
    void key(const std::string& name) { tmux("send-keys -t t " + name); }
    static std::string MouseReport(int code, int column, int row, char final = 'M') {
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(column) + ";" + std::to_string(row) + final;
    }

    // The frame a program shows headless after `script`, as its capture.
    Frame headless(const std::string& program, const std::string& script) {
        fs::path folder = dir_ / "capture";
        fs::remove_all(folder);
        std::ofstream(dir_ / "input.script") << script;
        ProgramRun ran = RunProgram({(BinaryDir() / program).string()},
                                    {{"ZARNIK_DISPLAY", "headless"},
                                     {"ZARNIK_SCRIPT", (dir_ / "input.script").string()},
                                     {"ZARNIK_CAPTURE", folder.string()}},
                                    dir_.string());
        EXPECT_EQ(ran.status, 0) << ran.err;
        IndexedPng png;
        EXPECT_TRUE(ReadIndexedPng((folder / "frame-000020.png").string(), png));
        Frame frame{png.pixels, png.palette};
        frame.palette.resize(256);
        return frame;
    }

    // Waits for the pane to show `frame`; false with the first difference in `why`.
    bool shows(const Frame& frame, const Fit& fit, bool trueColour, std::string& why) {
        return WaitFor([&] { return Mismatches(grid(), fit, frame, trueColour, &why) == 0; });
    }

    // Esc: the program ends with status 0 and leaves the terminal as it found it.
    void endsCleanly() {
        key("Escape");
        ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "after") && fs::file_size(dir_ / "after") > 0; }))
            << "no end after Esc";
        EXPECT_EQ(Slurp((dir_ / "status").string()), "0\n") << Slurp((dir_ / "stderr").string());
        EXPECT_EQ(Slurp((dir_ / "after").string()), Slurp((dir_ / "before").string())) << "stty -g";
        EXPECT_EQ(format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag} #{cursor_flag}"), "0 0 0 1");
    }

    fs::path dir_;
    TmuxServer server_{"zarnik-display-" + std::to_string(getpid())};
    Picture back_, ball_, star_;
};

constexpr Fit kFit160x51 = {0, 0, 160, 50};

TEST_F(TerminalDisplay, SpritedemoShowsItsPictureAndTheMouseMovesTheSprite) {
    Frame still = headless("spritedemo", "frame 20 capture\nframe 21 key Esc\n");
    for (bool trueColour : {false, true}) {
        SCOPED_TRACE(trueColour ? "24-bit colour" : "256 colours");
        run("spritedemo", 160, 51, trueColour);
        std::string why;
        ASSERT_TRUE(shows(still, kFit160x51, trueColour, why)) << why;
        EXPECT_EQ(format("#{alternate_on} #{mouse_any_flag} #{mouse_sgr_flag}"), "1 1 1");

        // Motion down and right, a cell at a time: the sprite follows a
        // pixel a frame on both axes, then stops with the mouse.
        for (int i = 0; i < 30; i++) {
            type(MouseReport(35, 10 + i, 5 + i));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        // Where the ball is, once it stayed there for a moment.
        auto ballAt = [&] {
            Grid shown = grid();
            for (int k = 1; k <= 120; k++)
                if (Mismatches(shown, kFit160x51, SpriteFrame(back_, ball_, k, k), trueColour) == 0) return k;
            return 0;
        };
        int at = 0;
        ASSERT_TRUE(WaitFor([&] {
            int before = ballAt();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            at = ballAt();
            return at != 0 && at == before;
        })) << "the ball did not move along the diagonal";

        // The right button held: the star, where the ball was.
        type(MouseReport(2, 39, 34));
        bool star = shows(SpriteFrame(back_, star_, at, at), kFit160x51, trueColour, why);
        ASSERT_TRUE(star) << why;
        type(MouseReport(2, 39, 34, 'm'));
        ASSERT_TRUE(shows(SpriteFrame(back_, ball_, at, at), kFit160x51, trueColour, why)) << why;
        endsCleanly();
    }
}

TEST_F(TerminalDisplay, Zk3dmathDrawsItsRectangleToTheTerminalsPointer) {
    Frame first = headless("zk3dmath", "frame 20 capture\nframe 21 key Esc\n");
    // Cell (81, 26) stands for pixel (161, 102): driver position (322, 102).
    Frame pointed = headless("zk3dmath", "frame 5 mouse-pos 322 102\nframe 20 capture\nframe 21 key Esc\n");
    run("zk3dmath", 160, 51, false);
    std::string why;
    ASSERT_TRUE(shows(first, kFit160x51, false, why)) << why;
    type(MouseReport(35, 81, 26));
    ASSERT_TRUE(shows(pointed, kFit160x51, false, why)) << why;
    endsCleanly();
}

TEST_F(TerminalDisplay, ResizesRefitThePicture) {
    Frame still = headless("spritedemo", "frame 20 capture\nframe 21 key Esc\n");
    run("spritedemo", 160, 51, false);
    std::string why;
    ASSERT_TRUE(shows(still, kFit160x51, false, why)) << why;
    struct Size {
        int columns, rows;
        Fit fit;
    };
    const Size sizes[] = {
        {80, 24, {2, 0, 76, 24}},      // narrow: all of it, smaller
        {100, 40, {0, 4, 100, 31}},    // high: a band in the middle
        {330, 110, {5, 5, 320, 100}},  // pixel for pixel, centred
        {160, 51, kFit160x51},
    };
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        tmux("resize-window -t t -x " + std::to_string(size.columns) + " -y " + std::to_string(size.rows));
        ASSERT_TRUE(shows(still, size.fit, false, why)) << why;
    }
    endsCleanly();
}

// Started in a pane too narrow for a row of the picture, and shrunk to one
// cell later: the program runs on with an empty pane, and shows its
// picture again as soon as the pane has room for it.
TEST_F(TerminalDisplay, TooSmallAPaneShowsNothingUntilItGrowsAgain) {
    Frame still = headless("spritedemo", "frame 20 capture\nframe 21 key Esc\n");
    auto blank = [&] {
        std::string text = tmux("capture-pane -p -t t");
        return text.find_first_not_of(" \n") == std::string::npos;
    };
    run("spritedemo", 3, 24, false);
    ASSERT_TRUE(WaitFor([&] { return format("#{alternate_on} #{pane_dead}") == "1 0"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(blank()) << tmux("capture-pane -p -t t");
    std::string why;
    const int sizes[][2] = {{160, 51}, {1, 1}, {3, 1}, {2, 40}, {4, 1}, {160, 51}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        tmux("resize-window -t t -x " + std::to_string(size[0]) + " -y " + std::to_string(size[1]));
        if (size[0] == 160) {
            ASSERT_TRUE(shows(still, kFit160x51, false, why)) << why;
        } else if (size[0] > 3) {
            ASSERT_TRUE(WaitFor([&] { return !blank(); })) << "the smallest picture, a row of 4 cells";
        } else {
            ASSERT_TRUE(WaitFor(blank)) << tmux("capture-pane -p -t t");
        }
        EXPECT_FALSE(fs::exists(dir_ / "status")) << Slurp((dir_ / "stderr").string());
    }
    endsCleanly();
}

TEST_F(TerminalDisplay, StopAndFgGiveTheTerminalBackAndTakeItAgain) {
    if (Shell("command -v bash >/dev/null 2>&1").second != 0) GTEST_SKIP() << "no bash for job control";
    Frame still = headless("spritedemo", "frame 20 capture\nframe 21 key Esc\n");
    start("env -u DISPLAY -u WAYLAND_DISPLAY -u ZARNIK_DISPLAY -u COLORTERM PS1=@ bash --norc --noprofile -i", 160, 51);
    type("stty -g > before; sh -c 'echo $$ > pid; exec " + (BinaryDir() / "spritedemo").string() + "'");
    key("Enter");
    std::string why;
    ASSERT_TRUE(shows(still, kFit160x51, false, why)) << why;
    pid_t pid = std::atoi(Slurp((dir_ / "pid").string()).c_str());
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    EXPECT_TRUE(WaitFor([&] { return format("#{alternate_on} #{mouse_any_flag}") == "0 0"; }))
        << "the terminal is the shell's while the program is stopped";
    type("fg");
    key("Enter");
    EXPECT_TRUE(WaitFor([&] { return format("#{alternate_on} #{mouse_any_flag}") == "1 1"; }));
    ASSERT_TRUE(shows(still, kFit160x51, false, why)) << "redrawn after fg: " << why;

    // Raw mode again: Esc is a key that ends the program, not an echoed ^[.
    key("Escape");
    ASSERT_TRUE(WaitFor([&] { return format("#{alternate_on} #{mouse_any_flag}") == "0 0"; })) << "no end after Esc";
    type("echo $? > status; stty -g > after");
    key("Enter");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir_ / "after") && fs::file_size(dir_ / "after") > 0; }));
    EXPECT_EQ(Slurp((dir_ / "status").string()), "0\n");
    EXPECT_EQ(Slurp((dir_ / "after").string()), Slurp((dir_ / "before").string()));
}

// A pane's own program is a process group that no shell could continue:
// the kernel drops its stop. The program takes the terminal back at once
// and goes on drawing.
TEST_F(TerminalDisplay, AStopThatCannotHappenGivesTheTerminalStraightBack) {
    Frame still = headless("spritedemo", "frame 20 capture\nframe 21 key Esc\n");
    start(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u ZARNIK_DISPLAY -u COLORTERM sh run.sh sh -c 'echo $$ > pid; exec "
        "\"$0\"' " +
            (BinaryDir() / "spritedemo").string() + " 2>" + (dir_ / "stderr").string(),
        160, 51);
    std::string why;
    ASSERT_TRUE(shows(still, kFit160x51, false, why)) << why;
    pid_t pid = std::atoi(Slurp((dir_ / "pid").string()).c_str());
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    ASSERT_EQ(stat.find(") T"), std::string::npos) << "stopped after all: " << stat;
    EXPECT_TRUE(WaitFor([&] { return format("#{alternate_on} #{mouse_any_flag}") == "1 1"; }))
        << "the terminal was not taken back";
    ASSERT_TRUE(shows(still, kFit160x51, false, why)) << "not redrawn: " << why;
    for (int i = 0; i < 10; i++) {  // the sprite follows the mouse still
        type(MouseReport(35, 10 + i, 5 + i));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    ASSERT_TRUE(WaitFor([&] { return Mismatches(grid(), kFit160x51, still, false) != 0; }));
    endsCleanly();
}

TEST_F(TerminalDisplay, TheTerminalDisplayWithoutATerminalIsRefused) {
    ProgramRun ran = RunProgram({(BinaryDir() / "spritedemo").string()}, {{"ZARNIK_DISPLAY", "terminal"}},
                                dir_.string());
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("ZARNIK_DISPLAY=terminal: standard output is not a terminal"), std::string::npos) << ran.err;
}

}  // namespace
