// What the machine knows of a device: the ports it answers, its reset with
// the machine, and input that host threads left for it. A device owns its
// state and its timers; what it is wired to comes in its constructor
// (board.h), never the whole machine.
#pragma once

#include <cstdint>
#include <span>

#include "config.h"

namespace pc {

// Ports first..last, both included.
struct PortRange {
    uint16_t first, last;
};

class Device {
public:
    virtual ~Device() = default;
    // The ports the device answers, the same all its life. The bus routes
    // their reads and writes to it; no two devices share a port.
    virtual std::span<const PortRange> ports() const { return {}; }
    // As after power-on and the BIOS.
    virtual void reset(const Config& config) = 0;
    virtual uint8_t read(uint16_t port) {
        (void)port;
        return 0xFF;
    }
    virtual void write(uint16_t port, uint8_t value) { (void)port, (void)value; }
    // At every service point, and in the asynchronous path: take what host
    // threads queued (bytes on a line). Allocates nothing, takes no lock.
    virtual void takeHostInput() {}
};

}  // namespace pc
