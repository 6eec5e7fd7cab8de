/*
 * Keeps the BIOS data area as bytes in real memory, so a program reading that memory directly sees
 * the same state as one calling the services. A reset rebuilds the area and installs handlers on
 * vectors 8 and 1Ch; the vector 8 handler then advances the tick count that service1Ah reads or
 * sets. Wider values pass through the byte accessors, low byte first.
 */
#include "bios.h"

#include <cstring>

#include "layout.h"
#include "machine.h"

namespace pc {

namespace {

// The BIOS's IRQ 0 handler: one tick, INT 1Ch (the program's to take),
// then EOI.
void BiosTimerInterrupt() {
    machine.bios().timerTick();
    // Looked up on every tick, so a routine the program installs later is the one called; a null
    // vector is skipped.
    PINTHANDLER user = machine.vector(0x1C);
    if (user) user();
    outportb(0x20, 0x20);
}

// INT 1Ch as the BIOS leaves it: nothing to do.
void BiosUserTick() {}

}  // namespace

void Bios::reset(const Config& config) {
    std::memset(memory_ + kDataArea, 0, 0x100);
    for (int com = 0; com < 4; com++) setComAddress(com, config.comPresent[com] ? kComPorts[com].base : 0);
    recordModeSet(kTextMode);
    vectors_[0x08] = BiosTimerInterrupt;
    vectors_[0x1C] = BiosUserTick;
}

void Bios::timerTick() {
    uint32_t ticks = dword(kTickCount) + 1;
    // A count of 1,573,039 plus one reaches the limit: 0 is stored and the flag set.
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
        // AL takes the flag and AH is kept; a count of 0x1800AF returns CX 0x18 and DX 0x00AF.
        regs.ax = (regs.ax & 0xFF00) | byte(kMidnight);
        setByte(kMidnight, 0);  // read once
    } else if (function == 0x01) {
        setDword(kTickCount, uint32_t(regs.cx) << 16 | regs.dx);
        setByte(kMidnight, 0);
    }
}

// Without the cast a signed char 0xF8 would widen to 0xFFF8, and word() could not rebuild 0x3F8
// from F8 and 03.
uint8_t Bios::byte(uint32_t offset) const { return static_cast<uint8_t>(memory_[kDataArea + offset]); }

void Bios::setByte(uint32_t offset, uint8_t value) { memory_[kDataArea + offset] = static_cast<char>(value); }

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
