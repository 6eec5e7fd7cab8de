#include "bios.h"

#include <cstring>

#include "machine.h"

namespace pc {

namespace {

// The BIOS's IRQ 0 handler: one tick, INT 1Ch (the program's to take),
// then EOI.
void BiosTimerInterrupt() {
    machine.bios().timerTick();
    PINTHANDLER user = machine.vector(0x1C);
    if (user) user();
    outportb(0x20, 0x20);
}

// INT 1Ch as the BIOS leaves it: nothing to do.
void BiosUserTick() {}

}  // namespace

void Bios::reset(const Config& config) {
    std::memset(machine_.memory() + kDataArea, 0, 0x100);
    static constexpr uint16_t kComPorts[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int port = 0; port < 4; port++) setComAddress(port, config.comPresent[port] ? kComPorts[port] : 0);
    videoModeSet(0x03);
    machine_.setVector(0x08, BiosTimerInterrupt);
    machine_.setVector(0x1C, BiosUserTick);
}

void Bios::timerTick() {
    uint32_t ticks = dword(kTickCount) + 1;
    if (ticks >= kTicksPerDay) {
        ticks = 0;
        setByte(kMidnight, 1);
    }
    setDword(kTickCount, ticks);
}

void Bios::service1Ah(CPUREGS& regs) {
    uint8_t function = HIBYTE(regs.ax);
    if (function == 0x00) {
        uint32_t ticks = dword(kTickCount);
        regs.cx = static_cast<WORD>(ticks >> 16);
        regs.dx = static_cast<WORD>(ticks & 0xFFFF);
        regs.ax = (regs.ax & 0xFF00) | byte(kMidnight);
        setByte(kMidnight, 0);  // read once
    } else if (function == 0x01) {
        setDword(kTickCount, uint32_t(regs.cx) << 16 | regs.dx);
        setByte(kMidnight, 0);
    }
}

void Bios::service15h(CPUREGS& regs) {
    if (HIBYTE(regs.ax) != 0x86) return;
    uint64_t microseconds = uint64_t(regs.cx) << 16 | regs.dx;
    machine_.advanceTo(machine_.now() + microseconds * 1000);
    regs.ax &= 0x00FF;  // AH 0: done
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
