// An 8250/16450 UART at a base port, its interrupt output on an IRQ line.
#pragma once

#include <cstdint>

namespace pc {

class Machine;

class Uart {
public:
    Uart(Machine& machine, int index, uint16_t base, int irq)
        : machine_(machine), index_(index), base_(base), irq_(irq) {}
    void reset();

    uint16_t base() const { return base_; }
    int irq() const { return irq_; }

    uint8_t read(int offset);
    void write(int offset, uint8_t value);

private:
    Machine& machine_;
    int index_;
    uint16_t base_;
    int irq_;
};

}  // namespace pc
