// What the platform headers of every target declare alike: the registers
// of a software interrupt call, the vector table calls and the byte halves
// of a word. Each target's platform.h includes this and adds its own port,
// memory and block-move calls.
#pragma once

#include "zarnik.h"

// Registers of a software interrupt call, in and out. ES:DX, where a
// service takes a far pointer there, is esdx.
typedef struct _CPUREGS {
    WORD ax, bx, cx, dx, si, di;
    const void* esdx;
} CPUREGS;

void CallInterrupt(BYTE vector, CPUREGS* pRegs);

// The interrupt vector table.
PINTHANDLER getvect(BYTE vector);
void setvect(BYTE vector, PINTHANDLER handler);
// Runs `handler`, a vector's value as getvect gave it, as the CPU enters an
// interrupt routine: how a program's own routine chains to the one it
// replaced (its INT 8 to the BIOS's, which counts the tick and ends the
// interrupt). 0 does nothing.
void ChainInterrupt(PINTHANDLER handler);

#define LOBYTE(w) ((BYTE)((w)&0xFF))
#define HIBYTE(w) ((BYTE)(((w) >> 8) & 0xFF))
