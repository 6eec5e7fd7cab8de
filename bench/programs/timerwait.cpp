// Mode 13h and `while (!kbhit());` with vector 8 taken: the program's own
// IRQ 0 routine counts the ticks of counter 0 set to RATE Hz (18 for the
// BIOS's 18.2) and chains to the BIOS's at its 18.2 Hz. The cost of a
// game's timer in a program that only waits.
//   timerwait RATE
#include <cstdlib>

#include "dosrt.h"
#include "platform.h"
#include "zarnik.h"

static volatile DWORD ticks = 0;
static DWORD divisor = 65536;
static DWORD sinceBios = 0;
static PINTHANDLER biosTimer = 0;

static void Timer(void) {
    ticks = ticks + 1;
    sinceBios += divisor;
    if (sinceBios >= 65536) {
        sinceBios -= 65536;
        ChainInterrupt(biosTimer);  // the BIOS's tick, and its end of the interrupt
    } else {
        outportb(0x20, 0x20);
    }
}

int main(int argc, char** argv) {
    long rate = argc > 1 ? std::atol(argv[1]) : 18;
    if (rate > 18) divisor = 1193182 / rate;
    SetDisplayMode(1);
    biosTimer = getvect(8);
    setvect(8, Timer);
    outportb(0x43, 0x36);
    outportb(0x40, (BYTE)(divisor & 0xFF));
    outportb(0x40, (BYTE)((divisor >> 8) & 0xFF));
    while (!kbhit()) {
    }
    getch();
    outportb(0x43, 0x36);
    outportb(0x40, 0);
    outportb(0x40, 0);
    setvect(8, biosTimer);
    SetDisplayMode(0);
    return 0;
}
