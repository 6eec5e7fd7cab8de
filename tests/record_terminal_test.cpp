// A run in the user's terminal (tmux) recorded as an input script while
// Russian text is typed, then the script played headless: the program
// gets the same characters and leaves the same screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "input_script.h"
#include "paths.h"
#include "runprogram.h"
#include "shell.h"

namespace fs = std::filesystem;

namespace {

class RecordInTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxServer::Installed()) GTEST_SKIP() << "tmux is not installed";
        dir_ = fs::temp_directory_path() / ("zarnik-record-terminal-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        server_.kill();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::string tmux(const std::string& arguments) { return server_.run(arguments); }
    std::string pane() { return tmux("capture-pane -p -t t"); }

    fs::path dir_;
    TmuxServer server_{"zarnik-record-terminal-" + std::to_string(getpid())};
};

// The line of `screen` that begins with `start`, without trailing blanks.
std::string LineStarting(const std::string& screen, const std::string& start) {
    size_t at = screen.find(start);
    if (at == std::string::npos) return "";
    std::string line = screen.substr(at, screen.find('\n', at) - at);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

TEST_F(RecordInTerminal, RussianTypingReplaysHeadlessAsTyped) {
    const std::string program = TestProgram("typed"), script = (dir_ / "typed.script").string();
    tmux("-f /dev/null new-session -d -s t -x 80 -y 25 " +
         Quote("env -u DISPLAY -u WAYLAND_DISPLAY -u ZARNIK_SCRIPT ZARNIK_DISPLAY=terminal ZARNIK_RECORD=" + script +
               " " + program + " 2>" + (dir_ / "stderr").string() + "; echo EXIT=$?; sleep 600"));
    ASSERT_TRUE(WaitFor([&] { return pane().find("typed:") != std::string::npos; })) << pane();

    // Letters with no key of their own in the terminal, and keys with one
    // (the comma, Shift+1, the space) between them.
    const std::string text = "Привет, мир! ёЁ№ Жук";
    tmux("send-keys -t t -l " + Quote(text));
    ASSERT_TRUE(WaitFor([&] { return LineStarting(pane(), "typed: ") == "typed: " + text; })) << pane();
    tmux("send-keys -t t Escape");
    ASSERT_TRUE(WaitFor([&] { return pane().find("EXIT=0") != std::string::npos; }))
        << pane() << Slurp((dir_ / "stderr").string());
    std::string live = LineStarting(pane(), "typed: ");
    EXPECT_EQ(live, "typed: " + text);

    std::string recorded = Slurp(script);
    std::vector<host::ScriptEvent> events;
    host::ScriptError error;
    ASSERT_TRUE(host::ParseScript(recorded, events, error)) << error.message << "\n" << recorded;
    EXPECT_NE(recorded.find(" key-word 228F  # П\n"), std::string::npos) << recorded;

    ProgramRun replay = RunProgram({program}, {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_SCRIPT", script}},
                                   dir_.string());
    EXPECT_EQ(replay.status, 0) << replay.err << "\n" << recorded;
    EXPECT_EQ(LineStarting(replay.out, "typed: "), live) << replay.out << "\n" << recorded;
}

}  // namespace
