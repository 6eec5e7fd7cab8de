// The BIOS data area at 0040:0000 and the parts of the BIOS that keep it.
#pragma once

#include <cstdint>

#include "board.h"
#include "device.h"
#include "platform.h"

namespace pc {

class Bios : public Device {
public:
    static constexpr uint32_t kDataArea = 0x400;

    explicit Bios(const Board& board) : memory_(board.memory), vectors_(board.vectors) {}
    // The data area as POST leaves it; ports the configuration leaves out
    // are not listed.
    void reset(const Config& config) override;

    // The serial port list: COM1-COM4's base port for `com` 0-3; 0 = absent.
    void setComAddress(int com, uint16_t address);
    uint16_t comAddress(int com) const;

    // What INT 10h function 00h records: mode byte, columns, cursor home.
    void recordModeSet(uint8_t mode);
    uint8_t videoMode() const;

    // The clock: ticks of IRQ 0 since midnight at 0040:006C, and the flag
    // at 0040:0070 that a day rolled over.
    static constexpr uint32_t kTickCount = 0x6C;
    static constexpr uint32_t kMidnight = 0x70;
    static constexpr uint32_t kTicksPerDay = 1'573'040;
    // The INT 8 handler's count.
    void timerTick();
    // INT 1Ah functions 00h (read the count) and 01h (set it).
    void service1Ah(CPUREGS& regs);

    uint32_t dword(uint32_t offset) const { return word(offset) | uint32_t(word(offset + 2)) << 16; }
    void setDword(uint32_t offset, uint32_t value) {
        setWord(offset, value & 0xFFFF);
        setWord(offset + 2, value >> 16);
    }
    uint16_t word(uint32_t offset) const;
    void setWord(uint32_t offset, uint16_t value);
    uint8_t byte(uint32_t offset) const;
    void setByte(uint32_t offset, uint8_t value);

private:
    char* memory_;
    VectorTable& vectors_;  // the BIOS's own handlers go on vectors 8 and 1Ch
};

}  // namespace pc
