// The 8259 programmable interrupt controller, master only (IRQ 0-7 on
// vectors 08h-0Fh): edge-triggered requests, mask register, in-service bits.
// Devices that share an IRQ line each drive it; the line is high while any
// of them does.
#pragma once

#include <array>
#include <cstdint>

#include "device.h"

namespace pc {

class Pic : public Device {
public:
    static constexpr uint8_t kBiosMask = 0xB8;  // timer, keyboard, cascade, floppy enabled

    void reset(const Config& config) override;
    uint8_t read(uint16_t port) override { return port == 0x21 ? imr_ : irr_; }
    void write(uint16_t port, uint8_t value) override;

    // A device's interrupt output: `source` tells the devices on one line
    // apart (a UART's index, say). A rising edge of the line latches a request.
    void setLine(int irq, bool level, int source = 0);
    bool line(int irq) const { return sources_[irq] != 0; }

    // The IRQ the CPU would take now, or -1: the highest-priority unmasked
    // request above every level in service.
    int pending() const;
    // The CPU acknowledges the request: it moves to in-service.
    void acknowledge(int irq);

    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }

private:
    std::array<uint8_t, 8> sources_{};  // per line, the sources driving it high
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = kBiosMask;
};

}  // namespace pc
