// The keyboard controller (data port 60h, status port 64h, IRQ 1) and the
// BIOS keyboard: its INT 9 handler and key buffer, and the INT 16h service.
#pragma once

#include <cstdint>
#include <deque>

#include "device.h"
#include "platform.h"
#include "scheduler.h"

namespace pc {

class Machine;

class Keyboard : public Device {
public:
    // Time between two bytes from the keyboard while more are queued.
    static constexpr uint64_t kByteGapNs = 1000000;

    explicit Keyboard(Machine& machine);
    // Empty controller and key buffer, the BIOS handler on vector 9.
    void reset(const Config& config) override;

    // The keyboard sends one byte of scan code set 1: a make or break code,
    // or the 0xE0 prefix of a grey key.
    void scanCode(uint8_t code);

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;
    // INT 16h functions 00h/10h (wait for a key and take it) and 01h/11h
    // (look without taking it). With no flags register in CPUREGS, 01h/11h
    // return AX 0 for an empty buffer: the BIOS never stores a 0 word.
    void service16h(CPUREGS& regs);

    // The BIOS's work on one byte from port 60h: shift state, key words.
    void biosKeyByte(uint8_t code);
    // Words in the BIOS key buffer, oldest first (for tests and front-ends).
    int bufferedKeys() const;
    // Stores a key word (character low, scan code high) at the tail of the
    // BIOS key buffer, as the INT 9 handler does: the 16-word ring at
    // 0040:001E, which holds 15. A full buffer loses the key (false).
    bool storeKeyWord(uint16_t word);

    // DOS keeps the second byte of an extended key between two reads of
    // the console (functions 07h and 0Bh); -1 when none.
    int dosPendingByte() const { return dosPending_; }
    void setDosPendingByte(int value) { dosPending_ = value; }

private:
    void deliverNext();
    uint16_t translate(uint8_t scan, bool grey) const;
    uint16_t peekWord() const;
    uint16_t takeWord();

    Machine& machine_;
    std::deque<uint8_t> queue_;  // bytes the keyboard has sent, not yet in the output buffer
    uint8_t output_ = 0;
    bool full_ = false;
    Timer delivery_;  // the next queued byte reaches the output buffer
    int dosPending_ = -1;
};

}  // namespace pc
