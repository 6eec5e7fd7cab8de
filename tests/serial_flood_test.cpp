// The transmit side of a live line against a peer that stops reading: once
// the host side's buffers and the line's second of backlog are full the
// UART's transmitter is held, as flow control holds a chip's, so nothing
// grows; when the peer reads again everything the program sent arrives.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "rawline.h"
#include "serial.h"
#include "testmachine.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a guard against hanging: nothing here measures time.
constexpr auto kGuard = std::chrono::seconds(60);

class TransmitFloodTest : public MachineTest {
protected:
    pc::Config config() const override {
        pc::Config c;
        c.virtualTime = false;
        return c;
    }
    void SetUp() override {
        MachineTest::SetUp();
        comPortAddr[0] = 0x3F8;
        pc::machine.enableAsyncInterrupts();
    }
    void TearDown() override {
        if (line) line->stop();
        line.reset();
        if (peer >= 0) ::close(peer);
        MachineTest::TearDown();
    }
    std::unique_ptr<host::SerialLine> line;
    int peer = -1;
};

uint8_t PatternByte(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 8)); }

TEST_F(TransmitFloodTest, PeerThatStopsReadingHoldsTheTransmitterAndLosesNothing) {
    host::LineSetting setting;
    std::string error;
    ASSERT_TRUE(host::ParseLineSetting("pty", setting, error));
    line = std::make_unique<host::SerialLine>(pc::machine, 0, setting);
    ASSERT_TRUE(line->open(error)) << error;
    line->start();
    ASSERT_TRUE(ComOpen(0, 1, 0x07));  // 115200 baud 8N2
    peer = OpenRawLine(line->ptyPath());
    ASSERT_GE(peer, 0);
    auto until = Clock::now() + kGuard;
    while (!(ComModemStatus(0) & 0x80) && Clock::now() < until) {
    }
    ASSERT_TRUE(ComModemStatus(0) & 0x80) << "no carrier";

    // The peer reads nothing: send until the transmitter has been held for
    // half a second (and still is).
    size_t sent = 0;
    for (auto last = Clock::now();;) {
        BYTE value = PatternByte(sent);
        if (ComPutChar(0, &value) == 1) {
            sent++;
            last = Clock::now();
            continue;
        }
        if (Clock::now() - last > std::chrono::milliseconds(500) && !(ComLineStatus(0) & 0x20)) break;
        ASSERT_LT(Clock::now(), until) << "the transmitter was never held: " << sent << " bytes went out unread";
    }
    RecordProperty("bytes_before_held", static_cast<int>(sent));
    EXPECT_EQ(ComLineStatus(0) & 0x60, 0) << "THRE and TEMT stay clear while the line has no room";
    // The pty holds some tens of kilobytes, the line one second (11520 bytes).
    EXPECT_LT(sent, 256u * 1024) << "held only after far more than the host side holds";

    // The peer reads again: the held bytes go on, and more after them.
    const size_t total = sent + 4096;
    std::vector<uint8_t> got;
    std::thread reader([&] {
        while (got.size() < total && Clock::now() < until) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            uint8_t buffer[4096];
            ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
    });
    while (sent < total && Clock::now() < until) {
        BYTE value = PatternByte(sent);
        if (ComPutChar(0, &value) == 1) sent++;
    }
    // As a program's close does: the transmitter drained before the end
    // (the last bytes go out from the machine's service points).
    while (!(ComLineStatus(0) & 0x40) && Clock::now() < until) {
    }
    reader.join();
    ASSERT_EQ(sent, total) << "the transmitter was not let go";
    ASSERT_EQ(got.size(), total) << "bytes lost or held back";
    size_t wrong = 0;
    for (size_t i = 0; i < got.size(); i++) wrong += got[i] != PatternByte(i);
    EXPECT_EQ(wrong, 0u) << "bytes out of order";
}

}  // namespace
