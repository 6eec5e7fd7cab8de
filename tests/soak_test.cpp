// A long run of the serial receive path: a peer on a pty sends 1 MB of
// random bytes at 115200 baud into a program that receives them as miniterm
// does (interrupts into a re-armed ring, drained by the main loop) and
// writes them to a file; the file holds exactly what was sent. Then the
// peer hangs up, comes back, and another 64 KB arrive intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rawline.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A peer or program that makes no progress for this long has stalled.
constexpr auto kStall = std::chrono::seconds(20);

// Writes `out` and reads until `count` bytes came back, or nothing moves
// for kStall.
Bytes Exchange(int fd, const Bytes& out, size_t count) {
    Bytes in;
    size_t written = 0;
    auto moved = Clock::now();
    while ((in.size() < count || written < out.size()) && Clock::now() - moved < kStall) {
        pollfd p{fd, short(POLLIN | (written < out.size() ? POLLOUT : 0)), 0};
        ::poll(&p, 1, 100);
        if (p.revents & POLLOUT) {
            ssize_t n = ::write(fd, out.data() + written, std::min<size_t>(out.size() - written, 4096));
            if (n > 0) written += size_t(n), moved = Clock::now();
        }
        if (p.revents & POLLIN) {
            uint8_t buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) in.insert(in.end(), buffer, buffer + n), moved = Clock::now();
        }
    }
    return in;
}

Bytes RandomBytes(size_t size, std::mt19937& random) {
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = uint8_t(random());
    return bytes;
}

// How many leading bytes agree: says where a stream went wrong.
size_t SamePrefix(const Bytes& a, const Bytes& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) n++;
    return n;
}

bool WaitFor(const fs::path& path) {
    for (auto until = Clock::now() + kStall; Clock::now() < until;) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits until the file has grown to `size` bytes, or stops growing.
bool WaitForSize(const fs::path& file, uintmax_t size) {
    uintmax_t last = 0;
    for (auto moved = Clock::now(); Clock::now() - moved < kStall;) {
        std::error_code error;
        uintmax_t now = fs::file_size(file, error);
        if (!error && now >= size) return true;
        if (!error && now != last) last = now, moved = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(SerialSoak, OneMegabyteThenAReconnectAnd64Kilobytes) {
    const size_t kFirst = 1 << 20, kSecond = 64 << 10;
    fs::path dir = fs::temp_directory_path() / ("zarnik-soak-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path link = dir / "com1", received = dir / "received";

    std::string program = std::string(ZARNIK_BINARY_DIR) + "/tests/programs/test_sink";
    std::string count = std::to_string(kFirst + kSecond);
    std::string line = "ZARNIK_COM1=pty:" + link.string();
    std::vector<char*> argv{program.data(), count.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) envp.push_back(*e);
    envp.push_back(line.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes first = RandomBytes(kFirst, random), second = RandomBytes(kSecond, random);
    Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());

    [&] {
        ASSERT_TRUE(WaitFor(link)) << "no pty link";
        int peer = OpenRawLine(link.string());
        ASSERT_GE(peer, 0);
        EXPECT_EQ(Exchange(peer, {}, 1), Bytes{'R'}) << "the program's ready sign";
        Exchange(peer, first, 0);
        EXPECT_TRUE(WaitForSize(received, kFirst)) << "1 MB: only " << fs::file_size(received) << " bytes arrived";
        ::close(peer);

        peer = OpenRawLine(link.string());
        ASSERT_GE(peer, 0) << "the pty after the peer hung up";
        Exchange(peer, second, 0);
        EXPECT_TRUE(WaitForSize(received, kFirst + kSecond))
            << "64 KB after the reconnect: " << fs::file_size(received) - kFirst << " bytes arrived";
        ::close(peer);
    }();

    // A program still waiting for bytes that never came is ended here.
    int status = 0;
    if (!WaitForSize(received, kFirst + kSecond)) ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    Bytes got = ReadFile(received);
    EXPECT_TRUE(got == all) << got.size() << " bytes received, the first " << SamePrefix(got, all) << " right";
    fs::remove_all(dir);
}

}  // namespace
