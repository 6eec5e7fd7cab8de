#include "keyboard.h"

#include <algorithm>

#include "layout.h"
#include "machine.h"

namespace pc {

namespace {

constexpr uint8_t kStatusOutputFull = 0x01;
constexpr uint8_t kStatusIdle = 0x14;  // system flag set, keyboard not inhibited

// The BIOS data area's keyboard fields.
using namespace bda;

// The main block: character without Shift, with Shift, with Ctrl (0: the
// BIOS stores nothing for that combination).
struct MainKey {
    char plain, shifted, ctrl;
};
// clang-format off
constexpr MainKey kMainKeys[0x3A] = {
    {0, 0, 0},          {27, 27, 27},       {'1', '!', 0},      {'2', '@', 0},      // 00-03
    {'3', '#', 0},      {'4', '$', 0},      {'5', '%', 0},      {'6', '^', 0x1E},   // 04-07
    {'7', '&', 0},      {'8', '*', 0},      {'9', '(', 0},      {'0', ')', 0},      // 08-0B
    {'-', '_', 0x1F},   {'=', '+', 0},      {8, 8, 0x7F},       {9, 0, 0},          // 0C-0F
    {'q', 'Q', 17},     {'w', 'W', 23},     {'e', 'E', 5},      {'r', 'R', 18},     // 10-13
    {'t', 'T', 20},     {'y', 'Y', 25},     {'u', 'U', 21},     {'i', 'I', 9},      // 14-17
    {'o', 'O', 15},     {'p', 'P', 16},     {'[', '{', 0x1B},   {']', '}', 0x1D},   // 18-1B
    {13, 13, 10},       {0, 0, 0},          {'a', 'A', 1},      {'s', 'S', 19},     // 1C-1F
    {'d', 'D', 4},      {'f', 'F', 6},      {'g', 'G', 7},      {'h', 'H', 8},      // 20-23
    {'j', 'J', 10},     {'k', 'K', 11},     {'l', 'L', 12},     {';', ':', 0},      // 24-27
    {'\'', '"', 0},     {'`', '~', 0},      {0, 0, 0},          {'\\', '|', 0x1C},  // 28-2B
    {'z', 'Z', 26},     {'x', 'X', 24},     {'c', 'C', 3},      {'v', 'V', 22},     // 2C-2F
    {'b', 'B', 2},      {'n', 'N', 14},     {'m', 'M', 13},     {',', '<', 0},      // 30-33
    {'.', '>', 0},      {'/', '?', 0},      {0, 0, 0},          {'*', '*', 0},      // 34-37
    {0, 0, 0},          {' ', ' ', ' '},                                            // 38-39
};
// clang-format on

// The keypad, 47h-53h: its digit (with Shift, Num Lock being off) and
// its character without Shift (0: an extended key, ASCII 0).
constexpr char kPadDigits[13] = {'7', '8', '9', '-', '4', '5', '6', '+', '1', '2', '3', '0', '.'};
constexpr char kPadPlain[13] = {0, 0, 0, '-', 0, 0, 0, '+', 0, 0, 0, 0, 0};

bool IsLetter(uint8_t scan) {
    return (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32);
}

// The BIOS's IRQ 1 handler: one byte from the controller, then EOI.
void BiosKeyboardInterrupt() {
    uint8_t code = inportb(0x60);
    machine.keyboard().biosKeyByte(code);
    outportb(0x20, 0x20);
}

}  // namespace

Keyboard::Keyboard(const Board& board, Bios& bios)
    : clock_(board.clock),
      scheduler_(board.scheduler),
      polls_(board.polls),
      vectors_(board.vectors),
      bios_(bios),
      irq_(board.irqLine(kIrq)),
      delivery_([this](uint64_t) { deliverNext(); }) {}

void Keyboard::reset(const Config&) {
    queue_.clear();
    bytesSent_ = bytesDelivered_ = 0;
    typedWords_.clear();
    layoutWords_.clear();
    output_ = 0;
    full_ = false;
    Bios& bios = bios_;
    bios.setByte(kShiftFlags, 0);
    bios.setByte(kShiftFlags2, 0);
    bios.setWord(kHead, kBufferStart);
    bios.setWord(kTail, kBufferStart);
    bios.setWord(kBufferStartPtr, kBufferStart);
    bios.setWord(kBufferEndPtr, kBufferEnd);
    bios.setByte(kKeyboardStatus, 0x10);
    irq_.set(false);
    vectors_[kIrqVectors + kIrq] = BiosKeyboardInterrupt;
}

void Keyboard::scanCode(uint8_t code) {
    queue_.push_back(code);
    bytesSent_++;
    if (!full_ && !delivery_.armed()) deliverNext();
}

void Keyboard::typeWord(uint16_t word) {
    typedWords_.push_back({word, bytesSent_});
    if (!full_ && !delivery_.armed()) deliverNext();
}

// A typed word's turn comes once the byte before it was read: it is
// stored then, and the next byte follows.
void Keyboard::deliverNext() {
    while (!full_) {
        if (!typedWords_.empty() && typedWords_.front().after <= bytesDelivered_) {
            storeKeyWord(typedWords_.front().word);
            typedWords_.pop_front();
            continue;
        }
        if (queue_.empty()) return;
        output_ = queue_.front();
        queue_.pop_front();
        bytesDelivered_++;
        full_ = true;
        irq_.set(true);
    }
}

uint8_t Keyboard::read(uint16_t port) {
    if (port == 0x64) {
        uint8_t status = kStatusIdle | (full_ ? kStatusOutputFull : 0);
        polls_.polled(port, status);
        return status;
    }
    if (full_) {
        full_ = false;
        irq_.set(false);
        bool more = !queue_.empty() || !typedWords_.empty();
        if (more && !delivery_.armed()) scheduler_.arm(delivery_, clock_.now() + kByteGapNs);
    }
    return output_;
}

// Controller and keyboard commands are not modelled: nothing needs them.
void Keyboard::write(uint16_t, uint8_t) {}

void Keyboard::biosKeyByte(uint8_t code) {
    Bios& bios = bios_;
    uint8_t status = bios.byte(kKeyboardStatus);
    if (code == 0xE0) {
        bios.setByte(kKeyboardStatus, status | 0x02);
        return;
    }
    bool grey = status & 0x02;
    bios.setByte(kKeyboardStatus, status & ~0x02);
    if (code == 0xE1) return;  // Pause's prefix; Pause itself is not handled

    uint8_t scan = code & 0x7F;
    bool press = !(code & 0x80);
    uint8_t flags = bios.byte(kShiftFlags);
    uint8_t flags2 = bios.byte(kShiftFlags2);
    status = bios.byte(kKeyboardStatus);
    auto setBit = [press](uint8_t& value, uint8_t bit) { value = press ? (value | bit) : (value & ~bit); };
    if (scan == 0x2A || scan == 0x36) {
        // A grey key's own Shift codes (E0 2A, E0 AA...) are not a Shift.
        if (!grey) setBit(flags, scan == 0x2A ? 0x02 : 0x01);
    } else if (scan == 0x1D) {
        if (grey) setBit(status, 0x04);
        else setBit(flags2, 0x01);
    } else if (scan == 0x38) {
        if (grey) setBit(status, 0x08);
        else setBit(flags2, 0x02);
    } else {
        if (press) {
            uint16_t word = grey ? 0 : takeLayoutWord(scan);
            if (!word) word = translate(scan, grey);
            if (word) storeKeyWord(word);
        }
        return;
    }
    bool ctrl = (flags2 & 0x01) || (status & 0x04);
    bool alt = (flags2 & 0x02) || (status & 0x08);
    flags = (flags & ~0x0C) | (ctrl ? 0x04 : 0) | (alt ? 0x08 : 0);
    bios.setByte(kShiftFlags, flags);
    bios.setByte(kShiftFlags2, flags2);
    bios.setByte(kKeyboardStatus, status);
}

// The key word of a make code: character in the low byte, scan code in the
// high. Grey keys are stored as an enhanced BIOS does, with 0xE0 in place
// of ASCII 0 (arrows...) or of the scan code (keypad Enter and /).
uint16_t Keyboard::translate(uint8_t scan, bool grey) const {
    uint8_t flags = bios_.byte(kShiftFlags);
    bool shift = flags & 0x03, ctrl = flags & 0x04, alt = flags & 0x08;
    auto word = [](uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); };

    if (grey) {
        if (scan == 0x1C) return word(0xE0, ctrl ? 10 : 13);
        if (scan == 0x35) return word(0xE0, '/');
        if (scan >= 0x47 && scan <= 0x53 && !kPadPlain[scan - 0x47] && scan != 0x4C) return word(scan, 0xE0);
        return 0;
    }
    bool fkey = scan >= 0x3B && scan <= 0x44;
    bool f11 = scan == 0x57 || scan == 0x58;
    if (alt) {
        if (IsLetter(scan)) return word(scan, 0);
        if (fkey) return word(0x68 + scan - 0x3B, 0);
        if (f11) return word(0x8B + scan - 0x57, 0);
        return 0;
    }
    if (ctrl) {
        if (scan < 0x3A && kMainKeys[scan].ctrl) return word(scan, kMainKeys[scan].ctrl);
        if (fkey) return word(0x5E + scan - 0x3B, 0);
        if (f11) return word(0x89 + scan - 0x57, 0);
        return 0;
    }
    if (scan < 0x3A) {
        if (scan == 0x0F && shift) return word(scan, 0);  // Shift+Tab
        char ch = shift ? kMainKeys[scan].shifted : kMainKeys[scan].plain;
        return ch ? word(scan, static_cast<uint8_t>(ch)) : 0;
    }
    if (fkey) return word(shift ? 0x54 + scan - 0x3B : scan, 0);
    if (f11) return word(shift ? 0x87 + scan - 0x57 : 0x85 + scan - 0x57, 0);
    if (scan >= 0x47 && scan <= 0x53) {
        int pad = scan - 0x47;
        if (shift) return word(scan, static_cast<uint8_t>(kPadDigits[pad]));
        if (kPadPlain[pad]) return word(scan, static_cast<uint8_t>(kPadPlain[pad]));
        return scan == 0x4C ? 0 : word(scan, 0);
    }
    return 0;  // Caps, Num and Scroll Lock, and codes with no key
}

void Keyboard::layoutWord(uint8_t scan, uint16_t word) {
    if (layoutWords_.size() == 16) layoutWords_.pop_front();
    layoutWords_.push_back({scan, word, clock_.now() + kLayoutWordNs});
}

// The oldest word waiting for `scan`. Words past their time were for
// presses the BIOS never saw, and go.
uint16_t Keyboard::takeLayoutWord(uint8_t scan) {
    uint64_t now = clock_.now();
    std::erase_if(layoutWords_, [now](const LayoutWord& entry) { return entry.until < now; });
    auto found = std::find_if(layoutWords_.begin(), layoutWords_.end(),
                              [scan](const LayoutWord& entry) { return entry.scan == scan; });
    if (found == layoutWords_.end()) return 0;
    uint16_t word = found->word;
    layoutWords_.erase(found);
    return word;
}

// One slot of the ring stays free, so that a full ring is not an empty one.
// The ring's ends are fixed, as takeWord reads it: the pointers at
// 0040:0080 and 0040:0082 are set for programs to see, not followed.
bool Keyboard::storeKeyWord(uint16_t word) {
    Bios& bios = bios_;
    uint16_t tail = bios.word(kTail);
    uint16_t next = tail + 2 == kBufferEnd ? kBufferStart : tail + 2;
    if (next == bios.word(kHead)) return false;
    bios.setWord(tail, word);
    bios.setWord(kTail, next);
    return true;
}

int Keyboard::bufferedKeys() const {
    const Bios& bios = bios_;
    int head = bios.word(kHead), tail = bios.word(kTail);
    return ((tail - head + 2 * 16) % (2 * 16)) / 2;
}

uint16_t Keyboard::peekWord() const {
    const Bios& bios = bios_;
    uint16_t head = bios.word(kHead);
    if (head == bios.word(kTail)) return 0;
    return bios.word(head);
}

uint16_t Keyboard::takeWord() {
    Bios& bios = bios_;
    uint16_t head = bios.word(kHead);
    uint16_t word = bios.word(head);
    bios.setWord(kHead, head + 2 == kBufferEnd ? kBufferStart : head + 2);
    return word;
}

void Keyboard::service16h(CPUREGS& regs) {
    uint8_t function = HIBYTE(regs.ax);
    bool enhanced = function == 0x10 || function == 0x11;
    uint16_t word;
    if (function == 0x00 || function == 0x10) {
        // The BIOS waits with interrupts enabled.
        while (!peekWord()) polls_.waitForEvent();
        word = takeWord();
    } else if (function == 0x01 || function == 0x11) {
        word = peekWord();
        if (!word) {
            regs.ax = 0;
            return;
        }
    } else {
        return;
    }
    // The original functions know no grey keys: they see the main ones.
    if (!enhanced && LOBYTE(word) == 0xE0 && HIBYTE(word) != 0) word &= 0xFF00;
    if (!enhanced && HIBYTE(word) == 0xE0) word = (LOBYTE(word) == '/' ? 0x3500 : 0x1C00) | LOBYTE(word);
    regs.ax = word;
}

}  // namespace pc
