// The 8259 programmable interrupt controller, master only (IRQ 0-7 on
// vectors 08h-0Fh): edge-triggered requests, mask register, in-service bits.
#pragma once

#include <cstdint>

namespace pc {

class Pic {
public:
    static constexpr uint8_t kBiosMask = 0xB8;  // timer, keyboard, cascade, floppy enabled

    void reset();
    // A device's interrupt output. A rising edge latches a request.
    void setLine(int irq, bool level);
    bool line(int irq) const { return lines_ & (1u << irq); }

    uint8_t readCommand() const { return irr_; }
    uint8_t readMask() const { return imr_; }
    void writeCommand(uint8_t value);
    void writeMask(uint8_t value) { imr_ = value; }

    // The IRQ the CPU would take now, or -1: the highest-priority unmasked
    // request above every level in service.
    int pending() const;
    // The CPU acknowledges the request: it moves to in-service.
    void acknowledge(int irq);

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }

private:
    uint8_t lines_ = 0;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = kBiosMask;
};

}  // namespace pc
