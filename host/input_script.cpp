/*
 * Parses script text into a flat list of events and finds the retrace at which a script is done.
 * ParseScript() cuts the text into lines, drops comments and splits each line into words;
 * ParseLine() finds the verb in kVerbs, checks the argument count against it and then checks the
 * arguments by kind. The first bad line stops the parse with its number and a message. The words
 * are views into the caller's text, used only during the parse.
 */
#include "input_script.h"

#include <charconv>

namespace host {

namespace {

constexpr uint64_t kMaxFrame = 1000000000ull;  // about 165 days at 70 Hz
constexpr size_t kMaxSerialBytes = 4096;       // in one event

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsHex(std::string_view word) {
    // The even length lets ParseScript() read digits in pairs, and refusing an empty word means
    // that a serial line yields at least one event.
    if (word.empty() || word.size() % 2 || word.size() > 2 * kMaxSerialBytes) return false;
    for (char c : word) {
        if (HexDigit(c) < 0) return false;
    }
    return true;
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

template <typename T>
bool Number(std::string_view word, T low, T high, T& out) {
    T value{};
    // from_chars reports a value too large for T as an error and stops at the first character that
    // does not fit, so "12x" is caught by the end check. It takes no leading plus sign or space.
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size()) return false;
    if (value < low || value > high) return false;
    out = value;
    return true;
}

// A BIOS key word: four hex digits, never 0 (the BIOS stores no 0 word).
bool KeyWord(std::string_view word, uint16_t& out) {
    if (word.size() != 4) return false;
    uint16_t value = 0;
    for (char c : word) {
        int digit = HexDigit(c);
        if (digit < 0) return false;
        // "1E61" builds up as 1, 1E, 1E6, 1E61; the length check above keeps a digit from being
        // shifted out.
        value = static_cast<uint16_t>(value << 4 | digit);
    }
    if (!value) return false;
    out = value;
    return true;
}

// One row of the grammar: ParseLine() takes at least `arguments` words after the verb and at most
// `arguments` plus `optional`, and quotes `usage` when the count is wrong.
struct Verb {
    const char* name;
    ScriptEvent::Kind kind;
    int arguments;
    int optional;  // more that may follow them
    const char* usage;
};

constexpr Verb kVerbs[] = {
    {"mouse-move", ScriptEvent::Kind::MouseMove, 2, 0, "mouse-move DX DY"},
    {"mouse-pos", ScriptEvent::Kind::MousePos, 2, 0, "mouse-pos X Y"},
    {"mouse-down", ScriptEvent::Kind::MouseDown, 1, 0, "mouse-down left|right|middle"},
    {"mouse-up", ScriptEvent::Kind::MouseUp, 1, 0, "mouse-up left|right|middle"},
    {"key-down", ScriptEvent::Kind::KeyDown, 1, 1, "key-down NAME [WORD]"},
    {"key-up", ScriptEvent::Kind::KeyUp, 1, 0, "key-up NAME"},
    {"key", ScriptEvent::Kind::KeyPress, 1, 1, "key NAME [WORD]"},
    {"key-word", ScriptEvent::Kind::KeyWord, 1, 0, "key-word WORD"},
    {"capture", ScriptEvent::Kind::Capture, 0, 0, "capture"},
    {"serial", ScriptEvent::Kind::Serial, 2, 0, "serial COM1..COM4 HEX"},
};

const char kBadWord[] = "' (a BIOS key word: four hex digits, the scan code then the character, not 0000)";

// Parses one line that holds an event; returns the message of what is wrong.
std::string ParseLine(const std::vector<std::string_view>& words, ScriptEvent& event) {
    // ParseScript() skips lines with no words, so words[0] exists.
    if (words[0] != "frame")
        return "expected 'frame N' at the start of the line, found '" + std::string(words[0]) + "'";
    if (words.size() < 2) return "missing the retrace number after 'frame'";
    if (!Number<uint64_t>(words[1], 1, kMaxFrame, event.frame))
        return "bad retrace number '" + std::string(words[1]) + "' (a whole number from 1 to 1000000000)";
    if (words.size() < 3) return "missing the event after 'frame " + std::string(words[1]) + "'";
    const Verb* verb = nullptr;
    for (const Verb& v : kVerbs) {
        if (words[2] == v.name) verb = &v;
    }
    if (!verb) {
        return "unknown event '" + std::string(words[2]) +
               "' (mouse-move, mouse-pos, mouse-down, mouse-up, key-down, key-up, key, key-word, capture, serial)";
    }
    event.kind = verb->kind;
    // The first three words are frame, number and verb. For "frame 5 key-up A 1E61" given is 2 and
    // most is 1, so words[4] is reported. Past these checks the required arguments, from words[3]
    // on, can be read without a further size test.
    size_t given = words.size() - 3, most = static_cast<size_t>(verb->arguments + verb->optional);
    if (given < static_cast<size_t>(verb->arguments)) return std::string("missing arguments: ") + verb->usage;
    if (given > most) return "unexpected '" + std::string(words[3 + most]) + "' after the event: " + verb->usage;
    switch (verb->kind) {
    case ScriptEvent::Kind::MouseMove:
        if (!Number(words[3], -32768, 32767, event.x) || !Number(words[4], -32768, 32767, event.y))
            return "bad motion '" + std::string(words[3]) + " " + std::string(words[4]) +
                   "' (whole numbers of mickeys, -32768 to 32767)";
        break;
    case ScriptEvent::Kind::MousePos:
        // X runs to 639 over a 320-pixel frame: DrawPointer() in frame.h halves the pointer's X,
        // so 639 falls on column 319 before the hot spot is taken off.
        if (!Number(words[3], 0, 639, event.x)) return "bad X '" + std::string(words[3]) + "' (0 to 639)";
        if (!Number(words[4], 0, 199, event.y)) return "bad Y '" + std::string(words[4]) + "' (0 to 199)";
        break;
    case ScriptEvent::Kind::MouseDown:
    case ScriptEvent::Kind::MouseUp:
        if (words[3] == "left") {
            event.button = 0;
        } else if (words[3] == "right") {
            event.button = 1;
        } else if (words[3] == "middle") {
            event.button = 2;
        } else {
            return "unknown button '" + std::string(words[3]) + "' (left, right or middle)";
        }
        break;
    case ScriptEvent::Kind::KeyDown:
    case ScriptEvent::Kind::KeyUp:
    case ScriptEvent::Kind::KeyPress:
        if (auto key = FindKey(words[3])) {
            event.key = *key;
        } else {
            return "unknown key '" + std::string(words[3]) + "'";
        }
        // Only key-down and key get here with a fifth word, as key-up allows no optional one.
        if (words.size() > 4) {
            if (!KeyWord(words[4], event.word)) return "bad key word '" + std::string(words[4]) + kBadWord;
            // The BIOS stores a grey key's own word, whatever the layout.
            if (event.key.grey)
                return "a key word goes with a key of the main block, not the grey " + std::string(words[3]);
        }
        break;
    case ScriptEvent::Kind::KeyWord:
        if (!KeyWord(words[3], event.word)) return "bad key word '" + std::string(words[3]) + kBadWord;
        break;
    case ScriptEvent::Kind::Capture: break;
    case ScriptEvent::Kind::Serial:
        if (words[3].size() != 4 || words[3].substr(0, 3) != "COM" || words[3][3] < '1' || words[3][3] > '4')
            return "unknown port (COM1, COM2, COM3 or COM4)";
        event.uart = words[3][3] - '1';
        if (!IsHex(words[4])) return "bad bytes (two hex digits a byte, 1 to 4096 bytes)";
        break;
    }
    return {};
}

}  // namespace

// Lines are counted from 1, blank and comment lines included, so the number matches the place in
// the file. When a line fails, `events` keeps what came before it.
bool ParseScript(std::string_view text, std::vector<ScriptEvent>& events, ScriptError& error) {
    events.clear();
    int number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its newline; the rest is then empty and the loop ends.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        number++;
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        ScriptEvent event;
        event.line = number;
        std::string message = ParseLine(words, event);
        if (!message.empty()) {
            error = ScriptError{number, message};
            return false;
        }
        // A line's bytes are an event each.
        bool serial = event.kind == ScriptEvent::Kind::Serial;
        // The digits "4142" become two events, 0x41 then 0x42, with the same frame and line.
        size_t count = serial ? words[4].size() / 2 : 1;
        for (size_t i = 0; i < count; i++) {
            if (serial)
                event.byte = static_cast<uint8_t>(HexDigit(words[4][2 * i]) << 4 | HexDigit(words[4][2 * i + 1]));
            events.push_back(event);
        }
    }
    return true;
}

// Takes the largest retrace and not the last event's, since lines need not be in frame order: a
// key at 10 followed by a capture at 8 gives 11.
uint64_t LastScriptedRetrace(const std::vector<ScriptEvent>& events) {
    uint64_t last = 0;
    for (const ScriptEvent& event : events) {
        // A key press releases at the next retrace; a capture is written then.
        uint64_t at = event.frame;
        if (event.kind == ScriptEvent::Kind::KeyPress || event.kind == ScriptEvent::Kind::Capture) at++;
        if (at > last) last = at;
    }
    return last;
}

}  // namespace host
