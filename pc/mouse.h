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

    // What a front-end needs to draw the driver's pointer over the picture:
    // shown or not, its position in driver coordinates (0..639 x 0..199),
    // hot spot, and the 16x16 screen mask (words 0-15) and cursor mask
    // (words 16-31) of the graphics pointer.
    bool pointerVisible() const { return false; }
    int pointerX() const { return 320; }
    int pointerY() const { return 100; }
    int hotSpotX() const { return 0; }
    int hotSpotY() const { return 0; }
    const uint16_t* pointerMasks() const { return masks_; }

private:
    Machine& machine_;
    bool installed_ = true;
    uint16_t masks_[32] = {};
};

}  // namespace pc
