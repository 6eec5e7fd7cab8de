#include "bios.h"

#include <cstring>

#include "layout.h"

namespace pc {

void Bios::reset(const Config& config) {
    std::memset(memory_ + kDataArea, 0, 0x100);
    for (int com = 0; com < 4; com++) setComAddress(com, config.comPresent[com] ? kComPorts[com].base : 0);
    recordModeSet(kTextMode);
}

uint8_t Bios::byte(uint32_t offset) const {
    return static_cast<uint8_t>(memory_[kDataArea + offset]);
}

void Bios::setByte(uint32_t offset, uint8_t value) {
    memory_[kDataArea + offset] = static_cast<char>(value);
}

uint16_t Bios::word(uint32_t offset) const { return byte(offset) | (byte(offset + 1) << 8); }

void Bios::setWord(uint32_t offset, uint16_t value) {
    setByte(offset, value & 0xFF);
    setByte(offset + 1, value >> 8);
}

void Bios::setComAddress(int com, uint16_t address) { setWord(bda::kComAddresses + com * 2, address); }
uint16_t Bios::comAddress(int com) const { return word(bda::kComAddresses + com * 2); }

void Bios::recordModeSet(uint8_t mode) {
    setByte(bda::kVideoMode, mode);
    setWord(bda::kColumns, mode == kGraphicsMode ? 40 : 80);
    for (int page = 0; page < 8; page++) setWord(bda::kCursors + page * 2, 0);  // cursor home on every page
    setByte(bda::kActivePage, 0);
}

uint8_t Bios::videoMode() const { return byte(bda::kVideoMode); }

}  // namespace pc
