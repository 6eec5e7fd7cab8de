// miniterm run as a person runs it: in a terminal (tmux, 80 x 25), with
// COM1 on a pty whose other end the test holds as the serial peer.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "paths.h"
#include "shell.h"

namespace {

namespace fs = std::filesystem;

const char kUsage[] = "Введите номер COM-порта в командной строке (1 или 2)\n";

std::string Miniterm() { return (BinaryDir() / "miniterm").string(); }

TEST(MinitermCommandLine, WrongArgumentsPrintTheUsageOnly) {
    for (const char* arguments : {"", "1 2", "0", "3", "-1"}) {
        SCOPED_TRACE(arguments);
        auto [out, status] = Shell(Quote(Miniterm()) + " " + arguments + " 2>/dev/null");
        EXPECT_EQ(out, kUsage);
        EXPECT_EQ(status, 1) << "the usage message is a refusal";
    }
}

class MinitermInTmux : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxServer::Installed()) GTEST_SKIP() << "tmux is not installed: the terminal test of miniterm is skipped";
        dir_ = fs::temp_directory_path() / ("miniterm-e2e-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        link_ = (dir_ / "com1").string();
        std::string inner = "ZARNIK_COM1=pty:" + link_ + " " + Quote(Miniterm()) + " 1 2>" +
                            Quote((dir_ / "stderr").string()) + "; echo EXIT=$?; sleep 600";
        tmux("-f /dev/null new-session -d -s t -x 80 -y 25 " + Quote(inner));
        ASSERT_TRUE(WaitFor([&] { return fs::exists(link_); })) << "no pty link " << link_;
        peer_ = open(link_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(peer_, 0);
        termios line{};
        ASSERT_EQ(tcgetattr(peer_, &line), 0);
        cfmakeraw(&line);
        cfsetispeed(&line, B9600);
        cfsetospeed(&line, B9600);
        line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB)) | CS8 | CSTOPB;
        tcsetattr(peer_, TCSANOW, &line);
    }

    void TearDown() override {
        if (peer_ >= 0) close(peer_);
        server_.kill();
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string tmux(const std::string& arguments) { return server_.run(arguments); }

    std::vector<std::string> screen() {
        std::string text = tmux("capture-pane -p -t t");
        std::vector<std::string> rows;
        size_t start = 0;
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\n') {
                rows.push_back(text.substr(start, i - start));
                start = i + 1;
            }
        }
        return rows;
    }

    std::string row(int y) {
        auto rows = screen();
        return y < int(rows.size()) ? rows[y] : "";
    }

    std::string paneFormat(const std::string& format) {
        std::string out = tmux("display -p -t t " + Quote(format));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    void keys(const std::string& arguments) { tmux("send-keys -t t " + arguments); }

    void send(const std::string& bytes) { ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // The bytes that arrive at the peer until `count` came or nothing more comes.
    std::string receive(size_t count, int quietMs = 3000) {
        std::string got;
        while (got.size() < count) {
            pollfd fd{peer_, POLLIN, 0};
            if (poll(&fd, 1, quietMs) <= 0) break;
            char buffer[256];
            ssize_t n = read(peer_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, n);
        }
        return got;
    }

    std::string dump() {
        std::string out;
        for (auto& r : screen()) out += "|" + r + "\n";
        return out;
    }

    fs::path dir_;
    TmuxServer server_{"zkmt" + std::to_string(getpid())};
    std::string link_;
    int peer_ = -1;
};

std::string TitleBar() {
    std::string bar;
    for (int i = 0; i < 30; i++) bar += "▓";
    bar += "Мини-терминал ZARNIK";
    for (int i = 0; i < 30; i++) bar += "▓";
    return bar;
}

TEST_F(MinitermInTmux, ShowsReceivedTextSendsKeysAndEndsOnEsc) {
    ASSERT_TRUE(WaitFor([&] { return row(0) == TitleBar(); })) << dump();
    EXPECT_EQ(paneFormat("#{alternate_on}"), "1");
    EXPECT_EQ(paneFormat("#{cursor_x},#{cursor_y}"), "0,1");

    // Received text, CR LF and a lone LF, in order; an escape byte is a glyph.
    send("hello\r\nworld\n!\x1b[2J");
    ASSERT_TRUE(WaitFor([&] { return row(3) == "     !←[2J"; })) << dump();
    EXPECT_EQ(row(1), "hello");
    EXPECT_EQ(row(2), "world");
    EXPECT_EQ(row(0), TitleBar()) << "the peer's escape sequence did not reach the terminal";

    // Keys: a letter, Enter, Ctrl+J as CR, an arrow that sends nothing, Ctrl+C.
    keys("-l a");
    EXPECT_EQ(receive(1), "a");
    keys("Enter");
    EXPECT_EQ(receive(1), "\r");
    keys("C-j");
    EXPECT_EQ(receive(1), "\r") << "Ctrl+J is sent as carriage return";
    keys("Up");
    keys("-l Z");
    EXPECT_EQ(receive(1), "Z") << "the arrow sent nothing before it";
    keys("C-c");
    EXPECT_EQ(receive(1), "\x03");

    // 5000 bytes in a row, 100 numbered lines: the ring wraps after 4096.
    std::string block;
    for (int i = 1; i <= 100; i++) {
        char line[64];
        std::snprintf(line, sizeof line, "L%04d %-42s\r\n", i, "................................");
        block += line;
    }
    ASSERT_EQ(block.size(), 5000u);
    send(block);
    ASSERT_TRUE(WaitFor([&] { return row(23).rfind("L0100 ", 0) == 0; }, 60)) << dump();
    for (int y = 0; y < 24; y++) {
        char want[8];
        std::snprintf(want, sizeof want, "L%04d ", 77 + y);
        EXPECT_EQ(row(y).rfind(want, 0), 0u) << "row " << y << ": " << row(y);
    }

    // A smaller terminal shows the 24 rows that hold the cursor; a larger
    // one the whole screen at its top left. Each resize redraws it all.
    tmux("resize-window -t t -x 80 -y 24");
    EXPECT_TRUE(WaitFor([&] { return row(0).rfind("L0078 ", 0) == 0 && row(22).rfind("L0100 ", 0) == 0; })) << dump();
    tmux("resize-window -t t -x 100 -y 40");
    EXPECT_TRUE(WaitFor([&] { return row(0).rfind("L0077 ", 0) == 0 && row(23).rfind("L0100 ", 0) == 0; })) << dump();
    EXPECT_EQ(paneFormat("#{cursor_x},#{cursor_y}"), "0,24");
    tmux("resize-window -t t -x 80 -y 25");

    // Esc is sent and ends the program; the terminal is itself again.
    keys("Escape");
    EXPECT_EQ(receive(1), "\x1b");
    ASSERT_TRUE(WaitFor([&] { return dump().find("EXIT=0") != std::string::npos; })) << dump();
    EXPECT_EQ(paneFormat("#{alternate_on}"), "0");
    EXPECT_EQ(paneFormat("#{cursor_flag}"), "1");
    EXPECT_NE(dump().find("L0100"), std::string::npos) << "the last screen is left as lines";
}

TEST_F(MinitermInTmux, TypedCyrillicIsSentAsCp866) {
    // Once the port is open (the cursor is placed after that).
    ASSERT_TRUE(WaitFor([&] { return row(0) == TitleBar() && paneFormat("#{cursor_x},#{cursor_y}") == "0,1"; }))
        << dump();
    // As a Russian keyboard driver stores them; é and the euro sign are not in CP866.
    // A key typed in the first moments after the port opens can be lost
    // on the line (not by the keyboard): a probe key goes through first.
    std::string probe;
    for (int i = 0; i < 20 && probe.empty(); i++) {
        keys("-l .");
        probe = receive(1, 200);
    }
    ASSERT_EQ(probe, ".");
    receive(20, 300);
    keys("-l 'Привет, мир! ёЁ№ é€x'");
    EXPECT_EQ(receive(18), "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0! \xf1\xf0\xfc x");
    keys("Escape");
    EXPECT_EQ(receive(1), "\x1b");
}

}  // namespace
