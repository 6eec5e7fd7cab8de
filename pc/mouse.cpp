#include "mouse.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

// The driver's own pointer: a left-leaning arrow, hot spot at its tip.
// Screen mask first (1 keeps the picture), then the cursor mask (1 flips
// the kept pixel, so white where the screen mask cleared it).
constexpr uint16_t kArrow[32] = {
    0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F, 0x003F, 0x001F, 0x01FF,
    0x10FF, 0x30FF, 0xF87F, 0xF87F, 0xFC3F, 0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00,
    0x7E00, 0x7F00, 0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000,
};

// Whole pixels in `rest` (mickeys x 8) at `ratio` mickeys per 8 pixels;
// what is left stays in `rest`, with its sign, for the next motion.
int TakePixels(int& rest, int ratio) {
    int pixels = rest / ratio;
    rest -= pixels * ratio;
    return pixels;
}

}  // namespace

void Mouse::reset(const Config& config) {
    installed_ = config.mouseDriver;
    buttons_ = 0;
    driverReset();
}

void Mouse::driverReset() {
    showCount_ = -1;
    minX_ = 0, maxX_ = 639, minY_ = 0, maxY_ = 199;
    x_ = (minX_ + maxX_ + 1) / 2;
    y_ = (minY_ + maxY_ + 1) / 2;
    mickeysX_ = 8, mickeysY_ = 16;
    restX_ = restY_ = 0;
    countX_ = countY_ = 0;
    hotX_ = hotY_ = 0;
    std::memcpy(masks_, kArrow, sizeof masks_);
}

void Mouse::service(CPUREGS& regs) {
    if (!installed_) {
        if (regs.ax == 0x0000) regs.ax = 0;
        return;
    }
    switch (regs.ax) {
    case 0x0000:
        driverReset();
        regs.ax = 0xFFFF;
        regs.bx = kButtons;
        break;
    case 0x0001:
        if (showCount_ < 0) showCount_++;
        break;
    case 0x0002: showCount_--; break;
    case 0x0003:
        regs.bx = buttons_;
        regs.cx = static_cast<uint16_t>(x_);
        regs.dx = static_cast<uint16_t>(y_);
        break;
    case 0x0009:
        hotX_ = static_cast<int16_t>(regs.bx);
        hotY_ = static_cast<int16_t>(regs.cx);
        if (regs.esdx) std::memcpy(masks_, regs.esdx, sizeof masks_);
        break;
    case 0x000B:
        regs.cx = static_cast<uint16_t>(countX_);
        regs.dx = static_cast<uint16_t>(countY_);
        countX_ = countY_ = 0;
        break;
    default: break;
    }
}

void Mouse::move(int dx, int dy) {
    if (!installed_) return;
    // The counters are 16-bit registers of the driver and wrap as such.
    countX_ = static_cast<int16_t>(countX_ + dx);
    countY_ = static_cast<int16_t>(countY_ + dy);
    restX_ += dx * 8;
    restY_ += dy * 8;
    x_ = std::clamp(x_ + TakePixels(restX_, mickeysX_), minX_, maxX_);
    y_ = std::clamp(y_ + TakePixels(restY_, mickeysY_), minY_, maxY_);
}

void Mouse::setButton(int button, bool down) {
    if (button < 0 || button > 2) return;
    uint16_t bit = static_cast<uint16_t>(1u << button);
    buttons_ = down ? (buttons_ | bit) : (buttons_ & ~bit);
}

void Mouse::setPosition(int x, int y) {
    x_ = std::clamp(x, minX_, maxX_);
    y_ = std::clamp(y, minY_, maxY_);
    restX_ = restY_ = 0;
}

}  // namespace pc
