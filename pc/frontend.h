// What the host side plugs into the machine: a window, the terminal, an
// input script. The machine calls these on its own (main) thread only.
#pragma once

#include <cstdint>

namespace pc {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // INT 10h set a mode (03h or 13h).
    virtual void modeSet(uint8_t mode) { (void)mode; }
    // Retrace `number` (counted from 1 at the machine's start) begins.
    virtual void retrace(uint64_t number) { (void)number; }
    // Whether the next retrace has work for this front-end (a changed
    // picture to draw, host events to take, scripted events). A live
    // machine with nothing else to do sleeps through retraces that no
    // front-end needs and that the program does not look for.
    virtual bool needsRetrace() const { return false; }
    // The console's bell (character 7) sounds.
    virtual void bell() {}
    // A service point: take host input (window events, typed keys).
    virtual void poll() {}
    // The machine is going away (program end, any exit path).
    virtual void shutdown() {}
};

}  // namespace pc
