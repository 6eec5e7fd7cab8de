// What a program can leave behind in the machine: the keyboard vector,
// the two serial vectors, the PIC's mask bits of IRQ 3 and 4, and COM1's
// interrupt enable register and OUT2. Printed one line each, so that the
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

static void PrintMachineState(void) {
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
