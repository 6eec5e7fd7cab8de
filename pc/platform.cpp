// The platform calls of the library, on the emulated machine.
#include "platform.h"

#include "machine.h"

BYTE inportb(WORD port) {
    pc::Entry entry;
    return pc::machine.in(port);
}

void outportb(WORD port, BYTE value) {
    pc::Entry entry;
    pc::machine.out(port, value);
}

PINTHANDLER getvect(BYTE vector) {
    pc::Entry entry;
    return pc::machine.vector(vector);
}

void setvect(BYTE vector, PINTHANDLER handler) {
    pc::Entry entry;
    pc::machine.setVector(vector, handler);
}

void CallInterrupt(BYTE vector, CPUREGS* pRegs) {
    pc::Entry entry;
    pc::machine.softwareInterrupt(vector, *pRegs);
}

void PollPoint(WORD site, WORD value) {
    pc::Entry entry;
    pc::machine.polled(pc::kPollLibrary | site, value);
}

WORD PeekWord(WORD segment, WORD offset) {
    pc::Entry entry;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(RealPtr(segment, offset));
    return (WORD)(bytes[0] | (bytes[1] << 8));
}

// On x86-64 hosts the transparent row copy is also built for AVX2 and the
// faster build is picked at load time; elsewhere it is plain code.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZK_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZK_VECTOR_CLONES
#endif

// Source bytes that are 0 keep the destination byte; every other byte
// replaces it. Written as a select over a fixed block, which the compiler turns into
// vector compares and blends instead of a branch per pixel.
template <UINT Block>
static inline void SelectBlock(PSTR __restrict pDst, PCSTR __restrict pSrc) {
    for (UINT i = 0; i < Block; i++) {
        char value = pSrc[i];
        pDst[i] = value != 0 ? value : pDst[i];
    }
}

// A row of at least one block, in whole blocks: the last block is moved
// back to end with the row. Bytes it covers again come out the same, as
// the select gives the same result when done twice.
template <UINT Block>
static inline void SelectRow(PSTR pDst, PCSTR pSrc, UINT count) {
    UINT done = 0;
    for (; count - done >= Block; done += Block) SelectBlock<Block>(pDst + done, pSrc + done);
    if (done < count) SelectBlock<Block>(pDst + count - Block, pSrc + count - Block);
}

ZK_VECTOR_CLONES static void CopyNonZero(PSTR pDst, PCSTR pSrc, WORD count) {
    if (count >= 32) {
        SelectRow<32>(pDst, pSrc, count);
    } else if (count >= 8) {
        SelectRow<8>(pDst, pSrc, count);
    } else {
        for (UINT i = 0; i < count; i++) {
            char value = pSrc[i];
            pDst[i] = value != 0 ? value : pDst[i];
        }
    }
}

// The clones stay inside this file: other files see one plain function.
void FarCopyNonZero(PSTR dst, PCSTR src, WORD count) { CopyNonZero(dst, src, count); }
