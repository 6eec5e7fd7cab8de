// Tests of the SDL window as a person sees it, on a virtual X server of
// their own: showbmp in a window, screenshots, xdotool for keys and mouse.
// Needs Xvfb, xdotool and ImageMagick's import; skipped without them.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bmpwrite.h"
#include "capture.h"
#include "pngread.h"
#include "runprogram.h"

namespace windowtest {

inline bool OnPath(const char* tool) {
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Output of a shell command (its standard output, trimmed).
inline std::string Shell(const std::string& command, int* status = nullptr) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        int code = ::pclose(pipe);
        if (status) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

inline void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// A screenshot written whole: not the part file it is written to first
// (screenshot-NNNNNN.png.part-...), which the rename takes away.
inline bool IsScreenshot(const std::filesystem::path& file) {
    return file.filename().string().rfind("screenshot-", 0) == 0 && file.extension() == ".png";
}

}  // namespace windowtest

using windowtest::IsScreenshot;
using windowtest::Pause;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!windowtest::OnPath(tool))
                GTEST_SKIP() << tool << " is not installed (Debian packages xvfb, xdotool, imagemagick)";
        }
        folder_ = std::filesystem::temp_directory_path() /
                  ("zarnik-window-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        picture_ = MakeTestPicture(200, 120);
        ASSERT_TRUE(WriteBmp8((folder_ / "pic.bmp").string(), picture_));
        startServer();
    }
    void TearDown() override {
        if (program_ > 0) {
            ::kill(program_, SIGKILL);
            WaitProgram(program_);
        }
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            WaitProgram(server_);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    // Xvfb on a display number of its own choosing, told back through a pipe.
    void startServer() {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        server_ = ::fork();
        if (server_ == 0) {
            ::close(pipeFds[0]);
            int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, 0), ::dup2(none, 1), ::dup2(none, 2);
            std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        char c;
        pollfd wait{pipeFds[0], POLLIN, 0};
        while (::poll(&wait, 1, 20000) == 1 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipeFds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;
    }

    void startShowBmp(std::vector<std::string> args) {
        args.insert(args.begin(), TestProgram("showbmp"));
        startInWindow(args);
    }
    // A program of the build in the window at scale 2, run in folder_, on
    // SDL's own software renderer (ZARNIK_PRESENT auto then scales itself).
    void startInWindow(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
        env.insert({{"DISPLAY", display_},
                    {"ZARNIK_DISPLAY", "sdl"},
                    {"ZARNIK_SCALE", "2"},
                    {"ZARNIK_PRESENT", present_},
                    {"SDL_RENDER_DRIVER", "software"},
                    {"SDL_FRAMEBUFFER_ACCELERATION", "0"}});
        program_ = StartProgram(args, env, folder_.string(), (folder_ / "out").string(), (folder_ / "err").string());
    }
    std::string x(const std::string& command, int* status = nullptr) {
        return windowtest::Shell("DISPLAY=" + display_ + " " + command, status);
    }
    std::string findWindow() { return x("timeout 20 xdotool search --sync --name '^zarnik: test_showbmp'"); }

    // Waits at most `seconds` for the program's end; -1 if it is still running.
    int endOfProgram(int seconds) {
        for (int i = 0; i < seconds * 10; i++) {
            int status = 0;
            if (::waitpid(program_, &status, WNOHANG) == program_) {
                program_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            Pause();
        }
        return -1;
    }

    // The window shows the picture at 2x across and 2.4x down.
    std::string pictureMismatch(int left, int top) {
        std::string shot = (folder_ / "shot.png").string();
        x("import -window root " + shot);
        RgbPng png;
        if (!ReadRgbPng(shot, png)) return "no screenshot";
        for (int y : {0, 1, 50, 119, 120, 150, 199}) {
            for (int sx : {0, 1, 37, 101, 199, 200, 319}) {
                int index = sx < picture_.width && y < picture_.height ? picture_.pixels[y * picture_.width + sx] : 0;
                std::array<uint8_t, 3> expected;
                for (int c = 0; c < 3; c++) expected[c] = host::DacTo8(picture_.palette[index * 3 + c] >> 2);
                int wx = left + 2 * sx + 1, wy = top + static_cast<int>((y + 0.5) * 2.4);
                if (png.at(wx, wy) != expected) {
                    char text[128];
                    std::snprintf(text, sizeof text, "screen pixel %d,%d (window %d,%d): %d %d %d, not %d %d %d", sx, y,
                                  wx, wy, png.at(wx, wy)[0], png.at(wx, wy)[1], png.at(wx, wy)[2], expected[0],
                                  expected[1], expected[2]);
                    return text;
                }
            }
        }
        return {};
    }

    // Waits until `window` shows the picture: "" then, else the last mismatch.
    std::string waitForPicture(const std::string& window) {
        std::string geometry = x("xdotool getwindowgeometry --shell " + window);
        int left = -1, top = -1;
        std::sscanf(geometry.c_str(), "WINDOW=%*d X=%d Y=%d", &left, &top);
        std::string mismatch = "not looked";
        for (int attempt = 0; attempt < 100 && !mismatch.empty(); attempt++) {
            mismatch = pictureMismatch(left, top);
            if (!mismatch.empty()) Pause();
        }
        return mismatch;
    }

    std::filesystem::path folder_;
    std::string present_ = "auto";  // ZARNIK_PRESENT of the program
    TestPicture picture_;
    pid_t server_ = 0, program_ = 0;
    std::string display_;
};
