// The user's terminal as the machine's text-mode display and keyboard.
//
// Shown once the program sets text mode 03h, from the next vertical
// retrace on: the alternate screen in raw mode, page 0 redrawn at every
// retrace by difference. Mode 13h gives the terminal back until the next
// mode 03h. Typed keys become set-1 scan codes: each key's break codes
// follow its make codes after kReleaseDelayNs, or at once when the next
// key comes first. At the end, on every path, the terminal's mode, colours
// and cursor are restored, and the last text screen is printed as lines.
#pragma once

#include <memory>

#include "frontend.h"

namespace pc {
class Machine;
}

namespace host {

// How long a typed key is held down: terminals report no releases.
constexpr uint64_t kReleaseDelayNs = 30'000'000;

// Attaches the terminal front-end when standard output is a terminal and
// ZARNIK_DISPLAY is not "headless". True when attached: the machine then
// needs the host's clock.
bool AttachTerminal(pc::Machine& machine);

// The front-end on given file descriptors.
std::unique_ptr<pc::FrontEnd> MakeTerminalFrontEnd(pc::Machine& machine, int inFd, int outFd);

}  // namespace host
