// Programs killed by SIGTERM, SIGINT and SIGHUP at random moments in a real
// terminal (a tmux pane) leave it in the mode it had: `stty -g` before the
// program and after its end are the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls for a file that a step of the pane's script writes; false after a
// generous limit (the step never came).
bool WaitForFile(const fs::path& file) {
    for (int i = 0; i < 1000; i++) {
        if (fs::exists(file) && fs::file_size(file) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Program {
    const char* name;
    std::vector<std::string> args;  // after the program's path
    std::vector<std::string> env;   // NAME=value
};

class TerminalRestore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxServer::Installed()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() / ("zarnik-restore-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
            fs::copy_file(fs::path(ZARNIK_SOURCE_DIR) / "assets" / name, dir_ / name);
        // The program runs in the foreground of the pane's shell, as a person
        // would start it; its pid is written for the test to signal it.
        std::ofstream(dir_ / "run.sh") << "stty -g > before\n"
                                          "sh -c 'echo $$ > pid.tmp; mv pid.tmp pid; exec \"$@\"' program \"$@\"\n"
                                          "echo $? > status\n"
                                          "stty -g > after\n";
        server_.start();
    }
    void TearDown() override {
        server_.kill();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Runs the program in a fresh pane, signals it after `delayMs`, and
    // compares the terminal's mode before and after.
    void KillAndCompare(const Program& program, int signal, int delayMs) {
        for (const char* file : {"before", "after", "pid", "status"}) fs::remove(dir_ / file);
        std::string command = "new-session -d -s t -x 80 -y 25 -c '" + dir_.string() + "'";
        for (const std::string& e : program.env) command += " -e '" + e + "'";
        command += " 'sh run.sh " + std::string(ZARNIK_BINARY_DIR) + "/" + program.name;
        for (const std::string& a : program.args) command += " " + a;
        command += "'";
        server_.ok("kill-session -t t");  // the last round's, if its pane is still closing
        ASSERT_TRUE(server_.ok(command));
        ASSERT_TRUE(WaitForFile(dir_ / "pid")) << "the program did not start";
        pid_t pid = std::atoi(Slurp(dir_ / "pid").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ASSERT_EQ(::kill(pid, signal), 0) << "the program had ended before the signal";
        ASSERT_TRUE(WaitForFile(dir_ / "after")) << "the program did not end on the signal";
        std::string before = Slurp(dir_ / "before"), after = Slurp(dir_ / "after");
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(after, before) << "exit status " << Slurp(dir_ / "status");
    }

    void KillAtRandomMoments(const Program& program) {
        unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delay(0, 400);
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
            for (int round = 0; round < 3; round++) {
                int ms = round == 0 ? 0 : delay(random);  // at once, then while it runs
                SCOPED_TRACE(std::string(program.name) + ": signal " + std::to_string(signal) + " after " +
                             std::to_string(ms) + " ms (seed " + std::to_string(seed) + ")");
                KillAndCompare(program, signal, ms);
            }
        }
    }

    fs::path dir_;
    TmuxServer server_{"zarnik-restore-" + std::to_string(::getpid())};
};

TEST_F(TerminalRestore, Miniterm) { KillAtRandomMoments({"miniterm", {"1"}, {"ZARNIK_COM1=none"}}); }

TEST_F(TerminalRestore, GraphicsProgram) {
    // A window of SDL's dummy driver: the program runs on the live clock
    // until the signal comes.
    KillAtRandomMoments({"spritedemo", {}, {"ZARNIK_DISPLAY=sdl", "SDL_VIDEODRIVER=dummy"}});
}

TEST_F(TerminalRestore, GraphicsProgramOnTheTerminalDisplay) {
    // Mode 13h drawn in the pane, its mouse reporting on, until the signal.
    KillAtRandomMoments({"spritedemo", {}, {"ZARNIK_DISPLAY=terminal"}});
}

}  // namespace
