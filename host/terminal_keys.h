// Bytes typed in a terminal, as keys of the PC keyboard, and the
// terminal's mouse reports. A pure component: bytes and their arrival
// times in, keys and mouse reports out.
#pragma once

#include <cstdint>
#include <vector>

#include "keynames.h"

namespace host {

// One key as typed: the keys of the PC keyboard pressed for it, modifiers
// first, and let go again in the reverse order. A character typed in
// UTF-8 that code page 866 holds (Cyrillic, ё, №) has no keys: it is
// `word`, what a Russian keyboard driver stores in the BIOS key buffer
// (its key's scan code on the Russian layout, or 0, high; the CP866 code
// low).
struct TypedKey {
    std::vector<Key> keys;
    uint16_t word = 0;
};

// A mouse report of the terminal (SGR 1006 or the older X10 form).
struct MouseReport {
    enum class Kind { Press, Release, Motion };
    Kind kind = Kind::Motion;
    int button = -1;          // 0 left, 1 middle, 2 right; -1 none (a motion) or not told (an X10 release)
    int column = 1, row = 1;  // the cell, from 1
    bool operator==(const MouseReport&) const = default;
};

class KeyDecoder {
public:
    // An Esc with nothing after it for this long is the Esc key itself.
    static constexpr uint64_t kEscTimeoutNs = 50'000'000;

    // A byte read from the terminal at time `now` (ns, any monotonic clock);
    // the keys it completes are appended to `keys`.
    void feed(uint8_t byte, uint64_t now, std::vector<TypedKey>& keys);
    // When an unfinished escape sequence stops being one (0: none pending).
    uint64_t deadline() const;
    // No byte came until `now`: an unfinished sequence past its deadline
    // becomes the keys it stands for.
    void expire(uint64_t now, std::vector<TypedKey>& keys);
    // The mouse reports completed so far, appended to `reports`.
    void takeMouse(std::vector<MouseReport>& reports);

private:
    enum class State { Ground, Escape, Csi, CsiBracket, Ss3, X10Mouse, Utf8 };

    void ground(uint8_t byte, std::vector<TypedKey>& keys);
    void escaped(uint8_t byte, std::vector<TypedKey>& keys);
    void csiFinal(uint8_t final, std::vector<TypedKey>& keys);
    void ss3Final(uint8_t final, std::vector<TypedKey>& keys);
    void flushPending(std::vector<TypedKey>& keys);
    void character(uint32_t point, std::vector<TypedKey>& keys);

    State state_ = State::Ground;
    uint64_t started_ = 0;
    int params_[4] = {};
    int paramCount_ = 0;
    int length_ = 0;
    bool sgrMouse_ = false;  // CSI < ...: an SGR mouse report
    uint8_t x10_[3] = {};    // the bytes after CSI M
    uint32_t point_ = 0;     // a UTF-8 character being read
    int utf8Left_ = 0;
    std::vector<MouseReport> mouse_;
};

// The key of one plain byte (a character or control code); false when no
// key of the PC keyboard gives it.
bool KeyOfByte(uint8_t byte, TypedKey& key);

}  // namespace host
