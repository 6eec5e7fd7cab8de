// The resident INT 33h mouse driver and the mouse it reads.
#pragma once

#include <cstdint>

#include "platform.h"

namespace pc {

class Machine;

class Mouse {
public:
    explicit Mouse(Machine& machine) : machine_(machine) {}
    // As after loading the driver; `installed` false: no driver answers.
    void reset(bool installed);

    void service(CPUREGS& regs);  // INT 33h

    // The mouse: motion in mickeys (+ right and down), buttons 0 left,
    // 1 right, 2 middle; and the pointer put at a driver position.
    void move(int dx, int dy);
    void setButton(int button, bool down);
    void setPosition(int x, int y);

    bool installed() const { return installed_; }

private:
    Machine& machine_;
    bool installed_ = true;
};

}  // namespace pc
