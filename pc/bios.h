// The BIOS data area at 0040:0000 and the parts of the BIOS that keep it.
#pragma once

#include <cstdint>

#include "board.h"
#include "device.h"

namespace pc {

class Bios : public Device {
public:
    static constexpr uint32_t kDataArea = 0x400;

    explicit Bios(const Board& board) : memory_(board.memory) {}
    // The data area as POST leaves it; ports the configuration leaves out
    // are not listed.
    void reset(const Config& config) override;

    // The serial port list: COM1-COM4's base port for `com` 0-3; 0 = absent.
    void setComAddress(int com, uint16_t address);
    uint16_t comAddress(int com) const;

    // What INT 10h function 00h records: mode byte, columns, cursor home.
    void recordModeSet(uint8_t mode);
    uint8_t videoMode() const;

    uint16_t word(uint32_t offset) const;
    void setWord(uint32_t offset, uint16_t value);
    uint8_t byte(uint32_t offset) const;
    void setByte(uint32_t offset, uint8_t value);

private:
    char* memory_;
};

}  // namespace pc
