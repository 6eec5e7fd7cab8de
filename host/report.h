// How the host side speaks to the user and ends a run.
//
// Errors: a function that can fail returns false and says why in a
// `std::string& error`; the caller that cannot go on ends the run with
// End() and the status of the table below (the README has the same).
// Messages quote what the user gave with control bytes escaped.
#pragma once

#include <string>
#include <string_view>

namespace pc {
class Machine;
}

namespace host {

enum ExitStatus : int {
    kExitNormal = 0,
    kExitRefused = 1,        // the program refused to go on, or its line failed
    kExitBadSetting = 2,     // a ZARNIK_* value, its file or its line cannot be used
    kExitCaptureFailed = 3,  // a capture could not be written
    kExitHeadlessLimit = 124,
    kExitSignal = 128,  // plus the signal's number
};

// The text with control bytes (C0, DEL, C1) and bytes that are not UTF-8
// written as \xNN, a backslash as \\: safe to put on a terminal.
std::string Printable(std::string_view text);

// "zarnik: MESSAGE" on standard error, made printable; the run goes on.
void Say(const std::string& message);

// Ends the run: the front-ends shut down (links removed, terminal
// restored), then "zarnik: MESSAGE" and the status.
[[noreturn]] void End(pc::Machine& machine, int status, const std::string& message);

}  // namespace host
