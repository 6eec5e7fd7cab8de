#include "machine_input.h"

#include <algorithm>

#include "cp866.h"
#include "machine.h"

namespace host {

namespace {

constexpr int kScreenWidth = 320, kScreenHeight = 200;

// One physical key: names that are aliases share it, a grey key and the
// plain key with its code are two.
bool SameKey(const Key& a, const Key& b) { return a.code == b.code && a.grey == b.grey; }

// The keys of the Russian layout, by letter а..я: the scan code of the
// key that gives it.
constexpr uint8_t kRussianKeys[32] = {
    0x21, 0x33, 0x20, 0x16, 0x26, 0x14, 0x27, 0x19, 0x30, 0x10, 0x13, 0x25, 0x2F, 0x15, 0x24, 0x22,  // а..п
    0x23, 0x2E, 0x31, 0x12, 0x1E, 0x1A, 0x11, 0x2D, 0x17, 0x18, 0x1B, 0x1F, 0x32, 0x28, 0x34, 0x2C,  // р..я
};

}  // namespace

uint16_t Cp866KeyWord(uint8_t code) {
    if (code < 0x80) return 0;
    int letter = code <= 0x9F                   ? code - 0x80
                 : code <= 0xAF                 ? code - 0xA0
                 : code >= 0xE0 && code <= 0xEF ? code - 0xE0 + 16
                                                : -1;
    uint8_t scan = 0;  // no key of the layout: as typed on the keypad with Alt
    if (code == 0xE0) {
        // р: with a scan code, E0 in the low byte is how the BIOS marks a
        // grey key, and INT 16h function 00h would turn it into an
        // extended key. Stored as typed on the keypad, it stays р.
    } else if (letter >= 0) {
        scan = kRussianKeys[letter];
    } else if (code == 0xF0 || code == 0xF1) {
        scan = 0x29;  // Ё ё: the key left of 1
    } else if (code == 0xFC) {
        scan = 0x04;  // №: Shift+3
    }
    return static_cast<uint16_t>(scan << 8 | code);
}

uint16_t TypedCharacterWord(char32_t point) {
    if (point < 0x80 || point > 0xFFFF) return 0;
    for (int code = 0x80; code < 256; code++) {
        if (cp866::kGlyphs[code] == point) return Cp866KeyWord(static_cast<uint8_t>(code));
    }
    return 0;
}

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

int MachineInput::sendKey(const Key& key, bool press, uint16_t layoutWord) {
    if (key.grey) layoutWord = 0;
    if (pc::InputRecord* to = record()) {
        to->key(key.code, key.grey, press, layoutWord);
        uint8_t bytes[2];
        return ScanBytes(key, press, bytes);
    }
    if (layoutWord) keyboard_.layoutWord(key.code, layoutWord);
    return SendKey(keyboard_, key, press);
}

int MachineInput::press(const Key& key, uint16_t layoutWord) {
    if (!down(key)) held_.push_back(key);
    return sendKey(key, true, layoutWord);
}

void MachineInput::typeWord(uint16_t word) {
    if (!word) return;
    if (pc::InputRecord* to = record()) {
        to->keyWord(word);
    } else {
        keyboard_.typeWord(word);
    }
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
