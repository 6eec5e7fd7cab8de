// The checks of the DOS-side test programs: one line per check, "ok" or
// "FAIL" with the value got (and the one wanted), counted for the summary.
// Numbers are printed by hand: the run time's printf takes no directives.
#pragma once

#include "zarnik.h"
#include "dosrt.h"

static int passed = 0;
static int failed = 0;

static void PrintNumber(long value) {
    char text[16];
    int n = 15;
    text[n] = 0;
    DWORD magnitude = value < 0 ? (DWORD)0 - (DWORD)value : (DWORD)value;
    do {
        text[--n] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) text[--n] = '-';
    printf(text + n);
}

static void Check(PCSTR name, long got, long want) {
    printf(got == want ? "ok   " : "FAIL ");
    printf(name);
    printf(": ");
    PrintNumber(got);
    if (got != want) {
        printf(", wanted ");
        PrintNumber(want);
        failed++;
    } else {
        passed++;
    }
    printf("\n");
}
