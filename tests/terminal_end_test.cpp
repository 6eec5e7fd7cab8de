// A terminal that stops reading (an SSH client suspended, a terminal
// window frozen): the program's drawing fills the pty and then waits, but
// its end does not. A pty whose master side nobody reads stands for that
// terminal; SIGTERM ends the run within 2 s with 128 + 15 and the
// terminal's mode as it was. A second signal ends an end under way (one
// that would never finish) at once, by the signal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StalledTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zarnik-stalled-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
            fs::copy_file(SourceDir() / "assets" / name, dir_ / name);
    }
    void TearDown() override {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        stopReading_ = true;
        if (reader_.joinable()) reader_.join();
        for (int fd : {master_, slave_})
            if (fd >= 0) close(fd);
        fs::remove_all(dir_);
    }

    // spritedemo with the pty as its controlling terminal and its standard
    // input, output and error; returns once the pty holds all it takes.
    void startStalled() {
        start(BinaryDir() / "spritedemo");
        // Full: what waits in the pty for a reader stops growing.
        int waiting = -1;
        for (int i = 0; i < 100; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            int now = 0;
            ASSERT_EQ(ioctl(master_, FIONREAD, &now), 0);
            if (now > 0 && now == waiting) return;
            waiting = now;
        }
        FAIL() << "the program did not fill the pty";
    }

    // A program on a pty that is read all along; returns once it showed `text`.
    void startRead(const fs::path& program, const std::string& text) {
        start(program);
        std::atomic<bool> seen{false};
        reader_ = std::thread([this, text, &seen] {
            std::string shown;
            char buffer[4096];
            while (!stopReading_) {
                pollfd in{master_, POLLIN, 0};
                if (poll(&in, 1, 50) <= 0) continue;
                ssize_t n = read(master_, buffer, sizeof buffer);
                if (n <= 0) return;
                if (!seen) shown.append(buffer, size_t(n));
                if (shown.find(text) != std::string::npos) seen = true;
            }
        });
        for (int i = 0; i < 1000 && !seen; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(seen) << "the program did not show " << text;
    }

    void start(const fs::path& programPath) {
        winsize size{};
        size.ws_col = 160;
        size.ws_row = 51;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
        std::string program = programPath.string();
        child_ = fork();
        if (child_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            for (int fd = 0; fd < 3; fd++) dup2(slave_, fd);
            close(master_);
            close(slave_);
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "ZARNIK_DISPLAY", "ZARNIK_SCRIPT", "ZARNIK_CAPTURE"})
                unsetenv(name);
            if (chdir(dir_.c_str()) != 0) _exit(126);
            execl(program.c_str(), program.c_str(), nullptr);
            _exit(127);
        }
        ASSERT_GT(child_, 0);
    }

    // The child's wait status and how long after `from` it ended; -1 if it
    // was still running 10 s later.
    int waitEnd(Clock::time_point from, double& seconds) {
        int status = -1;
        while (Clock::now() - from < std::chrono::seconds(10)) {
            if (waitpid(child_, &status, WNOHANG) == child_) {
                child_ = -1;
                seconds = std::chrono::duration<double>(Clock::now() - from).count();
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void expectModeAsBefore() {
        termios after{};
        ASSERT_EQ(tcgetattr(slave_, &after), 0);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
    }

    fs::path dir_;
    int master_ = -1, slave_ = -1;
    pid_t child_ = -1;
    termios before_{};
    std::thread reader_;
    std::atomic<bool> stopReading_{false};
};

TEST_F(StalledTerminal, SigtermEndsTheRunWithinTwoSeconds) {
    startStalled();
    auto sent = Clock::now();
    ASSERT_EQ(kill(child_, SIGTERM), 0);
    double seconds = 0;
    int status = waitEnd(sent, seconds);
    ASSERT_NE(status, -1) << "still running 10 s after SIGTERM";
#ifdef __SANITIZE_THREAD__
    EXPECT_LT(seconds, 4.0) << "ThreadSanitizer's build is slower";
#else
    EXPECT_LT(seconds, 2.0);
#endif
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    expectModeAsBefore();
}

TEST_F(StalledTerminal, ASecondSignalEndsAnEndUnderWay) {
    startRead(fs::path(ZARNIK_TEST_PROGRAMS) / "test_stuckend", "ready");
    ASSERT_EQ(kill(child_, SIGTERM), 0);
    // The end has begun, and will not finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, WNOHANG), 0) << "the end was meant to hang";
    auto sent = Clock::now();
    ASSERT_EQ(kill(child_, SIGTERM), 0);
    double seconds = 0;
    status = waitEnd(sent, seconds);
    ASSERT_NE(status, -1) << "still running 10 s after the second SIGTERM";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status) << " after " << seconds << " s";
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    expectModeAsBefore();
}

}  // namespace
