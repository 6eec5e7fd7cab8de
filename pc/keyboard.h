// The keyboard controller (data port 60h, IRQ 1) and the BIOS keyboard:
// its INT 9 handler and key buffer, and the INT 16h service.
#pragma once

#include <cstdint>

#include "platform.h"

namespace pc {

class Machine;

class Keyboard {
public:
    explicit Keyboard(Machine& machine) : machine_(machine) {}
    void reset();

    // The keyboard sends one byte of scan code set 1: a make or break code,
    // or the 0xE0 prefix of a grey key.
    void scanCode(uint8_t code);

    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);
    void service16h(CPUREGS& regs);

private:
    Machine& machine_;
};

}  // namespace pc
