// The keyboard controller (data port 60h, status port 64h, IRQ 1) and the
// BIOS keyboard: its INT 9 handler and key buffer, and the INT 16h service.
#pragma once

#include <cstdint>
#include <deque>

#include "bios.h"
#include "board.h"
#include "device.h"
#include "platform.h"
#include "scheduler.h"

namespace pc {

class Keyboard : public Device {
public:
    // Time between two bytes from the keyboard while more are queued.
    static constexpr uint64_t kByteGapNs = 1000000;

    static constexpr int kIrq = 1;
    static constexpr PortRange kPorts[] = {{0x60, 0x60}, {0x64, 0x64}};

    // The BIOS keyboard keeps its key buffer and shift state in `bios`.
    Keyboard(const Board& board, Bios& bios);
    std::span<const PortRange> ports() const override { return kPorts; }
    // Empty controller and key buffer, the BIOS handler on vector 9.
    void reset(const Config& config) override;

    // The keyboard sends one byte of scan code set 1: a make or break code,
    // or the 0xE0 prefix of a grey key.
    void scanCode(uint8_t code);
    // A character typed with no key of its own (an input method, a
    // terminal's Russian letters): its key word goes into the BIOS key
    // buffer as a national keyboard driver puts it there, after the BIOS
    // has taken the bytes the keyboard is still to send, so that the keys
    // stay in the order typed. A full buffer loses it, as it loses a key.
    void typeWord(uint16_t word);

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
    // What the host's own layout typed with the next press of `scan`: the
    // BIOS stores `word` for it in place of the US layout's, as a national
    // keyboard driver would. A word the BIOS never takes (a program's own
    // handler had the key) is forgotten after kLayoutWordNs.
    void layoutWord(uint8_t scan, uint16_t word);
    static constexpr uint64_t kLayoutWordNs = 500'000'000;

private:
    uint16_t takeLayoutWord(uint8_t scan);
    void deliverNext();
    uint16_t translate(uint8_t scan, bool grey) const;
    uint16_t peekWord() const;
    uint16_t takeWord();

    Clock& clock_;
    Scheduler& scheduler_;
    PollSink& polls_;
    VectorTable& vectors_;
    Bios& bios_;
    IrqLine irq_;
    std::deque<uint8_t> queue_;                    // bytes the keyboard has sent, not yet in the output buffer
    uint64_t bytesSent_ = 0, bytesDelivered_ = 0;  // through scanCode, into the output buffer
    struct TypedWord {
        uint16_t word;
        uint64_t after;  // stored once this many bytes have been delivered and read
    };
    std::deque<TypedWord> typedWords_;
    uint8_t output_ = 0;
    bool full_ = false;
    Timer delivery_;  // the next queued byte reaches the output buffer
    struct LayoutWord {
        uint8_t scan;
        uint16_t word;
        uint64_t until;
    };
    std::deque<LayoutWord> layoutWords_;
};

}  // namespace pc
