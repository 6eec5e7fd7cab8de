// The input-script parser on arbitrary text. What must hold: no crash; a
// refused script names a line that exists, the lines before it parse on
// their own into the same events, and that line alone is refused too; an
// accepted script's events are in file order, within their ranges, and
// written out again in canonical form they parse back to the same events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input_script.h"

namespace {

using host::ScriptError;
using host::ScriptEvent;
using Events = std::vector<ScriptEvent>;
using Kind = ScriptEvent::Kind;

// Ends the process with abort, which libFuzzer reports as a crash and keeps the input for; since
// it never returns, callers need no code after it.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "script_fuzz: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// The lines as the parser counts them: text split at every line feed.
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into the caller's text, so they live only as long as it does, and the entry
    // point relies on this to work out a line's offset.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // With no line feed left, substr(0, npos) above has taken the rest and the loop ends. A
        // final line feed adds no empty line: "a\n" is one line, "a\n\nb" is three, and empty text
        // has none.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// The line number is left out of the comparison on purpose: the canonical text gives each event a
// line of its own, so blank lines or several serial bytes on one line shift the numbers.
bool SameEvent(const ScriptEvent& a, const ScriptEvent& b) {
    return a.frame == b.frame && a.kind == b.kind && a.x == b.x && a.y == b.y && a.button == b.button &&
           a.key.code == b.key.code && a.key.grey == b.key.grey && a.word == b.word;
}

bool SameEvents(const Events& a, const Events& b) {
    // Equal sizes come first, since the loop indexes b by a's length.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!SameEvent(a[i], b[i])) return false;
    return true;
}

// Indexed by the event's button, so CheckEvent must have accepted the range 0 to 2 before
// Canonical runs.
const char* const kButtons[] = {"left", "right", "middle"};

std::string Word(uint16_t word) {
    char text[8];
    // Padded to four hex digits, so 0x41 becomes "0041"; 16 bits never need more, and with the
    // terminator that is five of the eight bytes.
    std::snprintf(text, sizeof text, "%04x", word);
    return text;
}

// A press's layout word, when it has one.
std::string LayoutWord(const ScriptEvent& e) { return e.word ? " " + Word(e.word) : ""; }

// Writes one event as one script line without its line feed. It trusts the button and the key
// name, so CheckEvent has to come first.
std::string Canonical(const ScriptEvent& e) {
    std::string line = "frame " + std::to_string(e.frame) + " ";
    switch (e.kind) {
    case Kind::MouseMove: return line + "mouse-move " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Kind::MousePos: return line + "mouse-pos " + std::to_string(e.x) + " " + std::to_string(e.y);
    case Kind::MouseDown: return line + "mouse-down " + kButtons[e.button];
    case Kind::MouseUp: return line + "mouse-up " + kButtons[e.button];
    case Kind::KeyDown: return line + "key-down " + e.key.name + LayoutWord(e);
    case Kind::KeyUp: return line + "key-up " + e.key.name;
    case Kind::KeyPress: return line + "key " + e.key.name + LayoutWord(e);
    case Kind::KeyWord: return line + "key-word " + Word(e.word);
    case Kind::Capture: return line + "capture";
    case Kind::Serial: {
        static const char kHex[] = "0123456789abcdef";
        // Ports count from 0 in the event and from 1 in the text: port 0 with byte 0x1B in frame 5
        // gives "frame 5 serial COM1 1b".
        return line + "serial COM" + std::to_string(e.uart + 1) + " " + kHex[e.byte >> 4] + kHex[e.byte & 15];
    }
    }
    Fail("event of no known kind");
}

void CheckEvent(const ScriptEvent& e, int lines) {
    Check(e.line >= 1 && e.line <= lines, "event from a line that does not exist");
    Check(e.frame >= 1 && e.frame <= 1000000000ull, "retrace number out of range");
    switch (e.kind) {
    case Kind::MouseMove:
        Check(e.x >= -32768 && e.x <= 32767 && e.y >= -32768 && e.y <= 32767, "motion out of range");
        break;
    case Kind::MousePos: Check(e.x >= 0 && e.x <= 639 && e.y >= 0 && e.y <= 199, "position out of range"); break;
    case Kind::MouseDown:
    case Kind::MouseUp: Check(e.button >= 0 && e.button <= 2, "button out of range"); break;
    case Kind::KeyDown:
    case Kind::KeyUp:
    case Kind::KeyPress:
        Check(e.key.name != nullptr && e.key.code != 0 && e.key.code < 0x80, "bad key");
        // Zero stands for no layout word; a nonzero one may come only with a press, and never with
        // a grey key.
        Check(e.word == 0 || (e.kind != Kind::KeyUp && !e.key.grey), "a layout word where none can be");
        break;
    case Kind::KeyWord: Check(e.word != 0, "a key word of 0"); break;
    case Kind::Capture: break;
    case Kind::Serial: Check(e.uart >= 0 && e.uart <= 3, "serial port out of range"); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines = Lines(text);
    Events events;
    ScriptError error;
    if (!host::ParseScript(text, events, error)) {
        Check(error.line >= 1 && error.line <= int(lines.size()), "error on a line that does not exist");
        Check(!error.message.empty(), "error without a message");
        std::string_view bad = lines[error.line - 1];
        size_t before = size_t(bad.data() - text.data());
        Events prefix, alone;
        ScriptError prefixError, aloneError;
        Check(host::ParseScript(text.substr(0, before), prefix, prefixError),
              "the lines before the refused one are refused");
        Check(!host::ParseScript(bad, alone, aloneError) && aloneError.line == 1 && aloneError.message == error.message,
              "the refused line alone is not refused the same way");
        return 0;
    }

    std::string canonical;
    int previousLine = 0;
    for (const ScriptEvent& e : events) {
        // Must precede Canonical, which indexes the button names and appends the key name
        // unchecked.
        CheckEvent(e, int(lines.size()));
        // A serial line's bytes are events of one line.
        Check(e.line > previousLine || (e.kind == Kind::Serial && e.line == previousLine), "events out of file order");
        previousLine = e.line;
        canonical += Canonical(e) + "\n";
    }
    Events again;
    // The comparison runs only if the second parse succeeds; an empty script passes as two empty
    // lists.
    Check(host::ParseScript(canonical, again, error) && SameEvents(again, events),
          "events written out do not parse back to themselves");
    return 0;
}
