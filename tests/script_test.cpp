// The input script parser, the key names and the host settings.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "keynames.h"
#include "machine_input.h"
#include "report.h"
#include "runprogram.h"
#include "input_recorder.h"
#include "input_script.h"
#include "machine.h"
#include "settings.h"

using host::ScriptEvent;
using Kind = ScriptEvent::Kind;

namespace {

// Parses a text the test expects to be good and hands back its events. A refusal is recorded with
// ADD_FAILURE because gtest's ASSERT macros need a function that returns void; the caller then
// gets an empty list, and where it asserts the size first it stops before indexing.
std::vector<ScriptEvent> Parsed(const std::string& text) {
    std::vector<ScriptEvent> events;
    host::ScriptError error;
    if (!host::ParseScript(text, events, error)) {
        ADD_FAILURE() << "line " << error.line << ": " << error.message;
        return {};
    }
    return events;
}

}  // namespace

// One-line scripts, each of which must give exactly one event. Serial bytes and typed key words
// have tests of their own below, since one serial line can give several events and a key word need
// not name a key.
TEST(ScriptParser, ReadsEveryKindOfEvent) {
    struct Case {
        const char* line;
        uint64_t frame;
        Kind kind;
        // Buttons count 0 for left, 1 for right and 2 for middle. A field that its kind does not
        // use is 0 here and is not compared.
        int x, y, button;
        // The scan code without its release bit. It does not identify a key alone: the grey Up and
        // Kp8 both have 0x48, and `grey` is what tells them apart.
        uint8_t code;
        bool grey;
    };
    // The numbers sit at the edges of what is accepted: a motion takes the whole signed 16-bit
    // range, a position goes up to 639 and 199. The last rows are about form: key names match in
    // either case, tabs and runs of spaces separate words, a comment may follow the event, and the
    // carriage return of a CRLF file is ignored.
    const Case cases[] = {
        {"frame 10 mouse-move 12 -4", 10, Kind::MouseMove, 12, -4, 0, 0, false},
        {"frame 10 mouse-move -32768 32767", 10, Kind::MouseMove, -32768, 32767, 0, 0, false},
        {"frame 1 mouse-pos 320 100", 1, Kind::MousePos, 320, 100, 0, 0, false},
        {"frame 1 mouse-pos 639 199", 1, Kind::MousePos, 639, 199, 0, 0, false},
        {"frame 12 mouse-down left", 12, Kind::MouseDown, 0, 0, 0, 0, false},
        {"frame 12 mouse-down right", 12, Kind::MouseDown, 0, 0, 1, 0, false},
        {"frame 14 mouse-up middle", 14, Kind::MouseUp, 0, 0, 2, 0, false},
        {"frame 20 key-down Up", 20, Kind::KeyDown, 0, 0, 0, 0x48, true},
        {"frame 21 key-up Kp8", 21, Kind::KeyUp, 0, 0, 0, 0x48, false},
        {"frame 30 key Esc", 30, Kind::KeyPress, 0, 0, 0, 0x01, false},
        {"frame 30 key esc", 30, Kind::KeyPress, 0, 0, 0, 0x01, false},
        {"frame 30 key RCTRL", 30, Kind::KeyPress, 0, 0, 0, 0x1D, true},
        {"frame 25 capture", 25, Kind::Capture, 0, 0, 0, 0, false},
        {"  frame\t25   capture   # with a comment", 25, Kind::Capture, 0, 0, 0, 0, false},
        {"frame 7 capture\r", 7, Kind::Capture, 0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<ScriptEvent> events = Parsed(c.line);
        // An ASSERT rather than an EXPECT, as events[0] below would read past the end of an empty
        // list.
        ASSERT_EQ(events.size(), 1u);
        const ScriptEvent& e = events[0];
        EXPECT_EQ(e.frame, c.frame);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.line, 1);
        // Coordinates, button and key are compared just for the kinds that carry them, so this
        // test says nothing about what the parser leaves in the other fields.
        if (c.kind == Kind::MouseMove || c.kind == Kind::MousePos) {
            EXPECT_EQ(e.x, c.x);
            EXPECT_EQ(e.y, c.y);
        }
        if (c.kind == Kind::MouseDown || c.kind == Kind::MouseUp) {
            EXPECT_EQ(e.button, c.button);
        }
        if (c.kind == Kind::KeyDown || c.kind == Kind::KeyUp || c.kind == Kind::KeyPress) {
            EXPECT_EQ(e.key.code, c.code);
            EXPECT_EQ(e.key.grey, c.grey);
        }
    }
}

// What came in on a serial line: the port, and two hex digits a byte,
// each byte an event of its own at the line's frame.
TEST(ScriptParser, ReadsSerialBytesAndWritesThemBack) {
    // Joins the bytes of the events in their order, checking on the way that each one is a serial
    // event. EXPECT works in a lambda that returns a value, where ASSERT would not compile.
    auto bytesOf = [](const std::vector<ScriptEvent>& events) {
        std::string bytes;
        for (const ScriptEvent& e : events) {
            EXPECT_EQ(e.kind, Kind::Serial);
            bytes += static_cast<char>(e.byte);
        }
        return bytes;
    };
    // Two hex digits make one byte: 48 69 0D are 'H', 'i' and a carriage return, three events. The
    // second row mixes digits of both cases and holds a NUL, so its string is built with an
    // explicit length; from the bare literal it would end at the NUL and be empty.
    const std::pair<const char*, std::string> cases[] = {
        {"frame 40 serial COM1 48690D", "Hi\r"},
        {"frame 40 serial COM4 00ff7F", std::string("\0\xFF\x7F", 3)},
    };
    for (const auto& [line, bytes] : cases) {
        SCOPED_TRACE(line);
        std::vector<ScriptEvent> events = Parsed(line);
        ASSERT_EQ(events.size(), bytes.size());
        EXPECT_EQ(events[0].frame, 40u);
        EXPECT_EQ(events.back().line, 1);
        EXPECT_EQ(bytesOf(events), bytes);
    }
    // Ports are counted from 0 inside the event: COM3 is 2.
    EXPECT_EQ(Parsed("frame 1 serial COM3 41")[0].uart, 2);
    // HexBytes writes capital digits, while the parser takes both cases, as the row with 00ff7F
    // shows.
    EXPECT_EQ(host::HexBytes(std::string("\0\xFF\x7F", 3)), "00FF7F");
    // All 256 byte values go out through HexBytes and back through the parser. They are split 200
    // and 56 over two lines at different frames, so the comparison also shows that the order holds
    // from one line to the next.
    std::string all;
    for (int i = 0; i < 256; i++) all += static_cast<char>(i);
    EXPECT_EQ(bytesOf(Parsed("frame 2 serial COM2 " + host::HexBytes(all.substr(0, 200)) + "\nframe 3 serial COM2 " +
                             host::HexBytes(all.substr(200)))),
              all);
}

// Typed key words: one with no key of its own, and the word a host's
// layout gave a key's press; what the recorder writes of them parses back
// to the words it was given.
TEST(ScriptParser, ReadsTypedKeyWordsAndWritesThemBack) {
    struct Case {
        const char* line;
        Kind kind;
        uint8_t code;  // the key's, 0 for none
        // A BIOS key word: the scan code in the high byte and the character in the low one. 0
        // stands for an event that was given no word.
        uint16_t word;
    };
    // In 21A0 the high byte 0x21 is the scan code of F, and in 29f1 the 0x29 is Backquote's. 00e0
    // has a character but no scan code. The last row is a plain key-down, whose word must come out
    // as 0.
    const Case cases[] = {
        {"frame 5 key-word 21A0", Kind::KeyWord, 0, 0x21A0},
        {"frame 5 key-word 00e0  # р", Kind::KeyWord, 0, 0x00E0},
        {"frame 5 key-down F 21A0", Kind::KeyDown, 0x21, 0x21A0},
        {"frame 5 key Backquote 29f1", Kind::KeyPress, 0x29, 0x29F1},
        {"frame 5 key-down F", Kind::KeyDown, 0x21, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<ScriptEvent> events = Parsed(c.line);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].word, c.word);
        // A bare key-word names no key, so there is no key code to compare for it.
        if (c.code) {
            EXPECT_EQ(events[0].key.code, c.code);
        }
    }

    // The recorder's text: a word typed, a key pressed with its layout's
    // word and let go, the character of each in a comment.
    pc::machine.reset(pc::Config{});
    // The test takes the recording from text() and does not read the path given here. The machine
    // has just been reset and the test lets no time pass, which is why the lines expected below
    // are all for frame 1.
    host::ScriptRecorder recorder(pc::machine, std::filesystem::temp_directory_path() / "unwritten.script");
    std::string error;
    ASSERT_TRUE(recorder.open(error)) << error;
    recorder.keyWord(host::TypedCharacterWord(U'ё'));
    // The arguments are the scan code, whether the key is grey, whether it is pressed, and the
    // word. The release that follows passes word 0, and it has to be written without one: the
    // parser refuses a word after key-up.
    recorder.key(0x21, false, true, host::TypedCharacterWord(U'а'));
    recorder.key(0x21, false, false, 0);
    std::string text = recorder.text();
    // A search, not a comparison of the whole text, so what else the recorder writes around these
    // lines is left open here.
    EXPECT_NE(text.find("frame 1 key-word 29F1  # ё\n"), std::string::npos) << text;
    // The press and the release are looked for as one string, so nothing may stand between the two
    // lines.
    EXPECT_NE(text.find("frame 1 key-down F 21A0  # а\nframe 1 key-up F\n"), std::string::npos) << text;
    // The way back: the recorder's text must parse to exactly three events, so whatever else it
    // holds has to be comments or blank lines. The characters after the # are dropped, and the
    // words alone carry them.
    std::vector<ScriptEvent> events = Parsed(text);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::KeyWord);
    EXPECT_EQ(events[0].word, 0x29F1);
    EXPECT_EQ(events[1].kind, Kind::KeyDown);
    EXPECT_EQ(events[1].word, 0x21A0);
    EXPECT_EQ(events[2].kind, Kind::KeyUp);
    EXPECT_EQ(events[2].word, 0);
}

TEST(ScriptParser, KeepsFileOrderAndLineNumbers) {
    std::vector<ScriptEvent> events = Parsed(
        "# a script\n"
        "\n"
        "frame 5 key A\n"
        "frame 2 capture\n"
        "   # indented comment\n"
        "frame 5 key B\n");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].line, 3);
    EXPECT_EQ(events[0].key.code, 0x1E);
    EXPECT_EQ(events[1].line, 4);
    EXPECT_EQ(events[2].line, 6);
    EXPECT_EQ(events[2].key.code, 0x30);
    // `key` presses at its frame and releases at the next retrace, so a script whose highest frame
    // is 5 lasts until 6.
    EXPECT_EQ(host::LastScriptedRetrace(events), 6u);  // B's release
    EXPECT_TRUE(Parsed("").empty());
    EXPECT_TRUE(Parsed("# nothing\n\n   \n").empty());
    // 0 cannot be mistaken for a scripted frame, since the parser refuses `frame 0`.
    EXPECT_EQ(host::LastScriptedRetrace({}), 0u);
}

// Each bad line is put third in an otherwise good script, after an event and a comment. The
// reported line must be 3, which shows that comments are counted and that the parser names the
// line at fault, not the last one.
TEST(ScriptParser, RefusesBadLinesWithTheirNumber) {
    struct Case {
        std::string bad;
        const char* says;  // part of the message
    };
    // Many rows lie one step past a limit: position 640 or 200, and 8194 hex digits, which are
    // 4097 bytes where 4096 are allowed; the count is even, so it is the length that is refused.
    // Button and port names, unlike key names, must match in case: `Left` and `com1` are unknown.
    // Word 0000 is refused, as 0 already means that no word was given.
    const Case cases[] = {
        {"frame 3 jump", "unknown event 'jump'"},
        {"frames 3 capture", "expected 'frame N'"},
        {"capture", "expected 'frame N'"},
        {"frame", "missing the retrace number"},
        {"frame 3", "missing the event"},
        {"frame x capture", "bad retrace number 'x'"},
        {"frame 0 capture", "bad retrace number '0'"},
        {"frame -1 capture", "bad retrace number '-1'"},
        {"frame 3x capture", "bad retrace number '3x'"},
        {"frame 99999999999999999999 capture", "bad retrace number"},
        {"frame 3 mouse-move 1", "missing arguments: mouse-move DX DY"},
        {"frame 3 mouse-move 1 2 3", "unexpected '3'"},
        {"frame 3 mouse-move 1.5 2", "bad motion"},
        {"frame 3 mouse-move 40000 0", "bad motion"},
        {"frame 3 mouse-pos 640 0", "bad X '640'"},
        {"frame 3 mouse-pos 0 200", "bad Y '200'"},
        {"frame 3 mouse-pos -1 0", "bad X '-1'"},
        {"frame 3 mouse-down", "missing arguments"},
        {"frame 3 mouse-down both", "unknown button 'both'"},
        {"frame 3 mouse-up Left", "unknown button 'Left'"},
        {"frame 3 key", "missing arguments: key NAME"},
        {"frame 3 key Enterr", "unknown key 'Enterr'"},
        {"frame 3 key-down PrintScreen", "unknown key"},
        {"frame 3 key-up A B", "unexpected 'B'"},
        {"frame 3 capture now", "unexpected 'now'"},
        {"frame 3 serial COM1", "missing arguments: serial COM1..COM4 HEX"},
        {"frame 3 serial COM5 41", "unknown port (COM1"},
        {"frame 3 serial com1 41", "unknown port"},
        {"frame 3 serial COM1 4", "bad bytes (two hex"},
        {"frame 3 serial COM1 4G", "bad bytes"},
        {"frame 3 serial COM1 41 42", "unexpected '42'"},
        {"frame 3 serial COM1 " + std::string(8194, 'A'), "(two hex digits a byte, 1 to 4096 bytes)"},
        {"frame 3 key-word", "missing arguments: key-word WORD"},
        {"frame 3 key-word 21A", "bad key word '21A' (a BIOS key word: four hex digits"},
        {"frame 3 key-word 21A0B", "bad key word '21A0B'"},
        {"frame 3 key-word 0000", "bad key word '0000'"},
        {"frame 3 key-word 21G0", "bad key word"},
        {"frame 3 key-word 21A0 21A1", "unexpected '21A1'"},
        {"frame 3 key-down F xyz", "bad key word 'xyz'"},
        {"frame 3 key F 21A0 21A0", "unexpected '21A0' after the event: key NAME [WORD]"},
        {"frame 3 key-up F 21A0", "unexpected '21A0' after the event: key-up NAME"},
        {"frame 3 key-down Up 21A0", "not the grey Up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        std::string text = std::string("frame 1 capture\n# fine so far\n") + c.bad + "\nframe 9 capture\n";
        std::vector<ScriptEvent> events;
        host::ScriptError error;
        // The rest reads the error, which has a meaning after a refusal and not after a success,
        // so an accepted line ends the test here.
        ASSERT_FALSE(host::ParseScript(text, events, error));
        EXPECT_EQ(error.line, 3);
        // The table holds a part of the message, which leaves the wording around it free to
        // change.
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
    }
}

// Checks the key table from two sides: chosen names against their scan codes, then the whole table
// for names that clash and codes out of range. Some keys have two names, such as Kp7 and KpHome
// with 0x47, and the grey Home shares that code too, so neither the code nor the code with `grey`
// is unique in the table.
TEST(KeyNames, CoverTheKeyboardWithSetOneCodes) {
    struct Case {
        const char* name;
        uint8_t code;
        bool grey;
    };
    const Case cases[] = {
        {"Esc", 0x01, false},     {"1", 0x02, false},          {"0", 0x0B, false},        {"Minus", 0x0C, false},
        {"Equals", 0x0D, false},  {"Backspace", 0x0E, false},  {"Tab", 0x0F, false},      {"Q", 0x10, false},
        {"P", 0x19, false},       {"LBracket", 0x1A, false},   {"RBracket", 0x1B, false}, {"Enter", 0x1C, false},
        {"Ctrl", 0x1D, false},    {"A", 0x1E, false},          {"L", 0x26, false},        {"Semicolon", 0x27, false},
        {"Quote", 0x28, false},   {"Backquote", 0x29, false},  {"LShift", 0x2A, false},   {"Backslash", 0x2B, false},
        {"Z", 0x2C, false},       {"M", 0x32, false},          {"Comma", 0x33, false},    {"Period", 0x34, false},
        {"Slash", 0x35, false},   {"RShift", 0x36, false},     {"KpStar", 0x37, false},   {"Alt", 0x38, false},
        {"Space", 0x39, false},   {"CapsLock", 0x3A, false},   {"F1", 0x3B, false},       {"F10", 0x44, false},
        {"NumLock", 0x45, false}, {"ScrollLock", 0x46, false}, {"Kp7", 0x47, false},      {"KpHome", 0x47, false},
        {"KpUp", 0x48, false},    {"KpPgUp", 0x49, false},     {"KpMinus", 0x4A, false},  {"KpLeft", 0x4B, false},
        {"Kp5", 0x4C, false},     {"KpRight", 0x4D, false},    {"KpPlus", 0x4E, false},   {"KpEnd", 0x4F, false},
        {"KpDown", 0x50, false},  {"KpPgDn", 0x51, false},     {"KpIns", 0x52, false},    {"Kp0", 0x52, false},
        {"KpDot", 0x53, false},   {"KpDel", 0x53, false},      {"F11", 0x57, false},      {"F12", 0x58, false},
        {"Up", 0x48, true},       {"Down", 0x50, true},        {"Left", 0x4B, true},      {"Right", 0x4D, true},
        {"Home", 0x47, true},     {"End", 0x4F, true},         {"PgUp", 0x49, true},      {"PgDn", 0x51, true},
        {"Ins", 0x52, true},      {"Del", 0x53, true},         {"RCtrl", 0x1D, true},     {"RAlt", 0x38, true},
        {"KpEnter", 0x1C, true},  {"KpSlash", 0x35, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<host::Key> key = host::FindKey(c.name);
        // FindKey gives an empty optional for an unknown name, and reading through it below would
        // be undefined.
        ASSERT_TRUE(key);
        EXPECT_EQ(key->code, c.code);
        EXPECT_EQ(key->grey, c.grey);
    }
    // All 26 letters and 10 digits, F1..F12, each once; a key code never
    // has its release bit set.
    std::set<std::string> names;
    for (const host::Key& key : host::Keys()) {
        // Names are compared in lower case because FindKey ignores case: two entries that differ
        // in case alone could not be told apart by a script.
        std::string lower;
        for (const char* p = key.name; *p; p++) lower += static_cast<char>(std::tolower(*p));
        EXPECT_TRUE(names.insert(lower).second) << "two keys named " << key.name;
        // Bit 7 marks a release in the bytes sent: A is 0x1E pressed and 0x9E released. A table
        // code with that bit set would make the two look the same.
        EXPECT_LT(key.code, 0x80) << key.name;
    }
    for (char c = 'a'; c <= 'z'; c++) EXPECT_TRUE(names.count(std::string(1, c))) << c;
    for (int f = 1; f <= 12; f++) EXPECT_TRUE(names.count("f" + std::to_string(f))) << f;
}

TEST(KeyNames, MakeAndBreakBytes) {
    // Room for the longest sequence checked here: the E0 prefix of a grey key and its code.
    // ScanBytes returns how many of the two it has filled.
    uint8_t bytes[2];
    host::Key up = *host::FindKey("Up");
    ASSERT_EQ(host::ScanBytes(up, true, bytes), 2);
    EXPECT_EQ(bytes[0], 0xE0);
    EXPECT_EQ(bytes[1], 0x48);
    ASSERT_EQ(host::ScanBytes(up, false, bytes), 2);
    // The release bit goes on the code and not on the prefix: 0x48 + 0x80 = 0xC8.
    EXPECT_EQ(bytes[1], 0xC8);
    host::Key a = *host::FindKey("a");
    // A key that is not grey has no prefix, so its release is a single byte, 0x1E + 0x80 = 0x9E.
    // bytes[1] then has no meaning.
    ASSERT_EQ(host::ScanBytes(a, false, bytes), 1);
    EXPECT_EQ(bytes[0], 0x9E);
}

// A host key must lead to one name even where the table has aliases: usage 98 gives Kp0, not
// KpIns, though both have scan code 0x52. That is why an alias carries usage 0, and the last loop
// checks that the other usages do not repeat.
TEST(KeyNames, HostUsagesMapToOneKeyEach) {
    // USB HID usages as SDL reports them.
    const std::map<uint16_t, const char*> usages = {
        {4, "A"},      {29, "Z"},       {30, "1"},       {39, "0"},       {40, "Enter"}, {41, "Esc"},
        {44, "Space"}, {58, "F1"},      {69, "F12"},     {75, "PgUp"},    {79, "Right"}, {80, "Left"},
        {81, "Down"},  {82, "Up"},      {88, "KpEnter"}, {84, "KpSlash"}, {98, "Kp0"},   {99, "KpDot"},
        {224, "Ctrl"}, {225, "LShift"}, {228, "RCtrl"},  {229, "RShift"}, {230, "RAlt"}, {226, "Alt"},
    };
    for (auto [usage, name] : usages) {
        SCOPED_TRACE(name);
        std::optional<host::Key> key = host::FindKeyByUsage(usage);
        ASSERT_TRUE(key);
        EXPECT_STREQ(key->name, name);
    }
    // 0 marks the entries without a usage, so looking it up must find nothing rather than the
    // first alias.
    EXPECT_FALSE(host::FindKeyByUsage(0));
    EXPECT_FALSE(host::FindKeyByUsage(70));  // PrintScreen: the window's screenshot key
    std::set<uint16_t> seen;
    for (const host::Key& key : host::Keys()) {
        if (key.usage) {
            EXPECT_TRUE(seen.insert(key.usage).second) << key.name;
        }
    }
}

// Turns the key table round, from browser code to key name, and compares it with the list below.
// Building it from the table, instead of looking up the listed codes one by one, also brings out a
// code that two keys share.
TEST(KeyNames, BrowserCodesMapToOneKeyEach) {
    // KeyboardEvent.code of the page's events, for the key of each name.
    const std::map<std::string, const char*> codes = {
        {"KeyA", "A"},
        {"KeyZ", "Z"},
        {"Digit1", "1"},
        {"Digit0", "0"},
        {"Numpad7", "Kp7"},
        {"Numpad0", "Kp0"},
        {"F1", "F1"},
        {"F12", "F12"},
        {"Escape", "Esc"},
        {"Minus", "Minus"},
        {"Equal", "Equals"},
        {"Backspace", "Backspace"},
        {"Tab", "Tab"},
        {"BracketLeft", "LBracket"},
        {"BracketRight", "RBracket"},
        {"Enter", "Enter"},
        {"ControlLeft", "Ctrl"},
        {"ControlRight", "RCtrl"},
        {"Semicolon", "Semicolon"},
        {"Quote", "Quote"},
        {"Backquote", "Backquote"},
        {"ShiftLeft", "LShift"},
        {"Backslash", "Backslash"},
        {"Comma", "Comma"},
        {"Period", "Period"},
        {"Slash", "Slash"},
        {"ShiftRight", "RShift"},
        {"NumpadMultiply", "KpStar"},
        {"AltLeft", "Alt"},
        {"AltRight", "RAlt"},
        {"Space", "Space"},
        {"CapsLock", "CapsLock"},
        {"NumLock", "NumLock"},
        {"ScrollLock", "ScrollLock"},
        {"NumpadSubtract", "KpMinus"},
        {"NumpadAdd", "KpPlus"},
        {"NumpadDecimal", "KpDot"},
        {"NumpadEnter", "KpEnter"},
        {"NumpadDivide", "KpSlash"},
        {"Home", "Home"},
        {"End", "End"},
        {"PageUp", "PgUp"},
        {"PageDown", "PgDn"},
        {"Insert", "Ins"},
        {"Delete", "Del"},
        {"ArrowUp", "Up"},
        {"ArrowDown", "Down"},
        {"ArrowLeft", "Left"},
        {"ArrowRight", "Right"},
    };
    std::map<std::string, const char*> given;
    for (const host::Key& key : host::Keys()) {
        // A key of the host keyboards has a browser code too; an alias has neither.
        EXPECT_EQ(key.webCode != nullptr, key.usage != 0) << key.name;
        if (key.webCode) {
            // emplace leaves an existing entry alone and returns false in `second`, so a repeated
            // code is reported with the first key still in the map.
            EXPECT_TRUE(given.emplace(key.webCode, key.name).second) << "two keys of " << key.webCode;
        }
    }
    // operator[] puts in a null name for a code the table lacks. EXPECT_STREQ takes null as
    // different from any text, so a missing key is a failed check and not a crash.
    for (auto [code, name] : codes) EXPECT_STREQ(given[code], name) << code;
    EXPECT_EQ(given.count("PrintScreen"), 0u) << "the window's screenshot key, not the machine's";
}

// Reads host settings from an environment made up by the test. read() answers ReadSettings'
// lookups from a map, so a DISPLAY set on the machine that runs the tests does not change the
// result; file() and fifo() make the inputs that some values name. They live in folder_, which
// SetUp creates and TearDown removes, so both helpers need SetUp to have run.
class Settings : public ::testing::Test {
protected:
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folder. The folder is removed before it is created, because a run that was cut short may
    // have left one under the same process id.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zarnik-settings-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Gives the settings, or nothing when they are refused, with the reason in `error`. The map is
    // taken by value and the lookup returns pointers into its strings, so those pointers are good
    // until this call returns and no longer.
    std::optional<host::Settings> read(std::map<std::string, std::string> env, std::string& error) {
        host::Settings settings;
        bool read = host::ReadSettings(
            [&](const char* name) -> const char* {
                auto it = env.find(name);
                // A name that is not in the map gives null, as getenv does for an unset variable,
                // which keeps unset apart from set to an empty text.
                return it == env.end() ? nullptr : it->second.c_str();
            },
            settings, error);
        if (!read) return std::nullopt;
        return settings;
    }
    // Writes the file and returns its path, so that a call can stand right inside a table of
    // settings. The stream is a temporary: it is closed, and its text written out, at the end of
    // its own statement, before the path is handed on.
    std::string file(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name) << text;
        return (folder_ / name).string();
    }

    // A FIFO that the test opens for writing nowhere, so a reader of it waits for text that does
    // not come. The case using it expects the reading to be given up, which makes that test take
    // seconds.
    std::string fifo() {
        std::filesystem::path path = folder_ / "fifo";
        ::mkfifo(path.c_str(), 0600);
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(Settings, Defaults) {
    std::string error;
    auto s = read({}, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->display, host::Display::Terminal) << "no display server: the terminal, when there is one";
    EXPECT_TRUE(s->displayWasAuto);
    EXPECT_TRUE(s->mouseDriver);
    // 0 means that no scale was asked for. A user cannot ask for it: ZARNIK_SCALE=0 is among the
    // refused values below.
    EXPECT_EQ(s->scale, 0);
    EXPECT_EQ(s->present, host::Present::Auto);
    EXPECT_TRUE(s->script.empty());
    EXPECT_TRUE(s->captureFolder.empty());
}

TEST_F(Settings, GoodValues) {
    std::string error;
    struct Case {
        std::map<std::string, std::string> env;
        host::Display display;
        // True both when ZARNIK_DISPLAY is unset and when it says `auto`; a display named outright
        // makes it false, even if it is the one that auto would have picked.
        bool wasAuto;
    };
    // With auto, either DISPLAY or WAYLAND_DISPLAY leads to the SDL window, and neither to the
    // terminal. A display named by the user wins over both variables, as the rows with `terminal`
    // and `headless` beside DISPLAY show.
    const Case displays[] = {
        {{{"DISPLAY", ":0"}}, host::Display::Sdl, true},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, host::Display::Sdl, true},
        {{{"ZARNIK_DISPLAY", "auto"}, {"DISPLAY", ":0"}}, host::Display::Sdl, true},
        {{{"ZARNIK_DISPLAY", "auto"}}, host::Display::Terminal, true},
        {{{"ZARNIK_DISPLAY", "terminal"}, {"DISPLAY", ":0"}}, host::Display::Terminal, false},
        {{{"ZARNIK_DISPLAY", "headless"}, {"DISPLAY", ":0"}}, host::Display::Headless, false},
        {{{"ZARNIK_DISPLAY", "sdl"}}, host::Display::Sdl, false},
    };
    for (const Case& c : displays) {
        auto s = read(c.env, error);
        ASSERT_TRUE(s) << error;
        EXPECT_EQ(s->display, c.display);
        EXPECT_EQ(s->displayWasAuto, c.wasAuto);
    }
    // The script asks for a capture, so it needs ZARNIK_CAPTURE beside it: without a folder the
    // same kind of script is refused, as the bad values show. Neither level of new/deeper exists
    // yet, and reading the settings has to create both.
    auto s = read({{"ZARNIK_SCALE", "3"},
                   {"ZARNIK_MOUSE", "none"},
                   {"ZARNIK_CAPTURE", (folder_ / "new" / "deeper").string()},
                   {"ZARNIK_SCRIPT", file("s", "frame 4 capture\nframe 9 key Esc\n")}},
                  error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->scale, 3);
    EXPECT_FALSE(s->mouseDriver);
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "new" / "deeper"));
    ASSERT_EQ(s->script.size(), 2u);
    // The Esc pressed at frame 9 is released at 10.
    EXPECT_EQ(host::LastScriptedRetrace(s->script), 10u);
    // One value names several recordings, separated by commas. The kind of each follows from the
    // file's extension, and the list keeps the order given, on which the comparison by index
    // relies.
    auto r = read({{"ZARNIK_RECORD", "in.script,/tmp/v.mkv,v.mp4,v.webm,v.gif,v.apng"}}, error);
    ASSERT_TRUE(r) << error;
    const host::RecordKind kinds[] = {host::RecordKind::Script, host::RecordKind::Mkv, host::RecordKind::Mp4,
                                      host::RecordKind::Webm,   host::RecordKind::Gif, host::RecordKind::Apng};
    ASSERT_EQ(r->recordings.size(), 6u);
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(r->recordings[i].kind, kinds[i]) << i;
    EXPECT_EQ(r->recordings[1].file, "/tmp/v.mkv");
    const std::pair<const char*, host::Present> presents[] = {
        {"auto", host::Present::Auto}, {"gpu", host::Present::Gpu}, {"software", host::Present::Software}};
    for (const auto& [value, present] : presents) {
        auto p = read({{"ZARNIK_PRESENT", value}}, error);
        ASSERT_TRUE(p) << error;
        EXPECT_EQ(p->present, present) << value;
    }
    struct AudioCase {
        const char* value;
        host::Audio audio;
        const char* file;
    };
    // The prefix `wav:` is taken off once and the rest is the file name as it stands: /a b/wav:c
    // keeps its space and its second `wav:`.
    const AudioCase audios[] = {{"", host::Audio::Auto, ""},
                                {"auto", host::Audio::Auto, ""},
                                {"off", host::Audio::Off, ""},
                                {"wav:out.wav", host::Audio::Wav, "out.wav"},
                                {"wav:/a b/wav:c", host::Audio::Wav, "/a b/wav:c"}};
    for (const AudioCase& c : audios) {
        auto a = read({{"ZARNIK_AUDIO", c.value}}, error);
        ASSERT_TRUE(a) << error;
        EXPECT_EQ(a->audio, c.audio) << c.value;
        EXPECT_EQ(a->audioFile, c.file) << c.value;
    }
}

// Each case must be refused with a message that holds the given part, often the variable's name
// and the value as typed. For a script the message gives the file and line instead, as in
// `bad:2:`.
TEST_F(Settings, BadValuesAreRefusedByName) {
    // A file where a folder is wanted. It serves two cases that fail differently: the path itself
    // exists but is no folder, and a folder below it cannot be created.
    std::string plainFile = file("plain", "x");
    struct Case {
        std::map<std::string, std::string> env;
        std::string says;
    };
    // The calls to file() and fifo() run while this table is built, so what they make is in place
    // before the first case is read.
    const Case cases[] = {
        {{{"ZARNIK_DISPLAY", "x11"}}, "ZARNIK_DISPLAY: unknown display 'x11'"},
        {{{"ZARNIK_DISPLAY", "SDL"}}, "ZARNIK_DISPLAY"},
        {{{"ZARNIK_SCALE", "0"}}, "ZARNIK_SCALE: '0'"},
        {{{"ZARNIK_SCALE", "2x"}}, "ZARNIK_SCALE: '2x'"},
        {{{"ZARNIK_SCALE", "17"}}, "ZARNIK_SCALE"},
        {{{"ZARNIK_MOUSE", "off"}}, "ZARNIK_MOUSE: unknown value 'off'"},
        {{{"ZARNIK_PRESENT", "opengl"}}, "ZARNIK_PRESENT: unknown value 'opengl'"},
        {{{"ZARNIK_AUDIO", "wav:"}}, "ZARNIK_AUDIO: unknown value 'wav:' (auto, off or wav:FILE)"},
        {{{"ZARNIK_AUDIO", "sdl"}}, "ZARNIK_AUDIO: unknown value 'sdl'"},
        {{{"ZARNIK_CAPTURE", plainFile}}, "is not a folder"},
        {{{"ZARNIK_CAPTURE", plainFile + "/below"}}, "cannot create the folder"},
        {{{"ZARNIK_SCRIPT", (folder_ / "missing").string()}}, "cannot read the input script"},
        {{{"ZARNIK_SCRIPT", folder_.string()}}, "is a folder, not an input script"},
        {{{"ZARNIK_SCRIPT", fifo()}}, "nothing to read for 3 s"},
        // Opens, and every read of it fails.
        {{{"ZARNIK_SCRIPT", "/proc/self/mem"}}, "read error after 0 bytes"},
        {{{"ZARNIK_SCRIPT", file("bad", "frame 1 capture\nframe 2 wiggle\n")}, {"ZARNIK_CAPTURE", folder_.string()}},
         "bad:2: unknown event 'wiggle'"},
        {{{"ZARNIK_SCRIPT", file("cap", "frame 1 key A\nframe 2 capture\n")}}, "cap:2: capture asked for"},
        {{{"ZARNIK_RECORD", "run.avi"}}, "ZARNIK_RECORD: 'run.avi' is no kind of recording"},
        {{{"ZARNIK_RECORD", "run"}}, "ZARNIK_RECORD: 'run' is no kind of recording"},
        {{{"ZARNIK_RECORD", "a.script,,b.mkv"}}, "ZARNIK_RECORD: an empty file name"},
        {{{"ZARNIK_RECORD", "a.mkv,a.mkv"}}, "ZARNIK_RECORD: 'a.mkv' is named twice"},
    };
    for (const Case& c : cases) {
        // A new string for each case, so that a message left by the one before cannot satisfy the
        // search.
        std::string error;
        EXPECT_FALSE(read(c.env, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// What the user gave is quoted with its control bytes escaped: a script
// line cannot put a live escape sequence on the terminal.
TEST(Messages, QuoteControlBytesEscaped) {
    // Good UTF-8 passes unchanged; control bytes and bytes that form no valid sequence become
    // \xNN, one by one. In E2 28 A1 the 28 is an ordinary '(' and stays. A backslash is doubled,
    // so text that already reads \x1B cannot be confused with an escaped byte. One literal is cut
    // after \x9b because a C++ hex escape takes in all the hex digits that follow, and would
    // swallow the 31.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b]0;pwned\x07\x1b[2J", "\\x1B]0;pwned\\x07\\x1B[2J"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        {"back\\slash", "back\\\\slash"},
        {"Мини-терминал", "Мини-терминал"},
        {"\xc2\x9b"
         "31m",
         "\\xC2\\x9B31m"},  // CSI as a UTF-8 C1 control
        {"\xff\xfe cut \xd0", "\\xFF\\xFE cut \\xD0"},
        {"\x7f", "\\x7F"},
        // Lead bytes that start no sequence at all.
        {"key \xf8\x80\x80", "key \\xF8\\x80\\x80"},
        {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
        {"\xfe\xff", "\\xFE\\xFF"},
        {"\xc0\xaf \xc1\xbf", "\\xC0\\xAF \\xC1\\xBF"},
        // Overlong forms of '/', of U+07FF and of U+FFFF.
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"\xe0\x9f\xbf", "\\xE0\\x9F\\xBF"},
        {"\xf0\x8f\xbf\xbf", "\\xF0\\x8F\\xBF\\xBF"},
        // Surrogates, and past U+10FFFF.
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xed\xbf\xbf", "\\xED\\xBF\\xBF"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        // Cut short, at the end and before other text.
        {"\xe2\x82", "\\xE2\\x82"},
        {"\xf0\x9f\x98 ok", "\\xF0\\x9F\\x98 ok"},
        {"\xe2\x28\xa1", "\\xE2(\\xA1"},
        {"\x80 lone", "\\x80 lone"},
        // The edges that are good: U+00A0, U+07FF, U+FFFD, U+10000, U+10FFFF.
        {"\xc2\xa0\xdf\xbf\xef\xbf\xbd", "\xc2\xa0\xdf\xbf\xef\xbf\xbd"},
        {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {std::string("nul\0in", 6), "nul\\x00in"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::Printable(c.in), c.out) << host::Printable(host::Printable(c.in));
}

// The same rule seen from outside: a real program is started with a bad script or port, and its
// error output is searched. This covers the way from the parser's or the setting's message to the
// terminal, which the test of Printable alone does not.
TEST(Messages, AProgramQuotesABadScriptLineEscaped) {
    auto dir = std::filesystem::temp_directory_path() / ("zarnik-quote-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The bytes written are live: ESC [ 2 J clears a terminal's screen. The event word is unknown,
    // so the message has to quote it.
    std::ofstream(dir / "evil.script") << "frame 1 \x1b[2Jwiggle\n";
    std::ofstream(dir / "invalid.script") << "frame 5 key \xf8\x80\x80\n";
    struct Case {
        std::map<std::string, std::string> env;
        const char* says;
    } cases[] = {
        {{{"ZARNIK_SCRIPT", (dir / "evil.script").string()}}, "\\x1B[2Jwiggle"},
        {{{"ZARNIK_SCRIPT", (dir / "invalid.script").string()}}, "key '\\xF8\\x80\\x80'"},
        {{{"ZARNIK_COM2", "tcp:\x1b]0;x\x07:1x"}}, "\\x1B]0;x\\x07"},
    };
    for (const Case& c : cases) {
        ProgramRun run = RunProgram({TestProgram("comports")}, c.env, dir.string());
        // A refused setting ends the program with status 2.
        EXPECT_EQ(run.status, 2);
        // find_first_of looks for either byte, so one raw ESC or 0xF8 anywhere in the error output
        // fails the case, not just one inside the quoted part.
        EXPECT_EQ(run.err.find_first_of("\x1b\xf8"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    std::filesystem::remove_all(dir);
}

// An end signal that comes while the host is still being attached (here
// the program is reading its input script from a FIFO) ends the run as the
// program starts, by the signal: the start-up must not drop it (the run
// then went on to its headless limit, status 124, or to the grace's end).
TEST(EndSignals, OneThatComesDuringTheStartEndsTheRun) {
    auto dir = std::filesystem::temp_directory_path() / ("zarnik-startend-" + std::to_string(::getpid()));
    // mkfifo fails if the path exists, so a FIFO left by an earlier run under the same process id
    // has to go first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::path script = dir / "script";
    ASSERT_EQ(::mkfifo(script.c_str(), 0600), 0);
    // Returns while the program is still running, so the test can act during its start. Its output
    // goes to files, and the error file is shown if the last check fails.
    pid_t child = StartProgram({TestProgram("tune"), "0", "100", "1000", "30000"},
                               {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_SCRIPT", script.string()}}, dir.string(),
                               (dir / "out").string(), (dir / "err").string());
    // Opened once the program has opened it to read: it then waits for the
    // script, its signals already handled.
    int writer = ::open(script.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // Sent before a byte of the script is written, so the program cannot have finished reading it.
    // The pause after this gives the signal time to arrive before the script is completed.
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    ::usleep(200'000);
    // A script of one comment: good, but without events, so nothing in it can end the run. The
    // count written leaves out the literal's closing NUL, and closing the FIFO afterwards is what
    // tells the reader that the script is complete.
    const char text[] = "# given late\n";
    ASSERT_EQ(::write(writer, text, sizeof text - 1), ssize_t(sizeof text - 1));
    ::close(writer);
    // 128 plus the signal's number is the shell's way to report a process ended by a signal: 143
    // for SIGTERM, which is 15. That differs from the 124 of the headless limit, so a dropped
    // signal cannot pass for a good end.
    EXPECT_EQ(WaitProgram(child), 128 + SIGTERM) << Slurp((dir / "err").string());
    std::filesystem::remove_all(dir);
}
