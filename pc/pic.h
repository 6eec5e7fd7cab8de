// The 8259 programmable interrupt controller, master only (IRQ 0-7 on
// vectors 08h-0Fh): edge-triggered requests, mask register, in-service bits.
// Devices that share an IRQ line each drive it; the line is high while any
// of them does.
#pragma once

#include <array>
#include <cstdint>

#include "device.h"

namespace pc {

class Pic;

// One device's interrupt output, on one IRQ line of the PIC.
class IrqLine {
public:
    IrqLine(Pic& pic, int irq, int source) : pic_(&pic), irq_(irq), source_(source) {}
    // The device drives the line high (it asks for an interrupt) or not.
    void set(bool level);
    int irq() const { return irq_; }

private:
    Pic* pic_;
    int irq_;
    int source_;
};

class Pic : public Device {
public:
    static constexpr uint8_t kBiosMask = 0xB8;  // timer, keyboard, cascade, floppy enabled
    static constexpr PortRange kPorts[] = {{0x20, 0x21}};

    std::span<const PortRange> ports() const override { return kPorts; }
    void reset(const Config& config) override;
    uint8_t read(uint16_t port) override { return port == 0x21 ? imr_ : irr_; }
    void write(uint16_t port, uint8_t value) override;

    // A new device's output onto line `irq`, told apart from the others
    // on the same line (COM1 and COM3 share IRQ 4).
    IrqLine connect(int irq);
    // Source `source` drives line `irq`; a rising edge of the line latches
    // a request.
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
    std::array<uint8_t, 8> sources_{};    // per line, the sources driving it high
    std::array<uint8_t, 8> connected_{};  // per line, the sources connected (not reset)
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = kBiosMask;
};

}  // namespace pc
