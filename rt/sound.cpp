// The speaker through the 8254's counter 2 and port 61h: the same port
// writes on the emulated machine and on a real PC (the DOS build compiles
// this file too, with its own platform.h).
#include "platform.h"

void nosound(void);

static const WORD kTimerControl = 0x43;
static const WORD kCounter2 = 0x42;
static const WORD kPortB = 0x61;
static const BYTE kSpeakerOn = 0x03;  // counter 2's gate, and its output to the speaker
static const unsigned long kTimerHz = 1193182UL;

void sound(unsigned frequency) {
    if (frequency == 0) {
        nosound();
        return;
    }
    unsigned long divisor = kTimerHz / frequency;
    if (divisor == 0) divisor = 1;
    if (divisor > 0xFFFF) divisor = 0;  // 65536, the lowest the counter gives
    outportb(kTimerControl, 0xB6);      // counter 2, low then high byte, mode 3, binary
    outportb(kCounter2, (BYTE)(divisor & 0xFF));
    outportb(kCounter2, (BYTE)(divisor >> 8));
    outportb(kPortB, (BYTE)(inportb(kPortB) | kSpeakerOn));
}

void nosound(void) { outportb(kPortB, (BYTE)(inportb(kPortB) & ~kSpeakerOn)); }
