/*
 * Emulates the parts of a VGA that programs here rely on: mode setting with its palette and
 * cleared memory, the DAC ports, and the retrace flag at port 3DAh. A timer drives
 * retraceBegins(), which counts each retrace, arms the next and tells the display; readStatus()
 * judges from that count and the clock whether to show the flag. The reset arms the first retrace
 * and then sets text mode through the same setMode() a program's request uses.
 */
#include "vga.h"

#include <cstring>

#include "layout.h"

namespace pc {

namespace {

// The 16 text colours, 6-bit RGB.
constexpr uint8_t kTextColours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

// Grey levels for DAC entries 16 to 31, dark to light.
constexpr uint8_t kGreys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};

// The hue wheel of the default 256-colour palette: 24 steps from blue over
// magenta, red, yellow, green and cyan back to blue, as levels 0..4 of R, G, B.
constexpr uint8_t kHues[24][3] = {
    {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
    {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
    {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4},
};

// Nine blocks of 24 hues: three intensities, each at three saturations.
// Each block is given by its five component levels.
constexpr uint8_t kHueLevels[9][5] = {
    {0, 16, 31, 47, 63},  {31, 39, 45, 54, 63}, {45, 49, 54, 58, 63}, {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28},
    {20, 22, 24, 26, 28}, {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
};

}  // namespace

Vga::Vga(const Board& board, Bios& bios, FrontEnd& display)
    : clock_(board.clock),
      scheduler_(board.scheduler),
      polls_(board.polls),
      memory_(board.memory),
      bios_(bios),
      display_(display),
      retrace_([this](uint64_t when) { retraceBegins(when); }) {}

void Vga::reset(const Config& config) {
    pulse_ = config.virtualTime ? kRetracePulseNs : kLiveRetracePulseNs;
    mode_ = kTextMode;
    writeIndex_ = writePart_ = readIndex_ = readPart_ = dacState_ = 0;
    seen_ = 0;
    retraces_ = 0;
    beginningRetrace_ = false;
    statusRead_ = false;
    scheduler_.arm(retrace_, retraceStart(1));
    setMode(kTextMode);
    textModeGeneration_ = 0;  // the power-on mode is not the program's
}

// Components keep their low 6 bits, so 64 becomes 0 rather than full brightness. The index is not
// checked and must be 0 to 255.
void Vga::setDac(int index, uint8_t red, uint8_t green, uint8_t blue) {
    dac_[index * 3] = red & 0x3F;
    dac_[index * 3 + 1] = green & 0x3F;
    dac_[index * 3 + 2] = blue & 0x3F;
}

void Vga::setMode(uint8_t mode) {
    char* memory = memory_;
    if (mode == kGraphicsMode) {
        std::memset(memory + kFrameBuffer, 0, 0x10000);
        // The tables fill entries 0 to 247 (16 + 16 + 9 * 24); this leaves the last eight black.
        dac_.fill(0);
        for (int i = 0; i < 16; i++) setDac(i, kTextColours[i][0], kTextColours[i][1], kTextColours[i][2]);
        for (int i = 0; i < 16; i++) setDac(16 + i, kGreys[i], kGreys[i], kGreys[i]);
        for (int block = 0; block < 9; block++) {
            for (int hue = 0; hue < 24; hue++) {
                const uint8_t* levels = kHueLevels[block];
                // A hue gives a level number per component, and the block turns it into a 6-bit
                // value. Block 1, hue 8 is entry 32 + 24 + 8 = 64: levels 4, 0, 0 become 63, 31,
                // 31, a pale red.
                setDac(32 + block * 24 + hue, levels[kHues[hue][0]], levels[kHues[hue][1]], levels[kHues[hue][2]]);
            }
        }
    } else if (mode == kTextMode) {
        // Blanks all 32 KB of text memory, not just the visible page, with grey on black spaces.
        for (uint32_t cell = 0; cell < 0x4000; cell++) {
            memory[kTextMemory + cell * 2] = ' ';
            memory[kTextMemory + cell * 2 + 1] = 0x07;
        }
        dac_.fill(0);
        for (int i = 0; i < 16; i++) setDac(i, kTextColours[i][0], kTextColours[i][1], kTextColours[i][2]);
        // The set made by a reset is counted too, so after one reset the program's first set gives
        // generation 2. Compare generations for a difference, not for a particular number.
        textModeGeneration_ = ++textModeSets_;
    } else {
        // An unsupported mode returns before the BIOS or the display hears of it, leaving the old
        // mode fully in place.
        return;
    }
    mode_ = mode;
    bios_.recordModeSet(mode);
    display_.modeSet(mode);
}

// Front-ends see each retrace as it begins: the frame buffer then holds the
// picture scanned out after the retrace before.
void Vga::retraceBegins(uint64_t when) {
    (void)when;
    retraces_++;
    statusRead_ = false;
    // Each start is computed from the retrace number, so rounding does not build up: retrace 70
    // falls at exactly 1 s, where adding 14285714 ns each time would be 20 ns early.
    scheduler_.arm(retrace_, retraceStart(retraces_ + 1));
    // The count and the next timer are already set, so a display that queries this object during
    // the call sees the new retrace. The flag covers just that call.
    beginningRetrace_ = true;
    display_.retrace(retraces_);
    beginningRetrace_ = false;
}

uint8_t Vga::readStatus() {
    uint64_t now = clock_.now();
    uint64_t k = retraces_;
    // Each retrace is reported by one read at most, and only within pulse_ of its start. With a 1
    // ms pulse, retrace 1 begins at 14285714 ns: a read at 14300000 gets 09h, the next gets 00h,
    // and a first read at 15285714 or later gets 00h. A loop waiting for the bit to rise and then
    // fall thus ends promptly.
    if (k >= 1 && k > seen_ && now - retraceStart(k) < pulse_) {
        seen_ = k;
        return 0x09;
    }
    return 0x00;
}

uint8_t Vga::read(uint16_t port) {
    switch (port) {
    case 0x3DA: {
        statusRead_ = true;
        uint8_t status = readStatus();
        polls_.polled(port, status);
        return status;
    }
    case 0x3C7: return dacState_;
    case 0x3C8: return writeIndex_;
    case 0x3C9: {
        // Reads have their own index and component, so they do not disturb a palette write in
        // progress. The 8-bit index wraps from 255 to 0, which keeps the offset within the 768
        // bytes.
        uint8_t value = dac_[readIndex_ * 3 + readPart_];
        if (++readPart_ == 3) {
            readPart_ = 0;
            readIndex_++;
        }
        return value;
    }
    default: return 0xFF;
    }
}

void Vga::write(uint16_t port, uint8_t value) {
    switch (port) {
    case 0x3C7:
        readIndex_ = value;
        readPart_ = 0;
        dacState_ = 0;
        break;
    case 0x3C8:
        writeIndex_ = value;
        writePart_ = 0;
        dacState_ = 3;
        break;
    case 0x3C9:
        // Stored component by component, so an entry holds a mix of old and new colour until its
        // third write. After blue the index moves on, and a whole palette can be sent after
        // setting the index once.
        dac_[writeIndex_ * 3 + writePart_] = value & 0x3F;
        if (++writePart_ == 3) {
            writePart_ = 0;
            writeIndex_++;
        }
        break;
    default: break;
    }
}

}  // namespace pc
