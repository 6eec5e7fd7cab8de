// The few ways the library reaches the PC, on a real PC under DOS: I/O
// ports, interrupt vectors, software interrupts, real-mode memory.
#pragma once

#include "cpuregs.h"

inline BYTE inportb(WORD port) {
    BYTE value;
    asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outportb(WORD port, BYTE value) { asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port)); }

// A vector read with getvect is the far address seg:off packed as
// seg * 65536 + off: restored with setvect it goes back unchanged. Our own
// handlers are near functions, below 65536, and are entered through an
// assembly stub. CPUREGS::esdx is a near pointer, ES being the program's
// segment.

// Reading memory an interrupt routine changes is a plain load on a PC.
inline void PollPoint(WORD, WORD) {}

constexpr PSTR RealPtr(WORD segment, WORD offset) { return PSTR::FromLinear((DWORD)segment * 16 + offset); }

inline WORD PeekWord(WORD segment, WORD offset) { return zkdos::FarRead16((DWORD)segment * 16 + offset); }

// Block moves on buffers and video memory. Word counts are 16-bit words.
inline void FarCopy(PSTR dst, PCSTR src, WORD count) { zkdos::FarMove(dst.Linear(), src.Linear(), count); }
inline void FarFill(PSTR dst, BYTE value, WORD count) { zkdos::FarSet(dst.Linear(), value, count); }
inline void FarCopyWords(PSTR dst, PCSTR src, WORD words) {
    zkdos::FarMove(dst.Linear(), src.Linear(), (DWORD)words * 2);
}
inline void FarFillWords(PSTR dst, WORD value, WORD words) { zkdos::FarSetWords(dst.Linear(), value, words); }
inline void FarGather(PSTR dst, PCBYTE src, const UINT* sourceX, WORD count) {
    zkdos::FarGather(dst.Linear(), src.Linear(), sourceX, count);
}
inline void FarCopyNonZero(PSTR dst, PCSTR src, WORD count) {
    zkdos::FarMoveNonZero(dst.Linear(), src.Linear(), count);
}
inline void FarCopyNonZeroRows(PSTR dst, WORD dstPitch, PCSTR src, WORD srcPitch, WORD cols, WORD rows) {
    for (WORD row = 0; row < rows; row++) {
        FarCopyNonZero(dst, src, cols);
        dst += dstPitch;
        src += srcPitch;
    }
}
