// What the machine knows of a device: it is reset with the machine, may
// answer a range of I/O ports, and may take input that host threads left
// for it. Devices own their state and their timers.
#pragma once

#include <cstdint>

#include "config.h"

namespace pc {

class Device {
public:
    virtual ~Device() = default;
    // As after power-on and the BIOS.
    virtual void reset(const Config& config) = 0;
    virtual uint8_t read(uint16_t port) { (void)port; return 0xFF; }
    virtual void write(uint16_t port, uint8_t value) { (void)port, (void)value; }
    // At every service point, and in the asynchronous path: take what host
    // threads queued (bytes on a line). Allocates nothing, takes no lock.
    virtual void takeHostInput() {}
};

}  // namespace pc
