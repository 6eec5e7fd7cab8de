// Takes what the library takes (vector 9 through ZarnikKeyboard, COM1
// with interrupts through ComOpenInt) and what a game takes (vectors 8 and
// 1Ch, counter 0 at 1000 Hz, the speaker sounding), then leaves the way a
// DOS user can make it leave:
//   BREAKT break   raises INT 23h, as DOS does on Ctrl+C or Ctrl+Break
//                  (DOSBox passes Ctrl+C as a plain byte): the program ends
//   BREAKT abort   raises INT 24h with a stand-in for DOS's critical-error
//                  prompt that answers Abort, then prints the state again
//   BREAKT exit    calls exit() without closing anything
// It prints the state before; VECCHECK, run next, prints the state after.
#include "machinestate.h"

extern "C" uint16_t zkCriticalOld[2];  // the handler the run time's INT 24h asks
extern "C" void AnswerAbort(void);
asm(".pushsection .text.AnswerAbort, \"ax\"\n"
    "AnswerAbort:\n\t"
    "movb $2, %al\n\t"
    "iret\n"
    ".popsection");

static void Ignore(BYTE event) { ComDefaultHandler(event); }

static void Tick(void) { outportb(0x20, 0x20); }
static void UserTick(void) {}

int main(int argc, char** argv) {
    PCSTR way = argc == 2 ? argv[1] : "";
    PrintMachineState();
    ComSetHandler(Ignore);
    ZarnikKeyboard();
    if (!ComOpenInt(0, 12, 7)) printf("no COM1 to open\n");
    setvect(0x1C, UserTick);
    setvect(0x08, Tick);
    outportb(0x43, 0x36);
    outportb(0x40, 1193 & 0xFF);
    outportb(0x40, 1193 >> 8);
    sound(440);
    if (way[0] == 'b') {
        asm volatile("int $0x23" : : : "memory");
        printf("INT 23h came back\n");
        return 2;
    }
    if (way[0] == 'a') {
        zkCriticalOld[0] = (uint16_t)(uint32_t)AnswerAbort;
        zkCriticalOld[1] = zkdos::DataSegment();
        uint32_t ax = 0x0000, di = 0x0002;  // a read on drive A: not ready
        asm volatile("int $0x24" : "+a"(ax), "+D"(di) : : "ebx", "ecx", "edx", "esi", "memory", "cc");
        printf((ax & 0xFF) == 2 ? "the answer was Abort\n" : "the answer was not Abort\n");
        PrintMachineState();
        return 0;
    }
    if (way[0] == 'e') exit(0);
    printf("usage: BREAKT break|abort|exit\n");
    return 2;
}
