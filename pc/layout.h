// The PC's fixed facts: the serial ports, the BIOS data area's fields and
// the video modes, as every part of the emulated PC and its front-ends
// see them.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

// COM1-COM4: the UART's base port and its IRQ line. COM1 and COM3 share
// IRQ 4, COM2 and COM4 IRQ 3.
struct ComPort {
    uint16_t base;
    int irq;
};
constexpr std::array<ComPort, 4> kComPorts = {{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}}};

// The master PIC's IRQ 0-7 come on interrupt vectors 08h-0Fh.
constexpr uint8_t kIrqVectors = 0x08;

// The video modes of INT 10h function 00h that the VGA sets.
constexpr uint8_t kTextMode = 0x03;      // 80x25 text, 16 colours
constexpr uint8_t kGraphicsMode = 0x13;  // 320x200, 256 colours

// The BIOS data area at 0040:0000: offsets of its fields.
namespace bda {
constexpr uint32_t kComAddresses = 0x00;  // COM1-COM4 base ports, one word each; 0 = absent
constexpr uint32_t kShiftFlags = 0x17;    // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt
constexpr uint32_t kShiftFlags2 = 0x18;   // bit 0 left Ctrl, 1 left Alt
// The key buffer: a ring of key words, with head and tail pointers and
// the ring's bounds (offsets in segment 0040h).
constexpr uint32_t kHead = 0x1A;
constexpr uint32_t kTail = 0x1C;
constexpr uint32_t kBufferStart = 0x1E;
constexpr uint32_t kBufferEnd = 0x3E;
constexpr uint32_t kVideoMode = 0x49;
constexpr uint32_t kColumns = 0x4A;  // word: text columns of the mode
constexpr uint32_t kCursors = 0x50;  // 8 words, one per page: column low, row high
constexpr uint32_t kActivePage = 0x62;
constexpr uint32_t kBufferStartPtr = 0x80;
constexpr uint32_t kBufferEndPtr = 0x82;
constexpr uint32_t kKeyboardStatus = 0x96;  // bit 1 last byte was E0, 2 right Ctrl, 3 right Alt, 4 enhanced
}  // namespace bda

}  // namespace pc
