// The keyboard of the run time: DOS console input (functions 0Bh and 07h)
// on the BIOS key buffer through INT 16h.
#include "dosrt.h"
#include "machine.h"

namespace {

// DOS keeps the second byte of an extended key between two reads of the
// console; -1 when none. A machine reset (each test's) starts it again.
class PendingByte {
public:
    int get(const pc::Machine& machine) {
        if (reset_ != machine.resets()) {
            reset_ = machine.resets();
            byte_ = -1;
        }
        return byte_;
    }
    void set(int byte) { byte_ = byte; }

private:
    uint64_t reset_ = 0;
    int byte_ = -1;
};

PendingByte& ThePendingByte() {
    static PendingByte pending;
    return pending;
}

bool KeyWaiting(pc::Machine& machine) {
    if (ThePendingByte().get(machine) >= 0) return true;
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
    PendingByte& pendingByte = ThePendingByte();
    int pending = pendingByte.get(pc::machine);
    if (pending >= 0) {
        pendingByte.set(-1);
        return pending;
    }
    CPUREGS regs = {};
    regs.ax = 0x0000;  // waits for a key
    pc::machine.softwareInterrupt(0x16, regs);
    if (LOBYTE(regs.ax) == 0) pendingByte.set(HIBYTE(regs.ax));
    return LOBYTE(regs.ax);
}
