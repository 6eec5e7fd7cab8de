#include "bios.h"

#include <cstring>

#include "machine.h"

namespace pc {

void Bios::reset(const Config& config) {
    std::memset(machine_.memory() + kDataArea, 0, 0x100);
    static constexpr uint16_t kComPorts[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int port = 0; port < 4; port++) setComAddress(port, config.comPresent[port] ? kComPorts[port] : 0);
    videoModeSet(0x03);
}

uint8_t Bios::byte(uint32_t offset) const {
    return static_cast<uint8_t>(machine_.memory()[kDataArea + offset]);
}

void Bios::setByte(uint32_t offset, uint8_t value) {
    machine_.memory()[kDataArea + offset] = static_cast<char>(value);
}

uint16_t Bios::word(uint32_t offset) const { return byte(offset) | (byte(offset + 1) << 8); }

void Bios::setWord(uint32_t offset, uint16_t value) {
    setByte(offset, value & 0xFF);
    setByte(offset + 1, value >> 8);
}

void Bios::setComAddress(int port, uint16_t address) { setWord(port * 2, address); }
uint16_t Bios::comAddress(int port) const { return word(port * 2); }

void Bios::videoModeSet(uint8_t mode) {
    setByte(0x49, mode);
    setWord(0x4A, mode == 0x13 ? 40 : 80);
    for (int page = 0; page < 8; page++) setWord(0x50 + page * 2, 0);  // cursor home on every page
    setByte(0x62, 0);                                                    // active page
}

uint8_t Bios::videoMode() const { return byte(0x49); }

}  // namespace pc
