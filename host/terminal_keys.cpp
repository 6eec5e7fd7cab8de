/*
 * Turns the byte stream of a terminal into PC key presses and mouse reports with a small state
 * machine. Each byte goes through feed, which first lets an overdue sequence expire and then acts
 * on the current state; plain bytes are looked up at once, while escape sequences and UTF-8
 * characters gather in members until their last byte. Finished keys go straight into the caller's
 * vector, but mouse reports wait inside the decoder until takeMouse collects them. A lone Esc can
 * be told from the start of a sequence only by time, so the caller has to call expire once
 * deadline has passed, even when no byte arrives.
 */
#include "terminal_keys.h"

#include "cp866.h"
#include "machine_input.h"

namespace host {

namespace {

constexpr uint8_t kCtrl = 0x1D;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kAlt = 0x38;
// The most bytes taken after Esc [, the final byte included; the 17th ends the sequence as
// rubbish.
constexpr int kMaxSequence = 16;

// Scan code and Shift of each printable ASCII character, US layout.
struct Printable {
    uint8_t scan;
    // True when the character needs left Shift: ! and 1 share scan code 0x02 and differ only here.
    bool shift;
};

// clang-format off
constexpr Printable kPrintable[95] = {
    {0x39, false},                                                          // space
    {0x02, true},  {0x28, true},  {0x04, true},  {0x05, true},  {0x06, true},  // ! " # $ %
    {0x08, true},  {0x28, false}, {0x0A, true},  {0x0B, true},  {0x09, true},  // & ' ( ) *
    {0x0D, true},  {0x33, false}, {0x0C, false}, {0x34, false}, {0x35, false}, // + , - . /
    {0x0B, false}, {0x02, false}, {0x03, false}, {0x04, false}, {0x05, false}, // 0 1 2 3 4
    {0x06, false}, {0x07, false}, {0x08, false}, {0x09, false}, {0x0A, false}, // 5 6 7 8 9
    {0x27, true},  {0x27, false}, {0x33, true},  {0x0D, false}, {0x34, true},  // : ; < = >
    {0x35, true},  {0x03, true},                                               // ? @
    {0x1E, true},  {0x30, true},  {0x2E, true},  {0x20, true},  {0x12, true},  // A B C D E
    {0x21, true},  {0x22, true},  {0x23, true},  {0x17, true},  {0x24, true},  // F G H I J
    {0x25, true},  {0x26, true},  {0x32, true},  {0x31, true},  {0x18, true},  // K L M N O
    {0x19, true},  {0x10, true},  {0x13, true},  {0x1F, true},  {0x14, true},  // P Q R S T
    {0x16, true},  {0x2F, true},  {0x11, true},  {0x2D, true},  {0x15, true},  // U V W X Y
    {0x2C, true},                                                              // Z
    {0x1A, false}, {0x2B, false}, {0x1B, false}, {0x07, true},  {0x0C, true},  // [ \ ] ^ _
    {0x29, false},                                                             // `
    {0x1E, false}, {0x30, false}, {0x2E, false}, {0x20, false}, {0x12, false}, // a b c d e
    {0x21, false}, {0x22, false}, {0x23, false}, {0x17, false}, {0x24, false}, // f g h i j
    {0x25, false}, {0x26, false}, {0x32, false}, {0x31, false}, {0x18, false}, // k l m n o
    {0x19, false}, {0x10, false}, {0x13, false}, {0x1F, false}, {0x14, false}, // p q r s t
    {0x16, false}, {0x2F, false}, {0x11, false}, {0x2D, false}, {0x15, false}, // u v w x y
    {0x2C, false},                                                             // z
    {0x1A, true},  {0x2B, true},  {0x1B, true},  {0x29, true},                 // { | } ~
};
// clang-format on

// Every code used here names a key of the table.
Key KeyOf(uint8_t scan, bool grey = false) { return FindKeyByCode(scan, grey).value(); }

TypedKey Plain(uint8_t scan) { return {{KeyOf(scan)}}; }

// The modifier goes first, because the order in the list is the order of pressing.
TypedKey With(uint8_t modifier, uint8_t scan) { return {{KeyOf(modifier), KeyOf(scan)}}; }

// For keys that share a scan code with another key: 0x1C is Enter, and its grey twin is the keypad
// Enter.
TypedKey Grey(uint8_t scan) { return {{KeyOf(scan, true)}}; }

// The key held with Alt: Alt pressed first, let go last.
TypedKey WithAlt(const TypedKey& key) {
    TypedKey out = key;
    // Inserted at the front, so a shifted character keeps its own order behind Alt: Alt with A
    // becomes Alt, left Shift, A.
    out.keys.insert(out.keys.begin(), KeyOf(kAlt));
    return out;
}

constexpr uint8_t kEsc = 0x01;
// The numeric keypad has these codes too, so the cursor and editing keys are looked up through
// Grey.
constexpr uint8_t kUp = 0x48, kDown = 0x50, kLeft = 0x4B, kRight = 0x4D;
constexpr uint8_t kHome = 0x47, kEnd = 0x4F, kPageUp = 0x49, kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52, kDelete = 0x53;

// F1..F12.
constexpr uint8_t kFunction[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58};

// Ctrl with the letter whose code is 1..26.
// clang-format off
constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// clang-format on

}  // namespace

bool KeyOfByte(uint8_t byte, TypedKey& key) {
    // 0x20 to 0x7E give indexes 0 to 94, just the 95 entries of the table. A is 0x41, index 33,
    // which holds {0x1E, true}: left Shift and the A key.
    if (byte >= 0x20 && byte < 0x7F) {
        Printable p = kPrintable[byte - 0x20];
        key = p.shift ? With(kLeftShift, p.scan) : Plain(p.scan);
        return true;
    }
    switch (byte) {
    case 0x0D: key = Plain(0x1C); return true;  // Enter
    case 0x09: key = Plain(0x0F); return true;  // Tab
    case 0x7F: key = Plain(0x0E); return true;  // Backspace
    case 0x1B: key = Plain(kEsc); return true;
    case 0x00: key = With(kCtrl, 0x03); return true;  // Ctrl+2
    case 0x1C: key = With(kCtrl, 0x2B); return true;  // Ctrl+Backslash
    case 0x1D: key = With(kCtrl, 0x1B); return true;  // Ctrl+]
    case 0x1E: key = With(kCtrl, 0x07); return true;  // Ctrl+6
    case 0x1F: key = With(kCtrl, 0x0C); return true;  // Ctrl+minus
    default: break;
    }
    if (byte >= 1 && byte <= 26) {  // Ctrl+letter, Ctrl+J (10) among them
        key = With(kCtrl, kLetters[byte - 1]);
        return true;
    }
    return false;  // bytes of UTF-8 characters: no key gives them
}

void KeyDecoder::feed(uint8_t byte, uint64_t now, std::vector<TypedKey>& keys) {
    // Done before the byte is looked at, so a late byte is not joined to an old sequence: Esc at 0
    // ms and [ at 60 ms are two separate keys.
    expire(now, keys);
    switch (state_) {
    case State::Ground:
        if (byte == 0x1B) {
            state_ = State::Escape;
            // The deadline runs from here; later bytes of the same sequence do not move it.
            started_ = now;
        } else if (byte >= 0xC2 && byte <= 0xF4) {
            state_ = State::Utf8;
            started_ = now;
            utf8Left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
            // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 bytes to
            // follow. For D0 96, D0 leaves 0x10, and the next byte makes it 0x10 << 6 | 0x16 =
            // 0x416.
            point_ = byte & (0x3F >> utf8Left_);
        } else {
            ground(byte, keys);
        }
        return;
    case State::Utf8:
        if ((byte & 0xC0) != 0x80) {  // not a continuation: the character is dropped, the byte kept
            state_ = State::Ground;
            // The state is Ground by now, so this nested call cannot recurse again, and an Esc
            // that cuts a character short still starts its own sequence.
            feed(byte, now, keys);
            return;
        }
        point_ = point_ << 6 | (byte & 0x3F);
        if (--utf8Left_ == 0) {
            state_ = State::Ground;
            character(point_, keys);
        }
        return;
    case State::X10Mouse:
        x10_[length_++] = byte;
        if (length_ == 3) {
            state_ = State::Ground;
            // Each of the three bytes is sent with 32 added: 32, 33, 33 is the left button pressed
            // in column 1, row 1.
            int code = x10_[0] - 32;
            MouseReport report;
            report.column = x10_[1] - 32;
            report.row = x10_[2] - 32;
            // Tested first, since the low bits of a wheel code would otherwise pass for a button
            // press.
            if (code & 64) return;  // the wheel
            if (code & 32) {
                report.kind = MouseReport::Kind::Motion;
                report.button = -1;
            } else if ((code & 3) == 3) {
                report.kind = MouseReport::Kind::Release;
            } else {
                report.kind = MouseReport::Kind::Press;
                report.button = code & 3;
            }
            mouse_.push_back(report);
        }
        return;
    case State::Escape:
        if (byte == 0x1B) {  // Esc Esc: the first was the key; the second may start a sequence
            keys.push_back(Plain(kEsc));
            // The state stays Escape and the wait starts afresh for the second Esc.
            started_ = now;
            return;
        }
        escaped(byte, keys);
        return;
    case State::CsiBracket:
        state_ = State::Ground;
        // Esc [ [ A to E are F1 to F5 on the Linux console; other bytes here are dropped.
        if (byte >= 'A' && byte <= 'E') keys.push_back(Plain(kFunction[byte - 'A']));
        return;
    case State::Ss3:
        state_ = State::Ground;
        ss3Final(byte, keys);
        return;
    case State::Csi:
        if (++length_ > kMaxSequence || byte < 0x20 || byte == 0x7F) {
            // Not a sequence a terminal sends: drop it, keep the byte.
            state_ = State::Ground;
            feed(byte, now, keys);
            return;
        }
        if (byte >= '0' && byte <= '9') {
            if (paramCount_ == 0) paramCount_ = 1;
            int& p = params_[paramCount_ - 1];
            // Digits stop counting once the value reaches 10000, so a long run of them cannot
            // overflow the int.
            if (p < 10000) p = p * 10 + (byte - '0');
        } else if (byte == ';') {
            if (paramCount_ == 0) paramCount_ = 1;
            // Numbers past the fourth get no slot of their own. An empty one counts as 0: ;5 gives
            // 0 and 5.
            if (paramCount_ < 4) params_[paramCount_++] = 0;
        } else if (byte == '[' && length_ == 1) {
            state_ = State::CsiBracket;
        } else if (byte == '<' && length_ == 1) {
            sgrMouse_ = true;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            // Set before the call, because csiFinal may move on to X10Mouse and that choice must
            // stand.
            state_ = State::Ground;
            csiFinal(byte, keys);
        }
        return;
    }
}

void KeyDecoder::escaped(uint8_t byte, std::vector<TypedKey>& keys) {
    if (byte == '[') {
        state_ = State::Csi;
        // Whatever the last sequence left behind is cleared here, as csiFinal judges by the count
        // and the SGR flag.
        paramCount_ = 0;
        length_ = 0;
        sgrMouse_ = false;
        for (int& p : params_) p = 0;
        return;
    }
    if (byte == 'O') {
        state_ = State::Ss3;
        return;
    }
    state_ = State::Ground;
    TypedKey key;
    // Fails only for bytes from 0x80 up. Control codes pass too, so Esc followed by 0x0D is
    // Alt+Enter.
    if (KeyOfByte(byte, key)) {
        keys.push_back(WithAlt(key));
    } else {
        keys.push_back(Plain(kEsc));
        // Passing started_ keeps the deadline of the Esc for the rest of the character.
        if (byte >= 0x80) feed(byte, started_, keys);  // a character typed with Alt: Esc, then the character
    }
}

void KeyDecoder::character(uint32_t point, std::vector<TypedKey>& keys) {
    TypedKey key;
    key.word = TypedCharacterWord(point);
    // A zero word means there is nothing to store, and the character is dropped.
    if (key.word) keys.push_back(key);
}

void KeyDecoder::takeMouse(std::vector<MouseReport>& reports) {
    reports.insert(reports.end(), mouse_.begin(), mouse_.end());
    mouse_.clear();
}

void KeyDecoder::ground(uint8_t byte, std::vector<TypedKey>& keys) {
    TypedKey key;
    if (KeyOfByte(byte, key)) keys.push_back(key);
}

void KeyDecoder::csiFinal(uint8_t final, std::vector<TypedKey>& keys) {
    // Here the numbers are plain decimals without the 32 added: < 0;12;5 M is the left button
    // pressed in column 12, row 5.
    if (sgrMouse_) {
        // CSI < code ; column ; row M (press or motion) or m (release).
        if ((final != 'M' && final != 'm') || paramCount_ != 3 || (params_[0] & 64)) return;  // the wheel too
        MouseReport report;
        report.column = params_[1];
        report.row = params_[2];
        if (final == 'm') {
            report.kind = MouseReport::Kind::Release;
            report.button = params_[0] & 3;
        } else if (params_[0] & 32) {
            report.kind = MouseReport::Kind::Motion;
        } else {
            report.kind = MouseReport::Kind::Press;
            report.button = params_[0] & 3;
        }
        // Low bits of 3 mean that no button is named.
        if (report.button == 3) report.button = -1;
        mouse_.push_back(report);
        return;
    }
    if (final == 'M' && paramCount_ == 0) {  // CSI M and three bytes: an X10 mouse report
        state_ = State::X10Mouse;
        // From here length_ counts the bytes stored in x10_.
        length_ = 0;
        return;
    }
    // Parameters are not looked at for the letter finals, so 1;5A gives a plain Up.
    switch (final) {
    case 'A': keys.push_back(Grey(kUp)); return;
    case 'B': keys.push_back(Grey(kDown)); return;
    case 'C': keys.push_back(Grey(kRight)); return;
    case 'D': keys.push_back(Grey(kLeft)); return;
    case 'H': keys.push_back(Grey(kHome)); return;
    case 'F': keys.push_back(Grey(kEnd)); return;
    case 'Z': keys.push_back(With(kLeftShift, 0x0F)); return;  // Shift+Tab
    case 'P':
    case 'Q':
    case 'R':
    case 'S': keys.push_back(Plain(kFunction[final - 'P'])); return;
    case '~': break;
    default: return;
    }
    // The numbering skips 16 and 22, so the offset grows by one after each gap: 15 is F5 (index
    // 4), 17 is F6 (index 5), 23 is F11 (index 10).
    switch (paramCount_ > 0 ? params_[0] : 0) {
    case 1:
    case 7: keys.push_back(Grey(kHome)); return;
    case 2: keys.push_back(Grey(kInsert)); return;
    case 3: keys.push_back(Grey(kDelete)); return;
    case 4:
    case 8: keys.push_back(Grey(kEnd)); return;
    case 5: keys.push_back(Grey(kPageUp)); return;
    case 6: keys.push_back(Grey(kPageDown)); return;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: keys.push_back(Plain(kFunction[params_[0] - 11])); return;
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: keys.push_back(Plain(kFunction[params_[0] - 12])); return;
    case 23:
    case 24: keys.push_back(Plain(kFunction[params_[0] - 13])); return;
    default: return;
    }
}

void KeyDecoder::ss3Final(uint8_t final, std::vector<TypedKey>& keys) {
    // Terminals send these forms in application cursor and keypad modes; the keys match those of
    // the same letters after Esc [.
    switch (final) {
    case 'A': keys.push_back(Grey(kUp)); return;
    case 'B': keys.push_back(Grey(kDown)); return;
    case 'C': keys.push_back(Grey(kRight)); return;
    case 'D': keys.push_back(Grey(kLeft)); return;
    case 'H': keys.push_back(Grey(kHome)); return;
    case 'F': keys.push_back(Grey(kEnd)); return;
    case 'M': keys.push_back(Grey(0x1C)); return;  // keypad Enter
    case 'P':
    case 'Q':
    case 'R':
    case 'S': keys.push_back(Plain(kFunction[final - 'P'])); return;
    default: return;
    }
}

uint64_t KeyDecoder::deadline() const { return state_ == State::Ground ? 0 : started_ + kEscTimeoutNs; }

void KeyDecoder::expire(uint64_t now, std::vector<TypedKey>& keys) {
    // Ground is tested first because its deadline of 0 would look long past. A sequence expires at
    // the deadline itself, not just after it.
    if (state_ == State::Ground || now < deadline()) return;
    flushPending(keys);
}

// The bytes of an unfinished sequence, taken as the keys a person typed.
void KeyDecoder::flushPending(std::vector<TypedKey>& keys) {
    State state = state_;
    state_ = State::Ground;
    TypedKey key;
    switch (state) {
    case State::Escape: keys.push_back(Plain(kEsc)); return;
    case State::Csi:
        // With nothing after the [ it was typed by hand; once more bytes have come, the broken
        // sequence gives no key.
        if (length_ == 0 && KeyOfByte('[', key)) keys.push_back(WithAlt(key));  // Alt+[
        return;
    case State::Ss3:
        if (KeyOfByte('O', key)) keys.push_back(WithAlt(key));  // Alt+O
        return;
    // Half-read UTF-8 characters and X10 reports are dropped.
    default: return;
    }
}

}  // namespace host
