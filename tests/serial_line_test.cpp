// Serial lines on real host endpoints: ZARNIK_COMn values, PARMRK decoding,
// transfers over a pty, a tty device and TCP with peers in other threads or
// processes, peers that leave and come back, and a program whose only wait
// is a plain loop on the receive count.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "paths.h"
#include "rawline.h"
#include "serial.h"
#include "testmachine.h"

// Checks the setting parser and the mark decoder on tables, then runs a line from both ends: a
// peer works a host descriptor while the test thread plays the program through the Com calls and
// programRing. In the transfer tests attach() starts the line, open() sets up COM1, and the ring
// position is read before the peer sends anything, so that the two streams can be compared whole.
// The last group runs real programs and judges them by exit status, what they print and the
// symlink they make and remove. Wait loops on the test thread carry a deadline, so a missing byte
// shows as a failed check.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Only a guard against hanging: nothing here measures time.
constexpr auto kGuard = std::chrono::seconds(60);

TEST(LineSettingTest, ParsesEveryFormAndRefusesTheRest) {
    using Kind = host::LineSetting::Kind;
    // For the tcp form `path` holds the host name and not a file. The brackets of "[::1]:7" are
    // stripped, giving "::1" and port 7: they keep the colons of the address apart from the one
    // before the port.
    struct Good {
        const char* text;
        Kind kind;
        const char* path;
        uint16_t port;
    } good[] = {
        {"none", Kind::None, "", 0},
        {"absent", Kind::Absent, "", 0},
        {"pty", Kind::Pty, "", 0},
        {"pty:/tmp/com1", Kind::Pty, "/tmp/com1", 0},
        {"tty:/dev/ttyUSB0", Kind::Tty, "/dev/ttyUSB0", 0},
        {"tcp:localhost:2323", Kind::Tcp, "localhost", 2323},
        {"tcp:[::1]:7", Kind::Tcp, "::1", 7},
        {"tcp-listen:65535", Kind::TcpListen, "", 65535},
    };
    for (const Good& g : good) {
        // Fresh for each row, so a field left over from the row before can't make this one pass.
        host::LineSetting setting;
        std::string error;
        ASSERT_TRUE(host::ParseLineSetting(g.text, setting, error)) << g.text << ": " << error;
        EXPECT_EQ(setting.kind, g.kind) << g.text;
        EXPECT_EQ(setting.path, g.path) << g.text;
        EXPECT_EQ(setting.port, g.port) << g.text;
    }
    // Near misses of the good forms: wrong case, an empty path, host or port, a missing port, and
    // text after the digits. 0 and 65536 sit just outside the accepted port range, whose top,
    // 65535, is in the good table.
    const char* bad[] = {"",
                         "None",
                         "pty:",
                         "tty:",
                         "tcp:host",
                         "tcp::80",
                         "tcp:host:0",
                         "tcp:host:65536",
                         "tcp:host:8x",
                         "tcp-listen:",
                         "tcp-listen:-1",
                         "serial",
                         "file:/dev/null"};
    for (const char* text : bad) {
        host::LineSetting setting;
        std::string error;
        EXPECT_FALSE(host::ParseLineSetting(text, setting, error)) << text;
        // Returning false is not enough: a refusal must also leave a message for the user.
        EXPECT_FALSE(error.empty()) << text;
    }
}

// PARMRK makes a tty report a bad character X as FF 00 X, a break as FF 00 00 and a real FF as FF
// FF. The decoder turns this into 16-bit words with the character in the low byte and the error
// above it: 0x1000 break, 0x0800 framing, 0x0400 parity. The mark is the same for framing and
// parity errors, so the `parity` argument decides: FF 00 37 becomes 0x0837 without parity and
// 0x0437 with it.
TEST(ParmrkTest, UndoesTheMarkingAcrossReads) {
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        bool parity;
        std::vector<uint16_t> out;
    } cases[] = {
        {"plain bytes", {0x41, 0x00, 0xFE}, false, {0x41, 0x00, 0xFE}},
        {"escaped 0xFF", {0xFF, 0xFF, 0x42}, false, {0xFF, 0x42}},
        {"break", {0xFF, 0x00, 0x00}, false, {0x1000}},
        {"framing error", {0xFF, 0x00, 0x37}, false, {0x0837}},
        {"parity error", {0xFF, 0x00, 0x37}, true, {0x0437}},
        {"marked 0xFF", {0xFF, 0x00, 0xFF, 0x01}, true, {0x04FF, 0x01}},
        {"stray mark", {0xFF, 0x43}, false, {0xFF, 0x43}},
    };
    for (const Case& c : cases) {
        // Whole, then one byte per read.
        for (int split = 0; split < 2; split++) {
            // A new decoder for each pass, so a mark left half read by one can't leak into the
            // next.
            host::ParmrkDecoder decoder;
            std::deque<uint16_t> out;
            if (split) {
                // The decoder must remember where it is in a mark between calls: FF, 00 and 37 fed
                // one at a time still have to give a single word, and the first two calls can't
                // yet tell what that word will be.
                for (uint8_t b : c.in) decoder.feed(&b, 1, c.parity, out);
            } else {
                decoder.feed(c.in.data(), c.in.size(), c.parity, out);
            }
            EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.end()), c.out) << c.name << " split " << split;
        }
    }
}

// ---- peers ----

int ConnectLocal(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listener may not be up yet when a test gets here, so a refused connect is tried again
    // every 10 ms on the same socket, which Linux permits.
    for (auto until = Clock::now() + kGuard; Clock::now() < until;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Set only after the connect, which is meant to block until it is settled;
            // PeerExchange then needs reads and writes that don't block.
            fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
    // Callers check for a negative descriptor, so running out of time fails the test there.
    return -1;
}

// Leaves sin_port at 0 so that the kernel picks an unused port, then reads the number back with
// getsockname and hands it out through `port`. The caller owns the returned descriptor and must
// close it.
int ListenLocal(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd, 4);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The listener is closed again at once, because the line under test has to bind this number
// itself.
uint16_t FreePort() {
    uint16_t port = 0;
    ::close(ListenLocal(port));
    return port;
}

// Writes `out` and reads `count` bytes on a non-blocking descriptor.
std::vector<uint8_t> PeerExchange(int fd, const std::vector<uint8_t>& out, size_t count) {
    std::vector<uint8_t> in;
    size_t written = 0;
    auto until = Clock::now() + kGuard;
    // Goes on until both directions are finished, since either may be the slower one. When the
    // guard runs out it returns what it has, and the caller's comparison reports the shortfall.
    while ((in.size() < count || written < out.size()) && Clock::now() < until) {
        // POLLOUT is asked for only while something is left to send: an idle descriptor is nearly
        // always writable, and poll would then return at once each time and spin.
        pollfd p{fd, static_cast<short>(POLLIN | (written < out.size() ? POLLOUT : 0)), 0};
        ::poll(&p, 1, 100);
        if (p.revents & POLLOUT) {
            // A write may take only part of the data, so `written` moves by what was accepted. A
            // failed one, such as EAGAIN on a full buffer, changes nothing and is tried again
            // after the next poll.
            ssize_t n = ::write(fd, out.data() + written, std::min<size_t>(out.size() - written, 4096));
            if (n > 0) written += n;
        }
        if (p.revents & POLLIN) {
            uint8_t buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // One read may bring more than `count` asks for. The surplus is kept, so bytes that
            // should not be there make the comparison fail.
            if (n > 0) in.insert(in.end(), buffer, buffer + n);
        }
    }
    return in;
}

// A 32-bit xorshift generator, so the same seed gives the same bytes on both sides and a lost,
// doubled or swapped byte shows up in a comparison. A state of zero would stay zero for good; the
// small seeds used here don't reach it. A shorter pattern is the beginning of a longer one with
// the same seed.
std::vector<uint8_t> Pattern(size_t size, int seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 2463534242u + seed;
    for (auto& b : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

// ---- the program's side, on a live machine ----

BYTE programRing[4096];

// Fixture for a program on COM1 with a host line behind it. Tests call attach() for the host side
// and open() for the program side; TearDown() undoes both, and a test may call TearDown() and
// SetUp() itself to get a new machine between cases.
class LiveLineTest : public MachineTest {
protected:
    pc::Config config() const override {
        pc::Config c;
        // The peers are real threads and descriptors that act in host time, so the machine has to
        // keep pace with that and not with a clock of its own.
        c.virtualTime = false;
        return c;
    }
    void SetUp() override {
        MachineTest::SetUp();
        // These are globals of the port code and outlive a test, so each starts from the closed
        // state. 0xFF in comIntPort means that no port holds the interrupt, and ComCloseInt() puts
        // it back to that.
        comIntPort = 0xFF;
        comHandler = nullptr;
        comPortAddr[0] = 0x3F8;
        comOpened[0] = FALSE;
        // The tests wait in plain loops on the receive count, so a receive interrupt has to be
        // able to come in the middle of one.
        pc::machine.enableAsyncInterrupts();
    }
    // Takes things down from the program outwards: the port's interrupt, then the line, then the
    // machine, which the line was built on and so must outlive it. `line` may be empty here, as
    // after a test that reset it.
    void TearDown() override {
        ComCloseInt();
        if (line) line->stop();
        line.reset();
        MachineTest::TearDown();
    }
    // Builds the line for port index 0, which is COM1, and opens it before starting it, so a
    // setting that can't be opened is reported here with its reason. A line from an earlier case
    // must be stopped and reset first, because the assignment would destroy it while it runs.
    void attach(const std::string& text) {
        host::LineSetting setting;
        std::string error;
        ASSERT_TRUE(host::ParseLineSetting(text, setting, error)) << error;
        line = std::make_unique<host::SerialLine>(pc::machine, 0, setting);
        ASSERT_TRUE(line->open(error)) << error;
        line->start();
    }
    // COM1 opened with interrupts, the ring armed, default event handling.
    static void open(WORD divisor) {
        // The ring is armed before the port opens, so the first received byte already has
        // somewhere to go. Its 4096 bytes match the 0xFFF mask the readers use to wrap.
        ComSetRecvBuffer(programRing, sizeof programRing);
        // The divisor divides 115200: 1 gives 115200 baud and 12 gives 9600. The 7 selects eight
        // data bits, no parity and two stop bits.
        ASSERT_TRUE(ComOpenInt(0, divisor, 7));
    }
    // Receives through the ring from `readPos` on and sends with the polled
    // send, both at once. The caller takes `readPos` before its peer starts,
    // or a byte that comes at once is missed.
    static std::vector<uint8_t> exchange(const std::vector<uint8_t>& out, size_t count, WORD readPos) {
        std::vector<uint8_t> in;
        in.reserve(count);
        size_t sent = 0;
        auto until = Clock::now() + kGuard;
        while ((in.size() < count || sent < out.size()) && Clock::now() < until) {
            // Despite its name this is used as the ring's write position, not as a total: the
            // bytes from readPos up to it are new. Equal positions read as empty, so the ring must
            // be drained before a full 4096 bytes build up.
            WORD writePos = ComGetRecvCount();
            while (readPos != writePos) {
                in.push_back(programRing[readPos]);
                // Wraps at the end of the ring: after 4095 comes 4096 & 0xFFF = 0.
                readPos = (readPos + 1) & 0xFFF;
            }
            // At most one byte is offered per pass, so sending can't hold up the draining of the
            // ring.
            if (sent < out.size()) {
                BYTE value = out[sent];
                BYTE status = ComPutChar(0, &value);
                // Only status 1 means that the byte was taken. Otherwise `sent` stays put and the
                // same byte is offered again on the next pass, except after status 3, which gives
                // up.
                if (status == 1) sent++;
                if (status == 3) break;
            }
        }
        // Bit 0x40 of the line status says that the transmitter is completely empty. Without this
        // wait the last bytes could still be in the UART when the caller goes on to join its peer
        // and close.
        while (!(ComLineStatus(0) & 0x40) && Clock::now() < until) {
        }
        return in;
    }
    // Carrier is DCD (0x80) and DSR (0x20) together. Waiting for "up" needs both bits, while
    // "down" is met as soon as one is missing: 0x80 masked with 0xA0 is not 0xA0, so it counts as
    // down.
    static bool waitCarrier(bool up) {
        auto until = Clock::now() + kGuard;
        while (Clock::now() < until) {
            if (((ComGetModemStatus(0) & 0xA0) == 0xA0) == up) return true;
        }
        return false;
    }
    // A peer on a pty and the program each send `size` bytes at the
    // divisor's speed; both streams must arrive whole and in order.
    void exchangeOverPty(WORD divisor, size_t size, int seed) {
        attach("pty");
        open(divisor);
        // Two seeds, so a stream that was echoed or sent back the wrong way can't be taken for the
        // other.
        auto toProgram = Pattern(size, seed), fromProgram = Pattern(size, seed + 1);
        int peer = OpenRawLine(line->ptyPath());
        ASSERT_GE(peer, 0);
        // Opening the pty is what raises carrier, so the peer has to be there before this wait.
        ASSERT_TRUE(waitCarrier(true));
        std::vector<uint8_t> peerGot;
        WORD start = ComGetRecvCount();
        // The thread alone writes peerGot, and the test reads it only after the join, so no lock
        // is needed.
        std::thread thread([&] { peerGot = PeerExchange(peer, toProgram, fromProgram.size()); });
        std::vector<uint8_t> got = exchange(fromProgram, toProgram.size(), start);
        thread.join();
        ::close(peer);
        // Compared inside EXPECT_TRUE so that a failure prints a length and not tens of thousands
        // of bytes.
        EXPECT_TRUE(got == toProgram) << "received " << got.size() << " bytes";
        EXPECT_TRUE(peerGot == fromProgram) << "the peer received " << peerGot.size() << " bytes";
    }
    std::unique_ptr<host::SerialLine> line;
};

// 65536 bytes go 16 times round the 4096-byte ring, so this also covers the wrap, at the highest
// speed the divisor allows.
TEST_F(LiveLineTest, PtyCarries64KilobytesEachWayAt115200) {
    exchangeOverPty(1, 65536, 1);
    // Bit 0x02 of the line status is the overrun flag, set when a received byte came before the
    // one ahead of it was taken.
    EXPECT_EQ(pc::machine.uart(0).lineStatus() & 0x02, 0) << "no overrun";
}

// 115200 / 12 = 9600. The 1500 bytes are less than one lap of the ring and keep the slow speed
// from making the test long.
TEST_F(LiveLineTest, PtyAt9600Baud8N2) { exchangeOverPty(12, 1500, 3); }

TEST_F(LiveLineTest, TtyDeviceTakesTheFormatAndKeeps0xFFBytes) {
    int master = -1, slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    // The master is the peer's end here, and PeerExchange needs a descriptor that doesn't block.
    fcntl(master, F_SETFL, O_NONBLOCK);
    attach(std::string("tty:") + name);
    open(12);
    struct termios tio;
    auto settled = Clock::now() + kGuard;
    // The line applies the program's format in its own time, so the settings are read again until
    // the marking and the second stop bit both show. The test's own slave descriptor is what lets
    // it look at them.
    do {
        ASSERT_EQ(tcgetattr(slave, &tio), 0);
    } while (!((tio.c_iflag & PARMRK) && (tio.c_cflag & CSTOPB)) && Clock::now() < settled);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    // The mask covers size, stop bits and parity at once, so a parity bit that was left on fails
    // too.
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8 | CSTOPB));
    std::vector<uint8_t> toProgram, fromProgram;
    // Counts down from 255 and wraps below zero: i = 255 gives 0 and i = 256 gives 0xFF again.
    // Each byte value therefore comes twice, among them the 0xFF that PARMRK doubles.
    for (int i = 0; i < 512; i++) toProgram.push_back(static_cast<uint8_t>(255 - i));
    // Starts 00 FF FF 03 FF FF 06, so the sending direction is full of sequences that look like
    // marks and must still arrive unchanged.
    for (int i = 0; i < 300; i++) fromProgram.push_back(i % 3 ? 0xFF : static_cast<uint8_t>(i));
    std::vector<uint8_t> peerGot;
    WORD start = ComGetRecvCount();
    std::thread thread([&] { peerGot = PeerExchange(master, toProgram, fromProgram.size()); });
    std::vector<uint8_t> got = exchange(fromProgram, toProgram.size(), start);
    thread.join();
    EXPECT_TRUE(got == toProgram) << "received " << got.size() << " bytes";
    EXPECT_TRUE(peerGot == fromProgram) << "the peer received " << peerGot.size() << " bytes";
    ::close(slave);
    ::close(master);
}

// Bytes keep coming while the program closes the port: an interrupt in the
// middle of the close must not find the divisor latch where the received
// byte should be (it would never clear, and the close would never end).
TEST_F(LiveLineTest, ClosesWhileBytesKeepArriving) {
    attach("pty");
    int peer = OpenRawLine(line->ptyPath());
    ASSERT_GE(peer, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::vector<uint8_t> chunk = Pattern(64, 3);
        // The 10 ms limit on the poll makes the thread look at `stop` again even when the pty is
        // full and takes nothing.
        while (!stop) {
            pollfd p{peer, POLLOUT, 0};
            if (::poll(&p, 1, 10) > 0 && ::write(peer, chunk.data(), chunk.size()) < 0) break;
        }
    });
    // The close is short beside a character time: it takes many rounds for
    // a byte to come in the middle of one.
    for (int round = 0; round < 1500; round++) {
        open(1);
        auto until = Clock::now() + kGuard;
        // Waits for some bytes in the ring first, so the close begins while data is really
        // flowing.
        while (ComGetRecvCount() < 8 && Clock::now() < until) {
        }
        ComCloseInt();
    }
    // The writer loops until it sees this, so it must be set before the join.
    stop = true;
    writer.join();
    ::close(peer);
    EXPECT_EQ(comIntPort, 0xFF);
}

TEST_F(LiveLineTest, PeerLeavesAndComesBack) {
    struct Case {
        const char* name;
        // Functions and not values, because the pty's path is known only once attach() has opened
        // the line, and a peer has to be made anew for each round.
        std::function<std::string()> setting;
        std::function<int()> connect;
    };
    uint16_t listenPort = FreePort();
    uint16_t serverPort = 0;
    int server = ListenLocal(serverPort);
    // For the "tcp" case the roles are reversed: the line connects out and the test is the server,
    // so getting a peer means accepting the line's own connection, the second time after it has
    // connected again by itself.
    auto acceptOne = [&] {
        pollfd p{server, POLLIN, 0};
        ::poll(&p, 1, 60000);
        int fd = accept(server, nullptr, nullptr);
        if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
        return fd;
    };
    Case cases[] = {
        {"pty", [] { return std::string("pty"); }, [&] { return OpenRawLine(line->ptyPath()); }},
        {"tcp-listen", [&] { return "tcp-listen:" + std::to_string(listenPort); },
         [&] { return ConnectLocal(listenPort); }},
        {"tcp", [&] { return "tcp:127.0.0.1:" + std::to_string(serverPort); }, acceptOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach(c.setting());
        open(1);
        // The second round keeps the same line and the same open port, so it passes only if the
        // line takes a new peer without help from the program.
        for (int round = 0; round < 2; round++) {
            int peer = c.connect();
            ASSERT_GE(peer, 0);
            ASSERT_TRUE(waitCarrier(true)) << "round " << round;
            // Seeds 0 and 10 in the first round, 1 and 11 in the second, so bytes left from an
            // earlier round would be noticed.
            auto toProgram = Pattern(200, round), fromProgram = Pattern(100, 10 + round);
            std::vector<uint8_t> peerGot;
            WORD start = ComGetRecvCount();
            std::thread thread([&] { peerGot = PeerExchange(peer, toProgram, fromProgram.size()); });
            std::vector<uint8_t> got = exchange(fromProgram, toProgram.size(), start);
            thread.join();
            EXPECT_TRUE(got == toProgram) << "round " << round;
            EXPECT_TRUE(peerGot == fromProgram) << "round " << round;
            ::close(peer);
            // This also keeps the rounds apart: if carrier were still up from the old peer, the
            // next waitCarrier(true) would return before the new one was there.
            EXPECT_TRUE(waitCarrier(false)) << "DCD and DSR drop when the peer leaves";
        }
        // attach() replaces `line` in the next case, so this one is taken down by hand, in the
        // same order as in TearDown().
        ComCloseInt();
        line->stop();
        line.reset();
    }
    ::close(server);
}

// Collects what reaches the ring from `readPos` on until `count` bytes
// came or none came for `quiet`.
std::vector<uint8_t> ReceiveUntil(size_t count, WORD readPos, std::chrono::milliseconds quiet) {
    std::vector<uint8_t> in;
    auto last = Clock::now();
    while (in.size() < count && Clock::now() - last < quiet) {
        WORD writePos = ComGetRecvCount();
        // Each arrival starts the quiet time again, so a slow but steady stream is not cut off.
        if (readPos != writePos) last = Clock::now();
        // Takes all that is there, so the result can be longer than `count`; callers that care
        // compare the size.
        while (readPos != writePos) {
            in.push_back(programRing[readPos]);
            readPos = (readPos + 1) & 0xFFF;
        }
    }
    return in;
}

// Writers that open the pty, write and close before the line has looked:
// every byte they wrote still reaches the UART.
TEST_F(LiveLineTest, OneShotWritersAreDeliveredWhole) {
    attach("pty");
    open(1);
    WORD start = ComGetRecvCount();
    std::vector<uint8_t> sent;
    std::string hello = "hello\r\n";
    // Gives up without a word on an error; the byte count at the end of the test then comes out
    // short.
    auto writeOnce = [&](const std::vector<uint8_t>& bytes) {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
        int fd = ::open(line->ptyPath().c_str(), O_WRONLY | O_NOCTTY);
        if (fd < 0) return;
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += n;
        }
        ::close(fd);
    };
    std::vector<uint8_t> first(hello.begin(), hello.end());
    // Runs to its end before the other writers start, which is why its line can be expected first.
    writeOnce(first);
    sent = first;
    std::vector<std::vector<uint8_t>> chunks;
    for (int i = 0; i < 4; i++) chunks.push_back(Pattern(1000, 40 + i));
    std::vector<std::thread> writers;
    for (auto& chunk : chunks) writers.emplace_back([&, chunk] { writeOnce(chunk); });
    for (auto& writer : writers) writer.join();
    for (auto& chunk : chunks) sent.insert(sent.end(), chunk.begin(), chunk.end());
    // Asks for one byte more than was sent, so a doubled byte would be seen; a good run ends
    // through the two quiet seconds. The total, 7 + 4 * 1000 = 4007 bytes, fits in the ring
    // without a full lap.
    std::vector<uint8_t> got = ReceiveUntil(sent.size() + 1, start, std::chrono::seconds(2));
    ASSERT_EQ(got.size(), sent.size()) << "bytes of writers that had gone were held or lost";
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin())) << "the first writer's line comes first";
    // The four threads race, so their chunks may arrive in any order or mixed. Sorting both sides
    // checks that the same bytes came, each the right number of times.
    std::sort(got.begin(), got.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(got == sent);
}

// A peer that sends far faster than the UART takes is held back by the
// host side's buffers, and what was read all reaches the program in order.
TEST_F(LiveLineTest, FloodingPeerIsHeldBack) {
    uint16_t port = FreePort();
    struct Case {
        const char* name;
        std::string setting;
        std::function<int()> connect;
    } cases[] = {
        {"pty", "pty", [&] { return OpenRawLine(line->ptyPath()); }},
        {"tcp-listen", "tcp-listen:" + std::to_string(port), [&] { return ConnectLocal(port); }},
    };
    // 64 MiB. Reaching it means that nothing held the peer back.
    constexpr size_t kCeiling = 64u << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach(c.setting);
        open(12);
        WORD start = ComGetRecvCount();
        int peer = c.connect();
        ASSERT_GE(peer, 0);
        std::vector<uint8_t> chunk = Pattern(65536, 5);
        size_t written = 0;
        // Until nothing more has gone for half a second, or far more went
        // than any host buffer holds.
        for (auto last = Clock::now(); written < kCeiling && Clock::now() - last < std::chrono::milliseconds(500);) {
            pollfd p{peer, POLLOUT, 0};
            ::poll(&p, 1, 50);
            // Continues the repeating pattern where the last write stopped: with 70000 bytes
            // written the offset is 70000 - 65536 = 4464, so a partial write leaves no gap in the
            // stream.
            ssize_t n = ::write(peer, chunk.data() + written % chunk.size(), chunk.size() - written % chunk.size());
            if (n > 0) {
                written += n;
                last = Clock::now();
            }
        }
        EXPECT_LT(written, kCeiling) << "the line kept reading";
        // The limit depends on the speed, so it is asked for with the divisor given to open().
        EXPECT_LE(line->backlog(), host::LineBacklog::limitFor(12));
        // The program has not read the ring during the flood, so this begins with the first bytes
        // sent. 800 is well inside one chunk, so they compare directly with its beginning.
        std::vector<uint8_t> got = ReceiveUntil(800, start, std::chrono::seconds(5));
        ASSERT_GE(got.size(), 800u);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 800, chunk.begin())) << "what was read arrives in order";
        ::close(peer);
        // A fresh machine: the UART's queue still holds the flood.
        TearDown();
        // The framework calls TearDown() once more after the last case, so the fixture has to be
        // left set up.
        SetUp();
    }
}

// A server whose accept queue is full leaves the connect pending; the end
// of the program must not wait for it.
TEST_F(LiveLineTest, PendingConnectDoesNotHoldUpTheEnd) {
    uint16_t port = 0;
    int server = ListenLocal(port);
    // Listening again on the same socket shrinks its queue from 4 to the minimum.
    ASSERT_EQ(listen(server, 0), 0);
    std::vector<int> fillers;
    // Nobody accepts these connections, so they fill the queue and the line's connect stays
    // pending. They don't block, or the test would get stuck here itself.
    for (int i = 0; i < 3; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    attach("tcp:127.0.0.1:" + std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its connect is under way
    std::atomic<bool> stopped{false};
    // stop() runs in its own thread so that the test can give up waiting for it. TearDown() calls
    // it again on the same line, so a second call has to be harmless.
    std::thread stopper([&] {
        line->stop();
        stopped = true;
    });
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!stopped && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped) << "the end waited on the pending connect";
    ::close(server);  // lets a blocked connect fail
    // Comes after the server is closed, so the join can end even when the check above has failed.
    stopper.join();
    for (int fd : fillers) ::close(fd);
}

// A device that goes away and comes back under the same path (a symlink to
// one pty, then to another) is opened again.
TEST_F(LiveLineTest, TtyDeviceThatGoesAndComesBackIsOpenedAgain) {
    auto dir = std::filesystem::temp_directory_path() / ("zarnik-tty-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto device = dir / "ttyUSB0";
    // Makes a new pty and points the device path at it. The slave is closed at once, but its name
    // stays valid for the line as long as the master is open.
    auto plug = [&](int& master) {
        int slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
        ::close(slave);
        fcntl(master, F_SETFL, O_NONBLOCK);
        auto fresh = dir / "new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(name, fresh);
        // The rename replaces the old link in one step, so the line finds either the old device or
        // the new one and no moment without a path.
        std::filesystem::rename(fresh, device);
        return true;
    };
    int master = -1;
    ASSERT_TRUE(plug(master));
    attach("tty:" + device.string());
    open(12);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(waitCarrier(true));
        auto bytes = Pattern(50, round);
        WORD start = ComGetRecvCount();
        // The line sets the device up once it is open: write after that.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // A count of 0 makes this a write only: it returns once the bytes are handed over.
        PeerExchange(master, bytes, 0);
        EXPECT_TRUE(ReceiveUntil(bytes.size(), start, std::chrono::seconds(10)) == bytes);
        ::close(master);  // unplugged
        ASSERT_TRUE(waitCarrier(false));
        // Also done after the last round, which is why one more master is closed below.
        ASSERT_TRUE(plug(master));
    }
    ::close(master);
    std::filesystem::remove_all(dir);
}

// ---- whole programs ----

struct ProgramRun {
    // Stays -1 when the program could not be started, a value no exit status can have.
    int status = -1;
    std::string errors;
};

// Starts a program with extra environment entries; `talk` runs while it does.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, const std::function<void()>& talk) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; e++) envStrings.push_back(*e);
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    // These hold pointers into envStrings and argStrings, which therefore must not change again
    // before the spawn. Both arrays end with a null pointer, as exec requires.
    std::vector<char*> envp, argv;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    pipe(pipeFds);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes into the pipe. The child drops its copy of the reading end, while
    // standard output stays the test's own.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid;
    ProgramRun run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) return run;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The pipe is read only after `talk` returns, so what the program prints until then has to fit
    // in it. The test's writing end is already closed; if it were open, the loop below would find
    // no end of file.
    talk();
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) run.errors.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is folded into 128 plus its number, as shells do: SIGTERM, 15, gives 143.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::string SpinProgram() { return (BinaryDir() / "tests" / "programs" / "test_comspin").string(); }

TEST(SerialProgramTest, BadLineValuesEndTheProgramBeforeItRuns) {
    const char* values[] = {"ZARNIK_COM1=serial9", "ZARNIK_COM2=tcp:nowhere", "ZARNIK_COM1=tty:/nonexistent/tty"};
    for (const char* value : values) {
        ProgramRun run = RunProgram(SpinProgram(), {"5"}, {value}, [] {});
        // 2 is the status of a refused setting, so a program that did run, or that was killed, is
        // told apart.
        EXPECT_EQ(run.status, 2) << value;
        // Keeps the part before '=', such as ZARNIK_COM1: the message has to name the variable at
        // fault.
        std::string name(value, std::string(value).find('='));
        EXPECT_NE(run.errors.find(name), std::string::npos) << run.errors;
    }
}

TEST(SerialProgramTest, PlainLoopOnTheReceiveCountSeesBytesFromALivePty) {
    auto dir = std::filesystem::temp_directory_path() / ("zarnik-spin-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto link = dir / "com1";
    auto toProgram = Pattern(300, 7);
    std::vector<uint8_t> echoed;
    ProgramRun run = RunProgram(SpinProgram(), {"300"}, {"ZARNIK_COM1=pty:" + link.string()}, [&] {
        auto until = Clock::now() + kGuard;
        // The link appears when the program has opened its line, so this is the sign that there is
        // something to connect to.
        while (!std::filesystem::exists(link) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int peer = OpenRawLine(link.string());
        ASSERT_GE(peer, 0);
        // The program sends 'R' when it is ready. Sending before that could put bytes on the line
        // ahead of the receive loop.
        std::vector<uint8_t> ready = PeerExchange(peer, {}, 1);
        ASSERT_EQ(ready, std::vector<uint8_t>{'R'});
        echoed = PeerExchange(peer, toProgram, toProgram.size());
        ::close(peer);
    });
    EXPECT_EQ(run.status, 0) << run.errors;
    size_t same = 0;
    while (same < echoed.size() && same < toProgram.size() && echoed[same] == toProgram[same]) same++;
    // The length of the correct beginning tells a loss at the end from damage in the middle.
    EXPECT_TRUE(echoed == toProgram) << "echoed " << echoed.size() << " bytes, the first " << same << " right";
    EXPECT_NE(run.errors.find("COM1 is on /dev/pts/"), std::string::npos) << run.errors;
    EXPECT_FALSE(std::filesystem::exists(link)) << "the link goes away with the program";
    std::filesystem::remove_all(dir);
}

std::string PortsProgram() { return (BinaryDir() / "tests" / "programs" / "test_comports").string(); }

// A folder of its own for each test process, removed with all it holds when the test leaves its
// scope, failed assertions included. The constructor clears it first, because a killed run with
// the same process number may have left one.
struct LinkFolder {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("zarnik-link-" + std::to_string(getpid()));
    LinkFolder() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~LinkFolder() { std::filesystem::remove_all(dir); }
};

// A file that can't be opened gives an empty text, which fails the comparisons made here.
std::string Slurp(const std::filesystem::path& file) {
    std::string text;
    int fd = ::open(file.c_str(), O_RDONLY);
    char buffer[256];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    if (fd >= 0) ::close(fd);
    return text;
}

// pty:LINK takes over a name only when it is a symlink to a pty (one left
// by a run that was killed); anything else of the user's is left alone
// and the setting refused.
TEST(SerialProgramTest, PtyLinkTakesOverOnlyAStaleLinkToAPty) {
    namespace fs = std::filesystem;
    LinkFolder folder;
    fs::path link = folder.dir / "com1", victim = folder.dir / "notes.txt";
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool refused;
    } cases[] = {
        {"nothing there", [] {}, false},
        {"a stale link to a pty", [&] { fs::create_symlink("/dev/pts/4242", link); }, false},
        {"a file of the user", [&] { std::ofstream(link) << "notes"; }, true},
        {"a symlink of the user", [&] { fs::create_symlink(victim, link); }, true},
        {"a folder", [&] { fs::create_directory(link); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not what it points to, so the victim survives the clearing
        // between cases.
        fs::remove_all(link);
        std::ofstream(victim) << "the user's notes";
        c.plant();
        // symlink_status looks at the name itself. A status that follows links would call the
        // stale link to /dev/pts/4242 missing and the user's symlink an ordinary file.
        auto before = fs::symlink_status(link).type();
        ProgramRun run = RunProgram(PortsProgram(), {}, {"ZARNIK_COM1=pty:" + link.string()}, [] {});
        if (c.refused) {
            EXPECT_EQ(run.status, 2) << run.errors;
            EXPECT_NE(run.errors.find("ZARNIK_COM1"), std::string::npos) << run.errors;
            EXPECT_EQ(fs::symlink_status(link).type(), before) << "left as it was";
            if (before == fs::file_type::regular) {
                EXPECT_EQ(Slurp(link), "notes");
            }
        } else {
            EXPECT_EQ(run.status, 0) << run.errors;
            EXPECT_NE(run.errors.find("COM1 is on /dev/pts/"), std::string::npos) << run.errors;
            EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link goes with the program";
        }
        // Checked in each case, and it matters most where the link points at this file: the
        // program must not write through it.
        EXPECT_EQ(Slurp(victim), "the user's notes");
    }
}

// Refusals at the start leave no link behind: two lines with one LINK,
// and a line that fails after one with a link was opened.
TEST(SerialProgramTest, RefusedLinesLeaveNoLink) {
    namespace fs = std::filesystem;
    LinkFolder folder;
    std::string link = (folder.dir / "com").string();
    // "/./com" is another spelling of COM1's path, so the clash is found only if the two are
    // compared as places and not as text. In both cases COM2 is the one to be named.
    struct Case {
        std::vector<std::string> env;
        const char* names;
    } cases[] = {
        {{"ZARNIK_COM1=pty:" + link, "ZARNIK_COM2=pty:" + folder.dir.string() + "/./com"}, "ZARNIK_COM2"},
        {{"ZARNIK_COM1=pty:" + link, "ZARNIK_COM2=tty:/nonexistent/tty"}, "ZARNIK_COM2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env[1]);
        ProgramRun run = RunProgram(PortsProgram(), {}, c.env, [] {});
        EXPECT_EQ(run.status, 2) << run.errors;
        EXPECT_NE(run.errors.find(c.names), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "COM1's link is left dangling";
    }
}

// SIGTERM, SIGINT and SIGHUP end miniterm as a normal end does: the link
// goes, and the last text screen is printed on the terminal's main screen.
TEST(SerialProgramTest, EndSignalsRemoveTheLinkAndPrintTheLastScreen) {
    namespace fs = std::filesystem;
    LinkFolder folder;
    fs::path link = folder.dir / "com1";
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        // 25 rows by 80 columns; a new pty has size 0 by 0, which would give the program no screen
        // to draw on.
        winsize size{25, 80, 0, 0};
        ioctl(slave, TIOCSWINSZ, &size);
        std::string program = (BinaryDir() / "miniterm").string();
        std::string setting = "ZARNIK_COM1=pty:" + link.string();
        pid_t child = fork();
        if (child == 0) {
            // A session of its own keeps the child apart from the terminal the tests run in.
            setsid();
            dup2(slave, 0), dup2(slave, 1);
            ::close(master);
            // putenv keeps the pointer and makes no copy, so `setting` has to live until the exec.
            putenv(setting.data());
            unsetenv("ZARNIK_DISPLAY");
            execl(program.c_str(), program.c_str(), "1", nullptr);
            // Reached only when the exec failed. _exit skips the test framework's buffers and exit
            // handlers, which belong to the parent.
            _exit(127);
        }
        ::close(slave);
        std::string screen;
        auto readFor = [&](auto done) {
            for (auto until = Clock::now() + kGuard; !done() && Clock::now() < until;) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                char buffer[4096];
                ssize_t n = ::read(master, buffer, sizeof buffer);
                // When the program has ended no slave is open any more and Linux fails the read,
                // which ends the wait. This works because the test closed its own slave after the
                // fork.
                if (n <= 0) return;
                screen.append(buffer, n);
            }
        };
        const std::string title = "Мини-терминал ZARNIK";
        // The signal is sent only when both the screen and the link are there, so their handling
        // at the end is really put to the test.
        readFor([&] { return screen.find(title) != std::string::npos && fs::exists(fs::symlink_status(link)); });
        ASSERT_NE(screen.find(title), std::string::npos);
        kill(child, number);
        readFor([] { return false; });  // to the end of its output
        int status = 0;
        waitpid(child, &status, 0);
        ::close(master);
        // WIFEXITED is required as well: the program must catch the signal and exit by itself,
        // with 143, 130 or 129, and not be killed by it.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + number) << "status " << status;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is left behind";
        // This sequence leaves the terminal's alternate screen. The last one is looked for, and
        // the title must come after it, since it was also drawn earlier on the alternate screen.
        size_t left = screen.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos) << "the terminal's screen was not given back";
        EXPECT_NE(screen.find(title, left), std::string::npos) << "the last text screen is not printed";
    }
}

// Started as nohup starts it, SIGHUP ignored: the program goes on, and
// SIGTERM still ends it as a normal end.
TEST(SerialProgramTest, SighupIgnoredAtTheStartStaysIgnored) {
    namespace fs = std::filesystem;
    LinkFolder folder;
    fs::path link = folder.dir / "com1";
    std::string program = SpinProgram(), setting = "ZARNIK_COM1=pty:" + link.string();
    pid_t child = fork();
    if (child == 0) {
        int none = ::open("/dev/null", O_RDWR);
        dup2(none, 0), dup2(none, 1);
        putenv(setting.data());
        // An ignored signal stays ignored across exec, while a handler would be reset; this is how
        // nohup passes it on.
        signal(SIGHUP, SIG_IGN);
        execl(program.c_str(), program.c_str(), "5", nullptr);
        _exit(127);
    }
    // The link shows that the program is past its start, where it sets up its signals, so SIGHUP
    // meets their final state.
    for (auto until = Clock::now() + kGuard; !fs::exists(fs::symlink_status(link)) && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With WNOHANG, 0 means that the child is still running; its process number would mean that it
    // had ended.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "SIGHUP ended the program";
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // 128 + 15 = 143, by way of a normal exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << "status " << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

}  // namespace
