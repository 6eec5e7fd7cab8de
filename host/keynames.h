// Key names of the input script and the host keyboards, and the set-1 scan
// codes the emulated keyboard sends for them (machine_input.h sends them).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace host {

struct Key {
    const char* name;
    uint8_t code;         // set-1 make code; the break code is code | 0x80
    bool grey;            // sent behind the 0xE0 prefix (grey keys of the enhanced keyboard)
    uint16_t usage;       // USB HID keyboard usage (SDL's scancode), 0 for an alias name
    const char* webCode;  // the browser's KeyboardEvent.code, nullptr for an alias name
};

// Every named key, in the order of the keyboard's scan codes.
std::span<const Key> Keys();
// The key of a name, case-insensitively ("esc", "Esc" and "ESC" are one key).
std::optional<Key> FindKey(std::string_view name);
// The key that a host keyboard reports with this HID usage.
std::optional<Key> FindKeyByUsage(uint16_t usage);
// The key of a make code, grey (behind 0xE0) or not; of aliases, the
// first name.
std::optional<Key> FindKeyByCode(uint8_t code, bool grey);

}  // namespace host
