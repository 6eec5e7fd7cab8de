// What a device is wired to on the PC's board, handed to its constructor:
// the clock and the timer queue, the PIC to take its IRQ line from, the
// poll sink, real memory and the interrupt vectors. The machine builds one
// board for all its devices; a test bench builds its own
// (tests/support/devicebench.h), so a device runs without the machine.
#pragma once

#include <array>
#include <cstdint>

#include "clock.h"
#include "pic.h"
#include "platform.h"
#include "scheduler.h"

namespace pc {

// Where a device reports that the program waits on it.
class PollSink {
public:
    virtual ~PollSink() = default;
    // The program read state at `site` (a port, or kPollService...) and
    // found `value`. A run of polls that find nothing changed, with no
    // other work between, is a program waiting: time passes to the next
    // event.
    virtual void polled(uint32_t site, uint32_t value) = 0;
    // The program waits for anything to happen (a BIOS call that waits).
    // Returns with what came delivered, interrupts included.
    virtual void waitForEvent() = 0;
};

// Where a program polls: a port, or a service that only reports state.
enum : uint32_t {
    kPollService = 0x10000,  // | interrupt << 8 | function
    kPollLibrary = 0x20000,  // | the library's own site number
};

using VectorTable = std::array<PINTHANDLER, 256>;

struct Board {
    Clock& clock;
    Scheduler& scheduler;
    Pic& pic;
    PollSink& polls;
    char* memory;          // the 1 MB of real memory
    VectorTable& vectors;  // where the BIOS parts of a device put their handlers

    // The device's output onto IRQ line `irq`.
    IrqLine irqLine(int irq) const { return pic.connect(irq); }
};

}  // namespace pc
