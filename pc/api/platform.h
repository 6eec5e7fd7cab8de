// The few ways the library reaches the PC: I/O ports, interrupt vectors,
// software interrupts, real-mode memory. This is the only header of the
// emulated machine that lib/ includes; a DOS build supplies its own.
#pragma once

#include <string.h>

#include "cpuregs.h"

namespace pc {
extern char realMemory[0x100000];
}

// x86 port input and output.
BYTE inportb(WORD port);
void outportb(WORD port, BYTE value);

// The program read `value` from memory that only an interrupt routine
// changes (a receive count, the key ring). On a PC that is a plain load;
// here it is a service point of the machine, where a program that keeps
// finding the same value may be let wait for the next event.
void PollPoint(WORD site, WORD value);

// A segment:offset address of the 1 MiB real-mode space.
constexpr PSTR RealPtr(WORD segment, WORD offset) { return &pc::realMemory[(DWORD)segment * 16 + offset]; }

// One word of real-mode memory (the BIOS data area, say), read as the
// CPU reads it: little-endian.
WORD PeekWord(WORD segment, WORD offset);

// Block moves on buffers and video memory. Word counts are 16-bit words.
inline void FarCopy(PSTR dst, PCSTR src, WORD count) { memmove(dst, src, count); }
inline void FarFill(PSTR dst, BYTE value, WORD count) { memset(dst, value, count); }
inline void FarCopyWords(PSTR dst, PCSTR src, WORD words) { memmove(dst, src, (DWORD)words * 2); }
inline void FarFillWords(PSTR dst, WORD value, WORD words) {
    if (LOBYTE(value) == HIBYTE(value)) {
        memset(dst, LOBYTE(value), (DWORD)words * 2);
        return;
    }
    for (WORD i = 0; i < words; i++) {
        dst[2 * i] = (char)LOBYTE(value);
        dst[2 * i + 1] = (char)HIBYTE(value);
    }
}

// The colour-key copy of the transparent blitters: source bytes that are 0
// leave the destination byte as it is. The Rows form copies `rows` rows of
// `cols` bytes, each side's rows its pitch apart.
void FarCopyNonZero(PSTR dst, PCSTR src, WORD count);
void FarCopyNonZeroRows(PSTR dst, WORD dstPitch, PCSTR src, WORD srcPitch, WORD cols, WORD rows);

namespace pc {
// Which build of the colour-key copy runs: "avx512bw", "avx2", "sse2" or
// "plain" (x86-64 hosts have all four), null for the fastest the CPU
// runs. False, and nothing changes, when the CPU lacks it. For tests.
bool UseColourKeyCopy(const char* build);
}  // namespace pc
