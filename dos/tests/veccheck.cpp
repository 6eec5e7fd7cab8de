// Run after a program that ended: prints the machine's state (to compare
// with the state before that program), then waits up to five seconds for a
// byte on COM1, which a peer sends. Were COM1's interrupt still on with its
// vector pointing into the memory of the program before, that byte would
// enter this program's code at a random place.
#include "machinestate.h"

int main(void) {
    PrintMachineState();
    WORD com1 = PeekWord(0x40, 0);
    if (com1 == 0) return 1;
    WORD start = PeekWord(0x40, 0x6C);
    while (!(inportb(com1 + 5) & 0x01)) {
        if ((WORD)(PeekWord(0x40, 0x6C) - start) > 91) {
            printf("no byte came on COM1\n");
            return 1;
        }
    }
    inportb(com1);
    printf("a byte came on COM1, and nothing went astray\n");
    return 0;
}
