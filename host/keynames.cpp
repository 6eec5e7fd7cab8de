#include "keynames.h"

#include <cctype>

namespace host {

namespace {

constexpr Key kKeys[] = {
    {"Esc", 0x01, false, 41},
    {"1", 0x02, false, 30}, {"2", 0x03, false, 31}, {"3", 0x04, false, 32}, {"4", 0x05, false, 33},
    {"5", 0x06, false, 34}, {"6", 0x07, false, 35}, {"7", 0x08, false, 36}, {"8", 0x09, false, 37},
    {"9", 0x0A, false, 38}, {"0", 0x0B, false, 39},
    {"Minus", 0x0C, false, 45}, {"Equals", 0x0D, false, 46},
    {"Backspace", 0x0E, false, 42}, {"Tab", 0x0F, false, 43},
    {"Q", 0x10, false, 20}, {"W", 0x11, false, 26}, {"E", 0x12, false, 8}, {"R", 0x13, false, 21},
    {"T", 0x14, false, 23}, {"Y", 0x15, false, 28}, {"U", 0x16, false, 24}, {"I", 0x17, false, 12},
    {"O", 0x18, false, 18}, {"P", 0x19, false, 19},
    {"LBracket", 0x1A, false, 47}, {"RBracket", 0x1B, false, 48},
    {"Enter", 0x1C, false, 40},
    {"Ctrl", 0x1D, false, 224}, {"LCtrl", 0x1D, false, 0},
    {"A", 0x1E, false, 4}, {"S", 0x1F, false, 22}, {"D", 0x20, false, 7}, {"F", 0x21, false, 9},
    {"G", 0x22, false, 10}, {"H", 0x23, false, 11}, {"J", 0x24, false, 13}, {"K", 0x25, false, 14},
    {"L", 0x26, false, 15},
    {"Semicolon", 0x27, false, 51}, {"Quote", 0x28, false, 52}, {"Backquote", 0x29, false, 53},
    {"LShift", 0x2A, false, 225}, {"Backslash", 0x2B, false, 49},
    {"Z", 0x2C, false, 29}, {"X", 0x2D, false, 27}, {"C", 0x2E, false, 6}, {"V", 0x2F, false, 25},
    {"B", 0x30, false, 5}, {"N", 0x31, false, 17}, {"M", 0x32, false, 16},
    {"Comma", 0x33, false, 54}, {"Period", 0x34, false, 55}, {"Slash", 0x35, false, 56},
    {"RShift", 0x36, false, 229}, {"KpStar", 0x37, false, 85},
    {"Alt", 0x38, false, 226}, {"LAlt", 0x38, false, 0},
    {"Space", 0x39, false, 44}, {"CapsLock", 0x3A, false, 57},
    {"F1", 0x3B, false, 58}, {"F2", 0x3C, false, 59}, {"F3", 0x3D, false, 60}, {"F4", 0x3E, false, 61},
    {"F5", 0x3F, false, 62}, {"F6", 0x40, false, 63}, {"F7", 0x41, false, 64}, {"F8", 0x42, false, 65},
    {"F9", 0x43, false, 66}, {"F10", 0x44, false, 67},
    {"NumLock", 0x45, false, 83}, {"ScrollLock", 0x46, false, 71},
    {"Kp7", 0x47, false, 95}, {"KpHome", 0x47, false, 0},
    {"Kp8", 0x48, false, 96}, {"KpUp", 0x48, false, 0},
    {"Kp9", 0x49, false, 97}, {"KpPgUp", 0x49, false, 0},
    {"KpMinus", 0x4A, false, 86},
    {"Kp4", 0x4B, false, 92}, {"KpLeft", 0x4B, false, 0},
    {"Kp5", 0x4C, false, 93},
    {"Kp6", 0x4D, false, 94}, {"KpRight", 0x4D, false, 0},
    {"KpPlus", 0x4E, false, 87},
    {"Kp1", 0x4F, false, 89}, {"KpEnd", 0x4F, false, 0},
    {"Kp2", 0x50, false, 90}, {"KpDown", 0x50, false, 0},
    {"Kp3", 0x51, false, 91}, {"KpPgDn", 0x51, false, 0},
    {"Kp0", 0x52, false, 98}, {"KpIns", 0x52, false, 0},
    {"KpDot", 0x53, false, 99}, {"KpDel", 0x53, false, 0},
    {"F11", 0x57, false, 68}, {"F12", 0x58, false, 69},
    // The grey keys, behind the 0xE0 prefix.
    {"KpEnter", 0x1C, true, 88}, {"RCtrl", 0x1D, true, 228}, {"KpSlash", 0x35, true, 84},
    {"RAlt", 0x38, true, 230},
    {"Home", 0x47, true, 74}, {"Up", 0x48, true, 82}, {"PgUp", 0x49, true, 75},
    {"Left", 0x4B, true, 80}, {"Right", 0x4D, true, 79},
    {"End", 0x4F, true, 77}, {"Down", 0x50, true, 81}, {"PgDn", 0x51, true, 78},
    {"Ins", 0x52, true, 73}, {"Del", 0x53, true, 76},
};

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::span<const Key> Keys() { return kKeys; }

std::optional<Key> FindKey(std::string_view name) {
    for (const Key& key : kKeys) {
        if (SameName(key.name, name)) return key;
    }
    return std::nullopt;
}

std::optional<Key> FindKeyByUsage(uint16_t usage) {
    if (usage == 0) return std::nullopt;
    for (const Key& key : kKeys) {
        if (key.usage == usage) return key;
    }
    return std::nullopt;
}

std::optional<Key> FindKeyByCode(uint8_t code, bool grey) {
    for (const Key& key : kKeys) {
        if (key.code == code && key.grey == grey) return key;
    }
    return std::nullopt;
}

}  // namespace host
