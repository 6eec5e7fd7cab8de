// delay on the machine's clock: virtual time jumps, live time sleeps, and
// the machine's interrupts come meanwhile.
#include "dosrt.h"
#include "machine.h"

void delay(unsigned milliseconds) {
    pc::Entry entry;
    pc::machine.advanceTo(pc::machine.now() + uint64_t(milliseconds) * 1'000'000);
}
