// The keyboard of the run time: DOS console input (functions 0Bh and 07h)
// on the BIOS key buffer through INT 16h.
#include "dosrt.h"
#include "machine.h"

namespace {

bool KeyWaiting(pc::Machine& machine) {
    if (machine.keyboard().dosPendingByte() >= 0) return true;
    CPUREGS regs = {};
    regs.ax = 0x0100;
    machine.softwareInterrupt(0x16, regs);
    return regs.ax != 0;
}

}  // namespace

// Looking at the key buffer is a poll: a program that only does that is
// let wait for the next event.
int kbhit(void) {
    pc::Entry entry;
    return KeyWaiting(pc::machine) ? 1 : 0;
}

int getch(void) {
    pc::Entry entry;
    pc::Keyboard& keyboard = pc::machine.keyboard();
    int pending = keyboard.dosPendingByte();
    if (pending >= 0) {
        keyboard.setDosPendingByte(-1);
        return pending;
    }
    CPUREGS regs = {};
    regs.ax = 0x0000;  // waits for a key
    pc::machine.softwareInterrupt(0x16, regs);
    if (LOBYTE(regs.ax) == 0) keyboard.setDosPendingByte(HIBYTE(regs.ax));
    return LOBYTE(regs.ax);
}
