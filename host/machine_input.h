// What every front-end does with its host's keys and mouse: a key becomes
// the keyboard's scan bytes, a key held is released again, and motion on
// the screen becomes the mouse driver's mickeys. The script player, the
// window, the terminal and the web page all go through here.
#pragma once

#include <cstdint>
#include <vector>

#include "keynames.h"

namespace pc {
class InputRecord;
class Keyboard;
class Machine;
class Mouse;
}  // namespace pc

namespace host {

// The INT 33h driver moves 8 mickeys per 8 of its pixels across, two of
// them to a pixel of the 320-wide screen, and 16 per 8 down, one to a
// row: one screen pixel is two mickeys either way.
constexpr int kMickeysPerPixel = 2;

// The BIOS key word of a CP866 character (0 below 0x80: ASCII's keys), as
// a Russian keyboard driver stores it: the character under the scan code
// of its key on the Russian layout.
uint16_t Cp866KeyWord(uint8_t code);
// The key word of a character the host's layout typed: its CP866 code's
// word; 0 for ASCII (the key's own scan code gives it) and for a
// character CP866 lacks.
uint16_t TypedCharacterWord(char32_t point);

// The bytes the keyboard sends for a press (make) or a release (break):
// one byte, or the 0xE0 prefix and one byte for a grey key. Returns the
// count.
int ScanBytes(const Key& key, bool press, uint8_t bytes[2]);

// Sends those bytes to the keyboard; returns how many.
int SendKey(pc::Keyboard& keyboard, const Key& key, bool press);

// One front-end's keys and buttons held down in the machine, and the
// motion it has not yet sent. A release is sent only for what is down,
// so the machine never sees a break code or a button release that no
// press came before. When the run records its input (ZARNIK_RECORD), a
// front-end's keys and mouse go to the machine's input record instead,
// which hands them on at the retrace they are recorded for.
class MachineInput {
public:
    // Live input of the machine's host: recorded.
    explicit MachineInput(pc::Machine& machine);
    // Input that is not the host's (an input script being played): not recorded.
    MachineInput(pc::Keyboard& keyboard, pc::Mouse& mouse) : keyboard_(keyboard), mouse_(mouse) {}

    // A key pressed: its make code. A key already down sends it again, as
    // the keyboard's typematic repeats a held key. `layoutWord`, when not
    // 0, is what the host's layout typed with it (TypedCharacterWord): the
    // BIOS stores that for the press instead of the US layout's character,
    // while a program's own keyboard handler still sees the scan code.
    // Returns the bytes sent.
    int press(const Key& key, uint16_t layoutWord = 0);
    // A character typed with no key of its own: its key word
    // (TypedCharacterWord) into the BIOS key buffer, behind the keys
    // typed before it.
    void typeWord(uint16_t word);
    // A key let go: its break code, if it is down. Returns the bytes sent.
    int release(const Key& key);
    // Every key down let go, the last pressed first (a chord's key, then
    // its modifiers). Returns the bytes sent.
    int releaseKeys();
    bool down(const Key& key) const;

    // A driver button (0 left, 1 right, 2 middle) pressed or let go; a
    // release of a button that is not down is dropped.
    void button(int button, bool down);
    void releaseButtons();

    // Keys and buttons let go: the front-end cannot see their releases any
    // more (focus lost, window closed).
    void releaseEverything() {
        releaseKeys();
        releaseButtons();
    }

    // Motion of the host's pointer in pixels of the 320x200 screen (parts
    // of one too): the whole mickeys go to the driver, the fraction left
    // waits for the next motion.
    void move(double dx, double dy);
    // The fraction not yet sent is dropped (the pointer changed hands).
    void dropMotion() { mickeyX_ = mickeyY_ = 0; }
    // The pointer put on screen pixel (x, y), kept on the screen.
    void pointAt(int x, int y);

private:
    int sendKey(const Key& key, bool press, uint16_t layoutWord = 0);
    pc::InputRecord* record() const;

    pc::Keyboard& keyboard_;
    pc::Mouse& mouse_;
    pc::Machine* machine_ = nullptr;  // whose input record this input goes to
    std::vector<Key> held_;           // in the order pressed
    bool buttons_[3] = {};
    double mickeyX_ = 0, mickeyY_ = 0;
};

}  // namespace host
