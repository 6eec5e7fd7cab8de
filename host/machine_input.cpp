#include "machine_input.h"

#include <algorithm>

#include "machine.h"

namespace host {

namespace {

constexpr int kScreenWidth = 320, kScreenHeight = 200;

// One physical key: names that are aliases share it, a grey key and the
// plain key with its code are two.
bool SameKey(const Key& a, const Key& b) { return a.code == b.code && a.grey == b.grey; }

}  // namespace

int ScanBytes(const Key& key, bool press, uint8_t bytes[2]) {
    int n = 0;
    if (key.grey) bytes[n++] = 0xE0;
    bytes[n++] = press ? key.code : static_cast<uint8_t>(key.code | 0x80);
    return n;
}

int SendKey(pc::Keyboard& keyboard, const Key& key, bool press) {
    uint8_t bytes[2];
    int count = ScanBytes(key, press, bytes);
    for (int i = 0; i < count; i++) keyboard.scanCode(bytes[i]);
    return count;
}

MachineInput::MachineInput(pc::Machine& machine)
    : keyboard_(machine.keyboard()), mouse_(machine.mouse()), machine_(&machine) {}

// Looked up at each event: the record may be set up after the front-end.
pc::InputRecord* MachineInput::record() const { return machine_ ? machine_->inputRecord() : nullptr; }

int MachineInput::sendKey(const Key& key, bool press) {
    if (pc::InputRecord* to = record()) {
        to->key(key.code, key.grey, press);
        uint8_t bytes[2];
        return ScanBytes(key, press, bytes);
    }
    return SendKey(keyboard_, key, press);
}

int MachineInput::press(const Key& key) {
    if (!down(key)) held_.push_back(key);
    return sendKey(key, true);
}

int MachineInput::release(const Key& key) {
    auto found = std::find_if(held_.begin(), held_.end(), [&](const Key& k) { return SameKey(k, key); });
    if (found == held_.end()) return 0;
    held_.erase(found);
    return sendKey(key, false);
}

int MachineInput::releaseKeys() {
    int count = 0;
    while (!held_.empty()) count += release(held_.back());
    return count;
}

bool MachineInput::down(const Key& key) const {
    return std::any_of(held_.begin(), held_.end(), [&](const Key& k) { return SameKey(k, key); });
}

void MachineInput::button(int button, bool down) {
    if (button < 0 || button > 2 || (!down && !buttons_[button])) return;
    buttons_[button] = down;
    if (pc::InputRecord* to = record()) {
        to->mouseButton(button, down);
    } else {
        mouse_.setButton(button, down);
    }
}

void MachineInput::releaseButtons() {
    for (int i = 0; i < 3; i++) button(i, false);
}

void MachineInput::move(double dx, double dy) {
    mickeyX_ += dx * kMickeysPerPixel;
    mickeyY_ += dy * kMickeysPerPixel;
    int wholeX = static_cast<int>(mickeyX_), wholeY = static_cast<int>(mickeyY_);
    mickeyX_ -= wholeX;
    mickeyY_ -= wholeY;
    if (!wholeX && !wholeY) return;
    if (pc::InputRecord* to = record()) {
        to->mouseMotion(wholeX, wholeY);
    } else {
        mouse_.move(wholeX, wholeY);
    }
}

// The driver's coordinates are 640x200: two across to a screen pixel.
void MachineInput::pointAt(int x, int y) {
    int driverX = std::clamp(x, 0, kScreenWidth - 1) * 2, driverY = std::clamp(y, 0, kScreenHeight - 1);
    if (pc::InputRecord* to = record()) {
        to->mousePosition(driverX, driverY);
    } else {
        mouse_.setPosition(driverX, driverY);
    }
}

}  // namespace host
