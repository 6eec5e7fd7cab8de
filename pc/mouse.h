// The resident INT 33h mouse driver and the mouse it reads.
#pragma once

#include <cstdint>

#include "device.h"
#include "platform.h"

namespace pc {

class Mouse : public Device {
public:
    // The driver reports a three-button mouse: bit 2 of the button state is
    // the middle button, so function 0 says so in BX.
    static constexpr uint16_t kButtons = 3;

    // As after loading the driver; without Config::mouseDriver no driver answers.
    void reset(const Config& config) override;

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
    bool pointerVisible() const { return installed_ && showCount_ == 0; }
    int pointerX() const { return x_; }
    int pointerY() const { return y_; }
    int hotSpotX() const { return hotX_; }
    int hotSpotY() const { return hotY_; }
    const uint16_t* pointerMasks() const { return masks_; }

private:
    void driverReset();

    bool installed_ = true;
    int showCount_ = -1;     // the pointer is shown while this is 0
    int x_ = 320, y_ = 100;  // pointer, driver coordinates
    int minX_ = 0, maxX_ = 639, minY_ = 0, maxY_ = 199;
    int mickeysX_ = 8, mickeysY_ = 16;  // mickeys per 8 pixels
    int restX_ = 0, restY_ = 0;         // motion not yet worth a whole pixel, in mickeys x 8
    int16_t countX_ = 0, countY_ = 0;   // motion counters since the last read
    uint16_t buttons_ = 0;              // bit 0 left, bit 1 right, bit 2 middle
    int16_t hotX_ = 0, hotY_ = 0;
    uint16_t masks_[32] = {};
};

}  // namespace pc
