// Bytes a terminal sends, decoded into PC keyboard scan codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_input.h"
#include "terminal_keys.h"

namespace {

using host::KeyDecoder;
using host::TypedKey;
using Codes = std::vector<uint8_t>;

// A typed key as the keyboard sends it: the make codes of its keys, the
// break codes that let them go, or the word for the BIOS buffer.
struct Sent {
    // Both lists are in the order the keyboard sends them, and an extended key takes two entries:
    // Up is E0 48 when pressed and E0 C8 when let go.
    Codes press, release;
    // Zero stands for no character. Otherwise the high byte is a scan code, which may be 0, and
    // the low byte is the CP866 code.
    uint16_t word = 0;
};

// Keys go down in the order of `typed.keys` and come up in reverse, so a modifier listed first
// encloses the key it modifies. For "A" that gives press 2A 1E and release 9E AA: Shift down,
// letter down, letter up, Shift up.
Sent Bytes(const TypedKey& typed) {
    Sent sent{{}, {}, typed.word};
    // Room for the longest code one key yields here, an E0 prefix and its scan code. It is reused
    // for each key, so the bytes are copied out before the next call.
    uint8_t bytes[2];
    for (const host::Key& key : typed.keys) {
        int count = host::ScanBytes(key, true, bytes);
        sent.press.insert(sent.press.end(), bytes, bytes + count);
    }
    for (auto key = typed.keys.rbegin(); key != typed.keys.rend(); ++key) {
        int count = host::ScanBytes(*key, false, bytes);
        sent.release.insert(sent.release.end(), bytes, bytes + count);
    }
    return sent;
}

// Make codes, then break codes, of every key, as one list.
Codes Flatten(const std::vector<Sent>& keys) {
    // One flat byte list lets EXPECT_EQ compare whole key sequences and print them on a mismatch.
    // The markers keep the grouping visible: "a" becomes 1E 00 9E FF, so two keys pressed together
    // differ from the same two typed one after the other.
    Codes out;
    for (const Sent& key : keys) {
        out.insert(out.end(), key.press.begin(), key.press.end());
        out.push_back(0);  // separates press from release
        out.insert(out.end(), key.release.begin(), key.release.end());
        // A word such as 0x00E0, whose scan code is 0, still counts as present because the test is
        // on the whole word.
        if (key.word) {  // a character for the BIOS buffer: its word, high byte first
            out.push_back(0xFE);
            out.push_back(key.word >> 8);
            out.push_back(key.word & 0xFF);
        }
        out.push_back(0xFF);  // separates keys
    }
    return out;
}

// Decoded keys are turned into the form the expectations are written in, so both sides of a
// comparison pass through the same flattening.
Codes Flatten(const std::vector<TypedKey>& keys) {
    std::vector<Sent> sent;
    for (const TypedKey& key : keys) sent.push_back(Bytes(key));
    return Flatten(sent);
}

// Feeds all bytes at time 0, then lets every pending sequence expire.
std::vector<TypedKey> Decode(const std::string& bytes) {
    KeyDecoder decoder;
    std::vector<TypedKey> keys;
    for (char byte : bytes) decoder.feed(static_cast<uint8_t>(byte), 0, keys);
    // The bytes were fed at time 0, so this is the first moment at which a held Esc is due.
    // Without this call the lone Esc row would yield no key.
    decoder.expire(KeyDecoder::kEscTimeoutNs, keys);
    // A deadline of 0 means that nothing is waiting, so an unfinished sequence or character must
    // be gone by now as well.
    EXPECT_EQ(decoder.deadline(), 0u);
    return keys;
}

// The word stays 0: a key with scan codes carries no character for the BIOS buffer.
Sent Key(Codes press, Codes release) { return {press, release}; }
Sent Word(uint16_t word) { return {{}, {}, word}; }

TEST(KeyDecoder, Table) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Sent> keys;
    };
    // A break code is the make code with bit 7 set: 1E becomes 9E, and after an E0 prefix 48
    // becomes C8. A word joins key and character: 0x2786 is the key 27, the one that types ";" in
    // the row above, with the CP866 code 86. Rows that expect something to be dropped mostly end
    // in an ordinary letter, which shows that decoding goes on after the loss.
    const Case cases[] = {
        {"lower case letter", "a", {Key({0x1E}, {0x9E})}},
        {"upper case letter with Shift around it", "A", {Key({0x2A, 0x1E}, {0x9E, 0xAA})}},
        {"digit", "7", {Key({0x08}, {0x88})}},
        {"shifted digit", "!", {Key({0x2A, 0x02}, {0x82, 0xAA})}},
        {"punctuation", ";", {Key({0x27}, {0xA7})}},
        {"shifted punctuation", "?", {Key({0x2A, 0x35}, {0xB5, 0xAA})}},
        {"tilde", "~", {Key({0x2A, 0x29}, {0xA9, 0xAA})}},
        {"space", " ", {Key({0x39}, {0xB9})}},
        {"Enter", "\r", {Key({0x1C}, {0x9C})}},
        {"Ctrl+J", "\n", {Key({0x1D, 0x24}, {0xA4, 0x9D})}},
        {"Ctrl+C", "\x03", {Key({0x1D, 0x2E}, {0xAE, 0x9D})}},
        {"Ctrl+Z", "\x1a", {Key({0x1D, 0x2C}, {0xAC, 0x9D})}},
        {"Tab", "\t", {Key({0x0F}, {0x8F})}},
        {"Backspace", "\x7f", {Key({0x0E}, {0x8E})}},
        {"arrows",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         {Key({0xE0, 0x48}, {0xE0, 0xC8}), Key({0xE0, 0x50}, {0xE0, 0xD0}), Key({0xE0, 0x4D}, {0xE0, 0xCD}),
          Key({0xE0, 0x4B}, {0xE0, 0xCB})}},
        {"application-mode arrow", "\x1bOA", {Key({0xE0, 0x48}, {0xE0, 0xC8})}},
        {"arrow with a modifier", "\x1b[1;5C", {Key({0xE0, 0x4D}, {0xE0, 0xCD})}},
        {"Home and End",
         "\x1b[1~\x1b[4~\x1b[H\x1b[F",
         {Key({0xE0, 0x47}, {0xE0, 0xC7}), Key({0xE0, 0x4F}, {0xE0, 0xCF}), Key({0xE0, 0x47}, {0xE0, 0xC7}),
          Key({0xE0, 0x4F}, {0xE0, 0xCF})}},
        {"PgUp PgDn Ins Del",
         "\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
         {Key({0xE0, 0x49}, {0xE0, 0xC9}), Key({0xE0, 0x51}, {0xE0, 0xD1}), Key({0xE0, 0x52}, {0xE0, 0xD2}),
          Key({0xE0, 0x53}, {0xE0, 0xD3})}},
        {"F1 F4 in SS3 form", "\x1bOP\x1bOS", {Key({0x3B}, {0xBB}), Key({0x3E}, {0xBE})}},
        {"F5 F10 F11 F12",
         "\x1b[15~\x1b[21~\x1b[23~\x1b[24~",
         {Key({0x3F}, {0xBF}), Key({0x44}, {0xC4}), Key({0x57}, {0xD7}), Key({0x58}, {0xD8})}},
        {"F6 and F2 of the Linux console", "\x1b[17~\x1b[[B", {Key({0x40}, {0xC0}), Key({0x3C}, {0xBC})}},
        {"lone Esc after the timeout", "\x1b", {Key({0x01}, {0x81})}},
        {"Esc then an arrow in one read", "\x1b\x1b[A", {Key({0x01}, {0x81}), Key({0xE0, 0x48}, {0xE0, 0xC8})}},
        {"Alt+x", "\x1bx", {Key({0x38, 0x2D}, {0xAD, 0xB8})}},
        {"unknown sequence dropped", "\x1b[99~a", {Key({0x1E}, {0x9E})}},
        {"Cyrillic: its CP866 code with the Russian layout's key",
         "\xd0\x96z\xd0\xb9\xd1\x8f",
         {Word(0x2786), Key({0x2C}, {0xAC}), Word(0x10A9), Word(0x2CEF)}},
        {"er, E0 in CP866, has no scan code: with one it reads as a grey key",
         "\xd1\x80\xd0\xa0",
         {Word(0x00E0), Word(0x2390)}},
        {"capitals on the same keys", "\xd0\x81\xd0\x99\xd0\xaf", {Word(0x29F0), Word(0x1089), Word(0x2C9F)}},
        {"yo and the numero sign", "\xd1\x91\xe2\x84\x96", {Word(0x29F1), Word(0x04FC)}},
        {"other CP866 characters have no key", "\xe2\x95\x90\xc2\xb0", {Word(0x00CD), Word(0x00F8)}},
        {"characters CP866 lacks are dropped",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"
         "a",
         {Key({0x1E}, {0x9E})}},
        {"a broken character is dropped, the byte after it kept",
         "\xd0"
         "a\x96",
         {Key({0x1E}, {0x9E})}},
        {"a character cut short at the end is dropped", "\xd0", {}},
        {"Alt with a character: Esc, then the character", "\x1b\xd0\x96", {Key({0x01}, {0x81}), Word(0x2786)}},
        {"a control byte cuts a sequence short", "\x1b[1\rb", {Key({0x1C}, {0x9C}), Key({0x30}, {0xB0})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Flatten(Decode(c.bytes)), Flatten(c.keys));
    }
}

TEST(KeyDecoder, MouseReports) {
    using host::MouseReport;
    using Kind = MouseReport::Kind;
    // A report is its kind, button, column and row, the last two counted from 1. The button is -1
    // where none is given, which includes motion while one is held down.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<MouseReport> reports;
        std::vector<Sent> keys;
    };
    // In the SGR form the final letter tells a press (M) from a release (m), and 32 added to the
    // button marks motion. The X10 form sends button, column and row as single bytes raised by 32:
    // `@"!` is 64, 34, 33, so motion at column 2, row 1. Its release code 3 doesn't say which
    // button went up, hence -1.
    const Case cases[] = {
        {"SGR press, drag and release of the left button",
         "\x1b[<0;10;5M\x1b[<32;11;5M\x1b[<0;11;6m",
         {{Kind::Press, 0, 10, 5}, {Kind::Motion, -1, 11, 5}, {Kind::Release, 0, 11, 6}},
         {}},
        {"SGR middle and right",
         "\x1b[<1;1;1M\x1b[<2;300;100M\x1b[<2;300;100m",
         {{Kind::Press, 1, 1, 1}, {Kind::Press, 2, 300, 100}, {Kind::Release, 2, 300, 100}},
         {}},
        {"SGR motion with no button, with modifiers",
         "\x1b[<35;7;8M\x1b[<52;7;9M",
         {{Kind::Motion, -1, 7, 8}, {Kind::Motion, -1, 7, 9}},
         {}},
        {"the wheel is no button", "\x1b[<64;3;3M\x1b[<65;3;3Ma", {}, {Key({0x1E}, {0x9E})}},
        {"X10 press, motion and release",
         "\x1b[M !!\x1b[M@\"!\x1b[M#\"!",
         {{Kind::Press, 0, 1, 1}, {Kind::Motion, -1, 2, 1}, {Kind::Release, -1, 2, 1}},
         {}},
        {"keys around reports are kept",
         "a\x1b[<35;2;2Mb",
         {{Kind::Motion, -1, 2, 2}},
         {Key({0x1E}, {0x9E}), Key({0x30}, {0xB0})}},
        {"a report with too few numbers is dropped", "\x1b[<0;5Mc", {}, {Key({0x2E}, {0xAE})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        std::vector<TypedKey> keys;
        for (char byte : c.bytes) decoder.feed(static_cast<uint8_t>(byte), 0, keys);
        decoder.expire(KeyDecoder::kEscTimeoutNs, keys);
        std::vector<MouseReport> reports;
        // Reports are collected apart from the keys, so a row checks the order within each list
        // but not between the two.
        decoder.takeMouse(reports);
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(Flatten(keys), Flatten(c.keys));
        // Emptied first, so that whatever the second take leaves here can't be left over from the
        // first.
        reports.clear();
        decoder.takeMouse(reports);
        EXPECT_TRUE(reports.empty()) << "taken once";
    }
}

// Checks that each printable ASCII character maps to a key and that no two of them share both scan
// code and Shift state, since a program could not tell such a pair apart.
TEST(KeyDecoder, EveryPrintableCharacterHasAKey) {
    for (int byte = 0x20; byte < 0x7F; byte++) {
        TypedKey key;
        ASSERT_TRUE(host::KeyOfByte(byte, key)) << byte;
        Codes press = Bytes(key).press;
        ASSERT_FALSE(press.empty());
        // A modifier comes first in the press list, so the last byte is the character's own key.
        uint8_t scan = press.back();
        // Two bytes mean Shift and the key: "a" is 1E, "A" is 2A 1E. They share a scan code but
        // differ here, so the pair passes.
        bool shifted = press.size() == 2;
        // Starting after `byte` compares each pair once.
        for (int other = byte + 1; other < 0x7F; other++) {
            TypedKey second;
            host::KeyOfByte(other, second);
            Codes secondPress = Bytes(second).press;
            EXPECT_FALSE(secondPress.back() == scan && (secondPress.size() == 2) == shifted)
                << "'" << char(byte) << "' and '" << char(other) << "' share a key";
        }
    }
}

TEST(KeyDecoder, EscIsHeldBackUntilTheTimeoutOrTheNextByte) {
    KeyDecoder decoder;
    std::vector<TypedKey> keys;
    decoder.feed(0x1B, 1000, keys);
    EXPECT_TRUE(keys.empty());
    // The deadline is a point on the same clock as the times fed in, not a length of time.
    EXPECT_EQ(decoder.deadline(), 1000 + KeyDecoder::kEscTimeoutNs);
    decoder.expire(1000 + KeyDecoder::kEscTimeoutNs - 1, keys);
    EXPECT_TRUE(keys.empty()) << "not yet";
    // The limit itself counts as expired; one nanosecond earlier the Esc was still held.
    decoder.expire(1000 + KeyDecoder::kEscTimeoutNs, keys);
    EXPECT_EQ(Flatten(keys), Flatten(std::vector<Sent>{Key({0x01}, {0x81})}));
}

TEST(KeyDecoder, EscThenBracketAfterTheTimeoutAreSeparateKeys) {
    KeyDecoder decoder;
    std::vector<TypedKey> keys;
    // No call to expire() here: feed() itself must notice from the time of "[" that the Esc is
    // overdue and send it first. Within the timeout the same three bytes would be the Up arrow.
    uint64_t late = KeyDecoder::kEscTimeoutNs + 1;
    decoder.feed(0x1B, 0, keys);
    decoder.feed('[', late, keys);
    decoder.feed('A', late, keys);
    EXPECT_EQ(Flatten(keys),
              Flatten(std::vector<Sent>{Key({0x01}, {0x81}), Key({0x1A}, {0x9A}), Key({0x2A, 0x1E}, {0x9E, 0xAA})}));
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWithinTheTimeout) {
    KeyDecoder decoder;
    std::vector<TypedKey> keys;
    decoder.feed(0x1B, 0, keys);
    decoder.feed('[', 1000, keys);
    decoder.feed('B', 2000, keys);
    EXPECT_EQ(Flatten(keys), Flatten(std::vector<Sent>{Key({0xE0, 0x50}, {0xE0, 0xD0})}));
    // The final byte completes the sequence, so nothing is left to expire and the arrow is out
    // without waiting for the timeout.
    EXPECT_EQ(decoder.deadline(), 0u);
}

}  // namespace
