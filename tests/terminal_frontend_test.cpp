// The terminal front-end on a pty: takeover at the first retrace after a
// mode 03h set, and the terminal given back on every way out.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <string>

#include "dosrt.h"
#include "terminal.h"
#include "testmachine.h"

namespace {

class TerminalFrontEndTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    }
    void TearDown() override {
        close(master_);
        close(slave_);
        MachineTest::TearDown();
    }

    // What the front-end wrote so far.
    std::string output() {
        std::string out;
        for (;;) {
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) return out;
            char buffer[4096];
            ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return out;
            out.append(buffer, n);
        }
    }

    bool canonical() {
        termios mode{};
        tcgetattr(slave_, &mode);
        return mode.c_lflag & ICANON;
    }

    int master_ = -1, slave_ = -1;
};

constexpr char kAlternate[] = "\x1b[?1049h";
constexpr char kMain[] = "\x1b[?1049l";

TEST_F(TerminalFrontEndTest, TakesTheTerminalAtTheRetraceAfterTextModeAndGivesItBack) {
    auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_);
    frontEnd->retrace(1);
    EXPECT_EQ(output(), "") << "nothing before the program sets text mode";
    EXPECT_TRUE(canonical());

    SetDisplayMode(0);
    frontEnd->modeSet(3);  // the machine has no front-end here: tell it by hand
    EXPECT_EQ(output(), "") << "not before the next retrace";
    frontEnd->retrace(2);
    std::string shown = output();
    EXPECT_NE(shown.find(kAlternate), std::string::npos);
    EXPECT_FALSE(canonical()) << "raw mode while shown";

    putch('h');
    putch('i');
    frontEnd->retrace(3);
    std::string drawn = output();
    EXPECT_NE(drawn.find("h"), std::string::npos);
    EXPECT_NE(drawn.find("\x1b[1;3H"), std::string::npos) << "cursor after the text";

    frontEnd->bell();
    EXPECT_EQ(output(), "\a");

    frontEnd->shutdown();
    std::string last = output();
    EXPECT_NE(last.find(kMain), std::string::npos);
    EXPECT_TRUE(canonical());
    EXPECT_NE(last.find("hi\r\n"), std::string::npos) << "the last screen stays as lines";
}

TEST_F(TerminalFrontEndTest, GraphicsModeGivesTheTerminalBack) {
    auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_);
    SetDisplayMode(0);
    frontEnd->modeSet(3);
    frontEnd->retrace(1);
    output();
    SetDisplayMode(1);
    frontEnd->modeSet(0x13);
    EXPECT_NE(output().find(kMain), std::string::npos);
    EXPECT_TRUE(canonical());
    frontEnd->retrace(2);
    EXPECT_EQ(output(), "") << "nothing drawn in mode 13h";
    frontEnd->shutdown();
    EXPECT_EQ(output(), "") << "no text screen to leave behind";
}

TEST_F(TerminalFrontEndTest, FatalSignalsRestoreTheTerminalAndStillEndTheProcess) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_);
            SetDisplayMode(0);
            frontEnd->modeSet(3);
            frontEnd->retrace(1);
            raise(number);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number);
        std::string out = output();
        EXPECT_NE(out.find(kAlternate), std::string::npos);
        EXPECT_NE(out.find(kMain), std::string::npos);
        EXPECT_TRUE(canonical());
    }
}

TEST_F(TerminalFrontEndTest, NormalExitRestoresTheTerminal) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_).release();
        SetDisplayMode(0);
        frontEnd->modeSet(3);
        frontEnd->retrace(1);
        std::exit(3);  // without a shutdown: the exit handler restores
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_NE(output().find(kMain), std::string::npos);
    EXPECT_TRUE(canonical());
}

}  // namespace
