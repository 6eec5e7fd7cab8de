// A long run of the serial receive path: a peer on a pty sends 1 MB of
// random bytes at 115200 baud into a program that receives them as miniterm
// does (interrupts into a re-armed ring, drained by the main loop) and echoes
// them; what comes back equals what was sent. Then the peer hangs up, comes
// back, and another 64 KB pass intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A peer or program that makes no progress for this long has stalled.
constexpr auto kStall = std::chrono::seconds(20);

int OpenRaw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    termios tio{};
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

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

TEST(SerialSoak, OneMegabyteThenAReconnectAnd64Kilobytes) {
    const size_t kFirst = 1 << 20, kSecond = 64 << 10;
    fs::path dir = fs::temp_directory_path() / ("zarnik-soak-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path link = dir / "com1";

    std::string program = std::string(ZARNIK_BINARY_DIR) + "/tests/programs/test_echo";
    std::string count = std::to_string(kFirst + kSecond);
    std::string line = "ZARNIK_COM1=pty:" + link.string();
    std::vector<char*> argv{program.data(), count.data(), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; e++) envp.push_back(*e);
    envp.push_back(line.data());
    envp.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    Bytes first = RandomBytes(kFirst, random), second = RandomBytes(kSecond, random);

    ASSERT_TRUE(WaitFor(link)) << "no pty link";
    int peer = OpenRaw(link.string());
    ASSERT_GE(peer, 0);
    EXPECT_EQ(Exchange(peer, {}, 1), Bytes{'R'}) << "the program's ready sign";
    Bytes echoed = Exchange(peer, first, first.size());
    EXPECT_TRUE(echoed == first) << "1 MB: " << echoed.size() << " bytes back, the first "
                                 << SamePrefix(echoed, first) << " right";
    ::close(peer);

    peer = OpenRaw(link.string());
    ASSERT_GE(peer, 0) << "the pty after the peer hung up";
    echoed = Exchange(peer, second, second.size());
    EXPECT_TRUE(echoed == second) << "64 KB after the reconnect: " << echoed.size() << " bytes back, the first "
                                  << SamePrefix(echoed, second) << " right";
    ::close(peer);

    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    fs::remove_all(dir);
}

}  // namespace
