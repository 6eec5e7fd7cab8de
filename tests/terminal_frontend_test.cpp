// The terminal front-end on a pty: takeover at the first retrace after a
// mode 03h set, and the terminal given back on every way out.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dosrt.h"
#include "terminal.h"
#include "testmachine.h"

namespace {

class TerminalFrontEndTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        winsize size{};
        size.ws_col = columns_;
        size.ws_row = rows_;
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

    // Bytes as the terminal sends them when typed or when the mouse moves.
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Enters the machine (which runs what the reader thread posted) until
    // `done`, or a generous bound passes.
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 500; i++) {
            kbhit();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    int columns_ = 80, rows_ = 25;
    int master_ = -1, slave_ = -1;
};

// A 160 x 50 terminal: the picture is 2 x 2 pixels a half cell.
class TerminalDisplayTest : public TerminalFrontEndTest {
protected:
    void SetUp() override {
        columns_ = 160;
        rows_ = 50;
        TerminalFrontEndTest::SetUp();
    }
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

// A flood of bells while the terminal takes nothing: they ring as one
// when it reads again, instead of piling up behind it.
TEST_F(TerminalFrontEndTest, BellsWhileTheTerminalIsFullRingOnce) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the flood takes longer than the terminal's write deadline under ThreadSanitizer";
#endif
    auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_);
    SetDisplayMode(0);
    frontEnd->modeSet(3);
    frontEnd->retrace(1);
    frontEnd->retrace(2);
    output();
    // Full: a descriptor of the pty's own, non-blocking, fills it. The
    // kernel moves a pty's bytes on later, so room can open after the first
    // refusal: it is full when a byte is still refused after a pause.
    int filler = open(ptsname(master_), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    ASSERT_GE(filler, 0);
    std::string junk(4096, 'x');
    bool full = false;
    for (int round = 0; round < 100 && !full; round++) {
        for (size_t chunk = junk.size(); chunk > 0; chunk /= 2)
            while (write(filler, junk.data(), chunk) > 0) {
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        full = write(filler, junk.data(), 1) < 0;
    }
    close(filler);
    ASSERT_TRUE(full) << "the pty never filled";
    frontEnd->bell();  // the writer takes this one and waits in its write
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 100000; i++) frontEnd->bell();
    std::string out = output();
    EXPECT_LE(std::count(out.begin(), out.end(), '\a'), 2) << "bells written";
    EXPECT_GE(std::count(out.begin(), out.end(), '\a'), 1);
    frontEnd->shutdown();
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

TEST_F(TerminalDisplayTest, Mode13hIsDrawnWithTheMouseReportedAndTextModeAfterIt) {
    auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_, true);
    SetDisplayMode(1);
    frontEnd->modeSet(0x13);
    frontEnd->retrace(1);
    pc::machine.advanceTo(pc::Vga::retraceStart(1) +
                          pc::Vga::kRetracePeriodNs / 2);  // the frame is drawn after the pulse
    std::string shown = output();
    EXPECT_NE(shown.find(kAlternate), std::string::npos);
    EXPECT_NE(shown.find("\x1b[?1003h\x1b[?1006h"), std::string::npos) << "any-motion reports with SGR coordinates";
    EXPECT_NE(shown.find("\x1b[48;5;16m"), std::string::npos) << "a black picture";
    EXPECT_FALSE(canonical());

    SetDisplayMode(0);
    frontEnd->modeSet(3);
    frontEnd->retrace(2);
    EXPECT_NE(output().find("\x1b[?1003l\x1b[?1006l"), std::string::npos) << "no mouse reports in text mode";
    frontEnd->shutdown();
    EXPECT_NE(output().find(kMain), std::string::npos);
    EXPECT_TRUE(canonical());
}

TEST_F(TerminalDisplayTest, MouseReportsMoveTheDriverByThePixelsOfTheCells) {
    auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_, true);
    SetDisplayMode(1);
    frontEnd->modeSet(0x13);
    frontEnd->retrace(1);
    ASSERT_TRUE(GetMouseInit());
    STMOUSEMAP map;
    INT16 dx = 0, dy = 0;

    // The first report places the pointer: no motion.
    type("\x1b[<35;10;10M");
    ASSERT_TRUE(until([&] {
        GetMouseMap(&map);
        return map.PosX != 160;
    }));
    EXPECT_EQ(map.PosX, 19u) << "the centre of column 10 is pixel 19";
    EXPECT_EQ(map.PosY, 38u) << "row 10 stands for pixel rows 36 to 39";
    GetMouseMoving(&dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);

    // Three cells right, two down: 6 pixels across and 8 rows, 2 mickeys each.
    type("\x1b[<35;13;12M");
    ASSERT_TRUE(until([&] {
        GetMouseMap(&map);
        return map.PosX != 19;
    }));
    GetMouseMoving(&dx, &dy);
    EXPECT_EQ(dx, 12);
    EXPECT_EQ(dy, 16);
    EXPECT_EQ(map.PosX, 25u);
    EXPECT_EQ(map.PosY, 46u);

    // Buttons: the terminal's right is the driver's right, and back.
    type("\x1b[<2;13;12M");
    ASSERT_TRUE(until([&] {
        GetMouseMap(&map);
        return map.RightKey;
    }));
    EXPECT_FALSE(map.LeftKey);
    type("\x1b[<2;13;12m\x1b[<0;13;12M");
    ASSERT_TRUE(until([&] {
        GetMouseMap(&map);
        return map.LeftKey && !map.RightKey;
    }));
    frontEnd->shutdown();
}

TEST_F(TerminalDisplayTest, CyrillicReachesTheBiosKeyBufferInOrderWithOtherKeys) {
    auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_, true);
    SetDisplayMode(0);
    frontEnd->modeSet(3);
    frontEnd->retrace(1);
    type(
        "a\xd0\x96"
        "b\xe2\x84\x96\xc3\xa9"
        "c");  // a Ж b № é c: é is not in CP866
    std::string got;
    ASSERT_TRUE(until([&] {
        while (kbhit()) got += char(getch());
        return got.size() >= 5;
    })) << ::testing::PrintToString(got);
    EXPECT_EQ(got,
              "a\x86"
              "b\xfc"
              "c");
    frontEnd->shutdown();
}

TEST_F(TerminalDisplayTest, FatalSignalsTurnMouseReportingOff) {
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto frontEnd = host::MakeTerminalFrontEnd(pc::machine, slave_, slave_, true);
            SetDisplayMode(1);
            frontEnd->modeSet(0x13);
            frontEnd->retrace(1);
            raise(number);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number);
        std::string out = output();
        // The signal may come before the writer sent the switch on; off comes last.
        size_t on = out.rfind("\x1b[?1003h"), off = out.rfind("\x1b[?1003l");
        EXPECT_TRUE(off != std::string::npos && (on == std::string::npos || off > on)) << "reporting left on";
        EXPECT_NE(out.find(kMain), std::string::npos);
        EXPECT_TRUE(canonical());
    }
}

}  // namespace
