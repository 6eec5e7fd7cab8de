// The input script of headless and scripted runs: one event a line,
//   frame N VERB ARGS...   # comment
// applied when retrace N begins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keynames.h"

namespace host {

struct ScriptEvent {
    enum class Kind { MouseMove, MousePos, MouseDown, MouseUp, KeyDown, KeyUp, KeyPress, KeyWord, Capture, Serial };
    uint64_t frame = 0;  // retrace number, from 1
    Kind kind = Kind::Capture;
    int x = 0, y = 0;  // mouse-move: mickeys; mouse-pos: driver coordinates
    int button = 0;    // 0 left, 1 right, 2 middle
    Key key{};
    // key-word: the BIOS key word typed with no key of its own (scan code
    // high, character low); key-down, key: the word the host's layout
    // typed with the press, 0 for the US layout's own
    uint16_t word = 0;
    int uart = 0;      // serial: 0 for COM1
    uint8_t byte = 0;  // serial: one byte that came in on the line (a line's bytes are events of their own)
    int line = 0;      // where it was written
};

struct ScriptError {
    int line;
    std::string message;
};

// Parses a whole script into `events`, in file order; on a bad line
// returns false with its number and what is wrong. Nothing else is
// touched, so this is safe to call on any text.
bool ParseScript(std::string_view text, std::vector<ScriptEvent>& events, ScriptError& error);

// The last retrace at which the script still does something (0: none).
uint64_t LastScriptedRetrace(const std::vector<ScriptEvent>& events);

}  // namespace host
