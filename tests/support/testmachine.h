// Test support: a fresh emulated PC for each test, port traces.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "machine.h"
#include "zarnik.h"

// Each test starts on a machine as after power-on, virtual time, no host
// front-end, and the library's display globals at their start values.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        pc::machine.reset(config());
        libDisplayMode = 0;
        libVirScreen = RealPtr(0xA000, 0);
    }
    void TearDown() override { pc::machine.setPortTrace(nullptr); }
    virtual pc::Config config() const { return pc::Config{}; }

    // Records the port accesses from here on.
    std::vector<pc::PortAccess>& trace() {
        trace_.clear();
        pc::machine.setPortTrace(&trace_);
        return trace_;
    }

    static unsigned char* frameBuffer() { return reinterpret_cast<unsigned char*>(RealPtr(0xA000, 0)); }

    std::vector<pc::PortAccess> trace_;
};

inline pc::PortAccess In(uint16_t port, uint8_t value) { return {port, value, false}; }
inline pc::PortAccess Out(uint16_t port, uint8_t value) { return {port, value, true}; }

// Printable form for failure messages.
inline void PrintTo(const pc::PortAccess& access, std::ostream* os) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %03Xh %02Xh", access.write ? "out" : "in", access.port, access.value);
    *os << text;
}
