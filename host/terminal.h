// The user's terminal as the machine's display, keyboard and mouse.
//
// Text mode: shown once the program sets mode 03h, from the next vertical
// retrace on: the alternate screen in raw mode, page 0 redrawn at every
// retrace by difference. As the full display (ZARNIK_DISPLAY=terminal)
// mode 13h is shown there too, in half-block cells, with the terminal's
// mouse reporting to the INT 33h driver; otherwise mode 13h gives the
// terminal back until the next mode 03h. Output goes through a writer
// thread: a frame is drawn only when the terminal took the last one, so a
// slow terminal gets fewer frames and the machine's clock never waits.
// Typed keys become set-1 scan codes: each key's break codes follow its
// make codes after kReleaseDelayNs, or at once when the next key comes
// first; Cyrillic goes into the BIOS key buffer as CP866. At the end, on
// every path, the terminal's mode, colours, cursor and mouse reporting are
// restored, and the last text screen is printed as lines. SIGTSTP gives
// the terminal back while stopped; SIGCONT in the foreground takes it
// again and redraws.
#pragma once

#include <memory>

#include "frontend.h"
#include "terminal_picture.h"

namespace pc {
class Machine;
}

namespace host {

// How long a typed key is held down: terminals report no releases.
constexpr uint64_t kReleaseDelayNs = 30'000'000;

// Attaches the terminal front-end when standard output is a terminal:
// `fullDisplay` for mode 13h as well (with standard output not a terminal
// it is then not attached). True when attached: the machine then needs
// the host's clock.
bool AttachTerminal(pc::Machine& machine, bool fullDisplay);

// The front-end on given file descriptors.
std::unique_ptr<pc::FrontEnd> MakeTerminalFrontEnd(pc::Machine& machine, int inFd, int outFd, bool fullDisplay = false,
                                                   TerminalColours colours = TerminalColours::Palette256);

}  // namespace host
