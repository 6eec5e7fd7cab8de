/*
 * Translates between key names, set-1 scan codes and USB HID usages through one constant table.
 * The three lookups scan it from the top and return the first match, so row order matters: where
 * two names share a code, the row standing first answers a search by code. An alias row therefore
 * has to follow its main name, and with usage 0 and no web code it can be reached by its own name
 * only. The table never changes at run time, so the functions keep no state and may be called in
 * any order.
 */
#include "keynames.h"

#include <cctype>

namespace host {

namespace {

// clang-format off
constexpr Key kKeys[] = {
    {"Esc", 0x01, false, 41, "Escape"}, {"1", 0x02, false, 30, "Digit1"}, {"2", 0x03, false, 31, "Digit2"},
    {"3", 0x04, false, 32, "Digit3"}, {"4", 0x05, false, 33, "Digit4"}, {"5", 0x06, false, 34, "Digit5"},
    {"6", 0x07, false, 35, "Digit6"}, {"7", 0x08, false, 36, "Digit7"}, {"8", 0x09, false, 37, "Digit8"},
    {"9", 0x0A, false, 38, "Digit9"}, {"0", 0x0B, false, 39, "Digit0"}, {"Minus", 0x0C, false, 45, "Minus"},
    {"Equals", 0x0D, false, 46, "Equal"}, {"Backspace", 0x0E, false, 42, "Backspace"},
    {"Tab", 0x0F, false, 43, "Tab"}, {"Q", 0x10, false, 20, "KeyQ"}, {"W", 0x11, false, 26, "KeyW"},
    {"E", 0x12, false, 8, "KeyE"}, {"R", 0x13, false, 21, "KeyR"}, {"T", 0x14, false, 23, "KeyT"},
    {"Y", 0x15, false, 28, "KeyY"}, {"U", 0x16, false, 24, "KeyU"}, {"I", 0x17, false, 12, "KeyI"},
    {"O", 0x18, false, 18, "KeyO"}, {"P", 0x19, false, 19, "KeyP"}, {"LBracket", 0x1A, false, 47, "BracketLeft"},
    {"RBracket", 0x1B, false, 48, "BracketRight"}, {"Enter", 0x1C, false, 40, "Enter"},
    {"Ctrl", 0x1D, false, 224, "ControlLeft"}, {"LCtrl", 0x1D, false, 0, nullptr}, {"A", 0x1E, false, 4, "KeyA"},
    {"S", 0x1F, false, 22, "KeyS"}, {"D", 0x20, false, 7, "KeyD"}, {"F", 0x21, false, 9, "KeyF"},
    {"G", 0x22, false, 10, "KeyG"}, {"H", 0x23, false, 11, "KeyH"}, {"J", 0x24, false, 13, "KeyJ"},
    {"K", 0x25, false, 14, "KeyK"}, {"L", 0x26, false, 15, "KeyL"}, {"Semicolon", 0x27, false, 51, "Semicolon"},
    {"Quote", 0x28, false, 52, "Quote"}, {"Backquote", 0x29, false, 53, "Backquote"},
    {"LShift", 0x2A, false, 225, "ShiftLeft"}, {"Backslash", 0x2B, false, 49, "Backslash"},
    {"Z", 0x2C, false, 29, "KeyZ"}, {"X", 0x2D, false, 27, "KeyX"}, {"C", 0x2E, false, 6, "KeyC"},
    {"V", 0x2F, false, 25, "KeyV"}, {"B", 0x30, false, 5, "KeyB"}, {"N", 0x31, false, 17, "KeyN"},
    {"M", 0x32, false, 16, "KeyM"}, {"Comma", 0x33, false, 54, "Comma"}, {"Period", 0x34, false, 55, "Period"},
    {"Slash", 0x35, false, 56, "Slash"}, {"RShift", 0x36, false, 229, "ShiftRight"},
    {"KpStar", 0x37, false, 85, "NumpadMultiply"}, {"Alt", 0x38, false, 226, "AltLeft"},
    {"LAlt", 0x38, false, 0, nullptr}, {"Space", 0x39, false, 44, "Space"}, {"CapsLock", 0x3A, false, 57, "CapsLock"},
    {"F1", 0x3B, false, 58, "F1"}, {"F2", 0x3C, false, 59, "F2"}, {"F3", 0x3D, false, 60, "F3"},
    {"F4", 0x3E, false, 61, "F4"}, {"F5", 0x3F, false, 62, "F5"}, {"F6", 0x40, false, 63, "F6"},
    {"F7", 0x41, false, 64, "F7"}, {"F8", 0x42, false, 65, "F8"}, {"F9", 0x43, false, 66, "F9"},
    {"F10", 0x44, false, 67, "F10"}, {"NumLock", 0x45, false, 83, "NumLock"},
    {"ScrollLock", 0x46, false, 71, "ScrollLock"}, {"Kp7", 0x47, false, 95, "Numpad7"},
    {"KpHome", 0x47, false, 0, nullptr}, {"Kp8", 0x48, false, 96, "Numpad8"}, {"KpUp", 0x48, false, 0, nullptr},
    {"Kp9", 0x49, false, 97, "Numpad9"}, {"KpPgUp", 0x49, false, 0, nullptr},
    {"KpMinus", 0x4A, false, 86, "NumpadSubtract"}, {"Kp4", 0x4B, false, 92, "Numpad4"},
    {"KpLeft", 0x4B, false, 0, nullptr}, {"Kp5", 0x4C, false, 93, "Numpad5"}, {"Kp6", 0x4D, false, 94, "Numpad6"},
    {"KpRight", 0x4D, false, 0, nullptr}, {"KpPlus", 0x4E, false, 87, "NumpadAdd"},
    {"Kp1", 0x4F, false, 89, "Numpad1"}, {"KpEnd", 0x4F, false, 0, nullptr}, {"Kp2", 0x50, false, 90, "Numpad2"},
    {"KpDown", 0x50, false, 0, nullptr}, {"Kp3", 0x51, false, 91, "Numpad3"}, {"KpPgDn", 0x51, false, 0, nullptr},
    {"Kp0", 0x52, false, 98, "Numpad0"}, {"KpIns", 0x52, false, 0, nullptr},
    {"KpDot", 0x53, false, 99, "NumpadDecimal"}, {"KpDel", 0x53, false, 0, nullptr}, {"F11", 0x57, false, 68, "F11"},
    {"F12", 0x58, false, 69, "F12"},
    // The grey keys, behind the 0xE0 prefix.
    {"KpEnter", 0x1C, true, 88, "NumpadEnter"}, {"RCtrl", 0x1D, true, 228, "ControlRight"},
    {"KpSlash", 0x35, true, 84, "NumpadDivide"}, {"RAlt", 0x38, true, 230, "AltRight"},
    {"Home", 0x47, true, 74, "Home"}, {"Up", 0x48, true, 82, "ArrowUp"}, {"PgUp", 0x49, true, 75, "PageUp"},
    {"Left", 0x4B, true, 80, "ArrowLeft"}, {"Right", 0x4D, true, 79, "ArrowRight"}, {"End", 0x4F, true, 77, "End"},
    {"Down", 0x50, true, 81, "ArrowDown"}, {"PgDn", 0x51, true, 78, "PageDown"}, {"Ins", 0x52, true, 73, "Insert"},
    {"Del", 0x53, true, 76, "Delete"},
};
// clang-format on

bool SameName(std::string_view a, std::string_view b) {
    // Has to come first: the loop below is bounded by a's length alone and would read past the end
    // of a shorter b. It also stops a prefix from matching, so "F1" is not taken for "F11".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        // The casts matter where char is signed: a byte from 0x80 up would reach std::tolower as a
        // negative int, which is undefined for anything but EOF. A name with non-ASCII bytes can
        // thus be compared like any other.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

// The span views the static table itself, aliases included, so it stays valid for the whole run
// and a physical key with two names shows up twice.
std::span<const Key> Keys() { return kKeys; }

// Returns a copy of the row, but its name and webCode still point at string literals, so the copy
// can be kept for any length of time. An alias gives its own row: "LCtrl" comes back with code
// 0x1D and usage 0, not as the "Ctrl" row. An empty or unknown name gives nullopt.
std::optional<Key> FindKey(std::string_view name) {
    for (const Key& key : kKeys) {
        if (SameName(key.name, name)) return key;
    }
    return std::nullopt;
}

std::optional<Key> FindKeyByUsage(uint16_t usage) {
    // 0 marks alias rows rather than a key. Without this test, usage 0 would match the first alias
    // in the table, LCtrl, and a key the host cannot identify would act as Ctrl.
    if (usage == 0) return std::nullopt;
    for (const Key& key : kKeys) {
        if (key.usage == usage) return key;
    }
    return std::nullopt;
}

// Takes make codes only. A break code such as 0x9D (0x1D | 0x80) matches no row, so the caller has
// to strip the top bit first.
std::optional<Key> FindKeyByCode(uint8_t code, bool grey) {
    for (const Key& key : kKeys) {
        // The code alone does not name a key: 0x1C is Enter when plain and KpEnter when grey, and
        // 0x47 is Kp7 or Home.
        if (key.code == code && key.grey == grey) return key;
    }
    return std::nullopt;
}

}  // namespace host
