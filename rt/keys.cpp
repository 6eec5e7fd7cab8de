// The keyboard of the run time.
#include "dosrt.h"
#include "machine.h"

int kbhit(void) {
    pc::Entry entry;
    pc::machine.idle(pc::Machine::Wait::Keyboard);
    return 0;
}

int getch(void) {
    for (;;) {
        pc::Entry entry;
        pc::machine.idle(pc::Machine::Wait::Keyboard);
    }
}
