// What a program can leave behind in the machine: the timer and keyboard
// vectors, the two serial vectors, the PIC's mask bits of IRQ 3 and 4,
// COM1's interrupt enable register and OUT2, counter 0's rate and the
// speaker. Printed one line each, so that the
// state after a program can be compared with the state before it.
#pragma once

#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

static void PrintHex(DWORD value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    char text[9];
    for (int i = 0; i < digits; i++) text[i] = kDigits[(value >> (4 * (digits - 1 - i))) & 15];
    text[digits] = 0;
    printf(text);
}

static void PrintVector(BYTE vector) {
    printf("vector ");
    PrintHex(vector, 2);
    printf(": ");
    PrintHex(PeekWord(0, (WORD)(vector * 4 + 2)), 4);
    printf(":");
    PrintHex(PeekWord(0, (WORD)(vector * 4)), 4);
    printf("\n");
}

// Counter 0 at the BIOS's 65536 passes 2000 within half a millisecond;
// at a rate above 600 Hz it never does (0 is a count like any other).
static void PrintTimerState(void) {
    BOOL slow = FALSE;
    for (WORD look = 0; look < 20000 && !slow; look++) {
        outportb(0x43, 0x00);  // latch counter 0
        WORD count = inportb(0x40);
        count |= (WORD)(inportb(0x40) << 8);
        slow = count > 2000;
    }
    printf(slow ? "counter 0 at the BIOS's rate\n" : "counter 0 fast\n");
    printf((inportb(0x61) & 0x03) ? "speaker on\n" : "speaker off\n");
}

static void PrintMachineState(void) {
    PrintVector(0x08);
    PrintVector(0x1C);
    PrintTimerState();
    PrintVector(0x09);
    PrintVector(0x0B);
    PrintVector(0x0C);
    BYTE mask = inportb(0x21);
    printf((mask & 0x08) ? "IRQ 3 masked\n" : "IRQ 3 unmasked\n");
    printf((mask & 0x10) ? "IRQ 4 masked\n" : "IRQ 4 unmasked\n");
    WORD com1 = PeekWord(0x40, 0);
    if (com1 == 0) {
        printf("no COM1\n");
        return;
    }
    BYTE lcr = inportb(com1 + 3);
    outportb(com1 + 3, lcr & 0x7F);
    printf("COM1 IER ");
    PrintHex(inportb(com1 + 1), 2);
    outportb(com1 + 3, lcr);
    printf((inportb(com1 + 4) & 0x08) ? ", OUT2 on\n" : ", OUT2 off\n");
}
