// Waits in plain code, never calling into the library in its loops: for
// five ticks of a count its own INT 1Ch routine keeps, then for three of
// the BIOS's tick count at 0040:006C, read as memory. Prints the count.
#include "dosrt.h"
#include "platform.h"
#include "zarnik.h"

static volatile WORD ticks = 0;
static PINTHANDLER oldTick = 0;

static void Tick(void) {
    ticks = ticks + 1;
    ChainInterrupt(oldTick);
}

int main() {
    oldTick = getvect(0x1C);
    setvect(0x1C, Tick);
    for (int i = 0; i < 5; i++) {
        WORD seen = ticks;
        while (ticks == seen) {
        }
    }
    volatile WORD* biosTicks = (volatile WORD*)RealPtr(0x40, 0x6C);
    WORD start = *biosTicks;
    while ((WORD)(*biosTicks - start) < 3) {
    }
    setvect(0x1C, oldTick);
    printf("%u ticks\n", (unsigned)ticks);
    return 0;
}
