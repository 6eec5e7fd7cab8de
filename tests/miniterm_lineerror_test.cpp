// miniterm's end on a line error, in process: a scripted device on COM1
// sends text, then a byte with a framing or parity error, or a break. A pty
// cannot produce these, so the real program runs here on the machine with
// the device on its line. Also miniterm on a port that the BIOS does not
// list, with every port access traced.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cp866literal.h"
#include "machine.h"
#include "zarnik.h"
#include "comdriver.h"
#include "serialpeer.h"

int MinitermMain(int argc, char** argv);
extern BOOL lineError;
extern WORD readPos, writePos, lastKey;
extern BYTE* recvRing;

namespace {

constexpr uint64_t kMs = 1000000;

// The driver's and the program's globals as at program start.
void ResetGlobals() {
    ResetComDriver();
    lineError = FALSE;
    readPos = writePos = 0;
    lastKey = 0x20;
    recvRing = nullptr;
}

std::string Row(int row) {
    const char* page = RealPtr(0xB800, 0);
    std::string text;
    for (int column = 0; column < 80; column++) text += page[(row * 80 + column) * 2];
    return text;
}

TEST(MinitermLineError, EndsTheRunWithItsMessageAndClosesThePort) {
    struct Case {
        const char* name;
        uint8_t errors;
    };
    const Case cases[] = {
        {"framing error", pc::kLineFramingError},
        {"parity error", pc::kLineParityError},
        {"break", pc::kLineBreak},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::machine.reset(pc::Config{});
        ResetGlobals();
        PINTHANDLER biosVector = getvect(0x0C);
        ScriptedPeer peer(0);
        peer.send(20 * kMs, {'o', 'k'});
        peer.send(40 * kMs, 'x', c.errors);
        peer.send(60 * kMs, {'l', 'o', 's', 't'});  // the driver is stopped by then
        char name[] = "miniterm", port[] = "1";
        char* argv[] = {name, port, nullptr};
        MinitermMain(2, argv);

        std::string expected = std::string("ok") + "Произошла ошибка связи..."_866;
        EXPECT_EQ(Row(1).substr(0, expected.size()), expected);
        EXPECT_EQ(Row(2).find_first_not_of('\0'), std::string::npos) << "nothing after the message's line end";
        EXPECT_EQ(comIntPort, 0xFF) << "the port is closed";
        EXPECT_EQ(getvect(0x0C), biosVector) << "the vector is given back";
        EXPECT_EQ(pc::machine.uart(0).interruptEnable(), 0);
        EXPECT_TRUE(peer.sent.empty()) << "no key was typed, nothing was sent";
    }
}

// The port's address in the BIOS list is 0: base 0 is the DMA controller.
// Typed keys are dropped without a port access, and Esc still ends the run.
TEST(MinitermAbsentPort, DropsTypedKeysAndEndsOnEscWithoutTouchingPortZero) {
    pc::Config config;
    config.comPresent[1] = false;
    pc::machine.reset(config);
    ResetGlobals();
    std::vector<pc::PortAccess> trace;
    pc::machine.setPortTrace(&trace);
    for (uint8_t code : {0x1E, 0x9E, 0x30, 0xB0, 0x01, 0x81}) pc::machine.keyboard().scanCode(code);  // a, b, Esc
    char name[] = "miniterm", port[] = "2";
    char* argv[] = {name, port, nullptr};
    MinitermMain(2, argv);
    pc::machine.setPortTrace(nullptr);

    for (const pc::PortAccess& access : trace) EXPECT_GE(access.port, 8) << "port " << access.port << " touched";
    EXPECT_EQ(lastKey, 27) << "the run ended on Esc";
    EXPECT_EQ(pc::machine.keyboard().bufferedKeys(), 0) << "every key was read";
    EXPECT_EQ(comIntPort, 0xFF);
    EXPECT_EQ(Row(0).substr(30, 20), "Мини-терминал ZARNIK"_866);
}

}  // namespace
