// The platform calls of the library on a real-mode PC: vectors through
// DOS, software interrupts through the vector table, far block moves.
#include "platform.h"

namespace {

struct Seg {
    uint16_t segment;
    uint32_t offset;  // below 16 + the chunk size: never past 64 KB
};

Seg Split(uint32_t linear) { return {(uint16_t)(linear >> 4), linear & 15}; }

// Chunks keep every offset of a string instruction inside its segment.
const uint32_t kChunk = 0x8000;

// Double-word moves, then the last 0 to 3 bytes: on a 386 a movsd costs
// what a movsb does. Forward double words are safe for dst below src even
// when the two overlap, since each one is read before it is written.
void MoveForward(uint32_t dst, uint32_t src, uint32_t count) {
    Seg d = Split(dst), s = Split(src);
    uint32_t di = d.offset, si = s.offset, cx = count >> 2, rest = count & 3;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\t"
        "mov %w4, %%ds\n\tmov %w5, %%es\n\t"
        "cld\n\taddr32 rep movsl\n\t"
        "mov %3, %%ecx\n\taddr32 rep movsb\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+D"(di), "+S"(si), "+c"(cx)
        : "r"(rest), "r"(s.segment), "r"(d.segment)
        : "memory");
}

// Copies count bytes down from the last one.
void MoveBackward(uint32_t dst, uint32_t src, uint32_t count) {
    Seg d = Split(dst), s = Split(src);
    uint32_t di = d.offset + count - 1, si = s.offset + count - 1, cx = count;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\t"
        "mov %w3, %%ds\n\tmov %w4, %%es\n\t"
        "std\n\taddr32 rep movsb\n\tcld\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+D"(di), "+S"(si), "+c"(cx)
        : "r"(s.segment), "r"(d.segment)
        : "memory");
}

}  // namespace

namespace zkdos {

uint16_t textModeSets = 0;

void FarMove(uint32_t dst, uint32_t src, uint32_t count) {
    if (count == 0 || dst == src) return;
    if (dst > src && dst < src + count) {
        while (count > 0) {
            uint32_t n = count < kChunk ? count : kChunk;
            count -= n;
            MoveBackward(dst + count, src + count, n);
        }
        return;
    }
    while (count > 0) {
        uint32_t n = count < kChunk ? count : kChunk;
        MoveForward(dst, src, n);
        dst += n, src += n, count -= n;
    }
}

// Four bytes at a time: a double word of the source whose bytes are all 0
// leaves the destination alone, one with none 0 is stored whole, and a
// mixed one is merged through a mask of its nonzero bytes. The last 0 to 3
// bytes go one by one.
void FarMoveNonZero(uint32_t dst, uint32_t src, uint32_t count) {
    while (count > 0) {
        uint32_t n = count < kChunk ? count : kChunk;
        Seg d = Split(dst), s = Split(src);
        uint32_t di = d.offset, si = s.offset, cx = n >> 2, rest = n & 3;
        asm volatile(
            "pushw %%ds\n\tpushw %%es\n\t"
            "mov %5, %%es\n\tmov %4, %%ds\n\tcld\n\t"
            "jecxz 5f\n"
            "1:\taddr32 lodsl\n\t"
            "movl %%eax, %%ebx\n\t"
            "andl $0x7F7F7F7F, %%ebx\n\t"
            "addl $0x7F7F7F7F, %%ebx\n\t"  // bit 7 of a byte: its low 7 bits are not all 0
            "orl %%eax, %%ebx\n\t"
            "andl $0x80808080, %%ebx\n\t"  // bit 7 of a byte: the byte is not 0
            "jz 3f\n\t"
            "cmpl $0x80808080, %%ebx\n\t"
            "je 2f\n\t"
            "shrl $7, %%ebx\n\t"
            "imull $0xFF, %%ebx, %%ebx\n\t"  // 0xFF under each nonzero byte
            "notl %%ebx\n\t"
            "andl %%es:(%%edi), %%ebx\n\t"
            "orl %%ebx, %%eax\n"
            "2:\taddr32 stosl\n\t"
            "addr32 loop 1b\n\t"
            "jmp 5f\n"
            "3:\taddl $4, %%edi\n\t"
            "addr32 loop 1b\n"
            "5:\tmovl %%edx, %%ecx\n\t"
            "jecxz 7f\n"
            "6:\taddr32 lodsb\n\t"
            "testb %%al, %%al\n\tjz 4f\n\t"
            "movb %%al, %%es:(%%edi)\n"
            "4:\tincl %%edi\n\tdecl %%ecx\n\tjnz 6b\n"
            "7:\tpopw %%es\n\tpopw %%ds"
            : "+D"(di), "+S"(si), "+c"(cx)
            : "d"(rest), "m"(s.segment), "m"(d.segment)
            : "eax", "ebx", "memory", "cc");
        dst += n, src += n, count -= n;
    }
}

void FarSet(uint32_t dst, uint8_t value, uint32_t count) {
    while (count > 0) {
        uint32_t n = count < kChunk ? count : kChunk;
        Seg d = Split(dst);
        uint32_t di = d.offset, cx = n;
        asm volatile("pushw %%es\n\tmov %w3, %%es\n\tcld\n\taddr32 rep stosb\n\tpopw %%es"
                     : "+D"(di), "+c"(cx)
                     : "a"(value), "r"(d.segment)
                     : "memory");
        dst += n, count -= n;
    }
}

// Double-word stores of the word twice, and a last word when the count is odd.
void FarSetWords(uint32_t dst, uint16_t value, uint32_t words) {
    uint32_t pair = value | (uint32_t)value << 16;
    while (words > 0) {
        uint32_t n = words < kChunk / 2 ? words : kChunk / 2;
        Seg d = Split(dst);
        uint32_t di = d.offset, cx = n >> 1, odd = n & 1;
        asm volatile(
            "pushw %%es\n\tmov %w4, %%es\n\tcld\n\taddr32 rep stosl\n\t"
            "mov %3, %%ecx\n\taddr32 rep stosw\n\tpopw %%es"
            : "+D"(di), "+c"(cx)
            : "a"(pair), "r"(odd), "r"(d.segment)
            : "memory");
        dst += 2 * n, words -= n;
    }
}

// dst[k] = src[index[k]] for count bytes: FS holds the source's segment and
// ES the destination's for the whole row.
void FarGather(uint32_t dst, uint32_t src, const uint16_t* index, uint32_t count) {
    if (count == 0) return;
    Seg d = Split(dst), s = Split(src);
    uint32_t di = d.offset, si = (uint32_t)index, cx = count, base = s.offset;
    asm volatile(
        "pushw %%es\n\tmov %4, %%fs\n\tmov %5, %%es\n\tcld\n"
        "1:\tmovzwl (%%si), %%ebx\n\t"
        "addl %3, %%ebx\n\t"
        "movb %%fs:(%%ebx), %%al\n\t"
        "addr32 stosb\n\t"
        "addw $2, %%si\n\t"
        "decl %%ecx\n\tjnz 1b\n\t"
        "popw %%es"
        : "+D"(di), "+S"(si), "+c"(cx)
        : "d"(base), "m"(s.segment), "m"(d.segment)
        : "eax", "ebx", "memory", "cc");
}

uint32_t AllocBlock(uint32_t bytes) {
    if (bytes > 0xFFFF0) return 0;
    // No bytes still get a block of their own (a picture of width or
    // height 0), as malloc(0) does on Linux and the page.
    uint32_t ax = 0x4800, bx = bytes == 0 ? 1 : (bytes + 15) >> 4;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=@ccc"(failed) : : "memory");
    return failed ? 0 : (ax & 0xFFFF) * 16;
}

void FreeBlock(uint32_t linear) {
    if (linear == 0 || (linear & 15) != 0) return;  // DOS blocks start on a paragraph
    uint32_t ax = 0x4900;
    asm volatile("pushw %%es\n\tmov %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(ax)
                 : "r"((uint16_t)(linear >> 4))
                 : "memory", "cc");
}

}  // namespace zkdos

// ---- vectors ----

extern "C" {
extern PINTHANDLER zkIntSlots[4];
void zkIntStub0(void);
void zkIntStub1(void);
void zkIntStub2(void);
void zkIntStub3(void);
uint16_t zkCallTarget[2];   // offset, segment
uint16_t zkChainTarget[2];  // the same for ChainInterrupt, which may run inside CallInterrupt's call
}

namespace {

void (*const kStubs[4])(void) = {zkIntStub0, zkIntStub1, zkIntStub2, zkIntStub3};
BYTE slotVector[4];      // the vector a stub serves, plus one; 0: free
uint32_t slotBefore[4];  // that vector as it was before the stub took it: seg * 65536 + off

uint32_t RawVector(BYTE vector) {
    uint32_t value;
    asm volatile("mov %w1, %%fs\n\tmovl %%fs:(%k2), %0" : "=r"(value) : "r"(0), "r"(vector * 4u) : "memory");
    return value;
}

// One double-word store: no interrupt can see half a vector. Used where no
// DOS call may be made (inside INT 24h).
void WriteRawVector(BYTE vector, uint32_t value) {
    asm volatile("mov %w0, %%fs\n\tmovl %2, %%fs:(%k1)" : : "r"(0), "r"(vector * 4u), "r"(value) : "memory");
}

void SetRawVector(BYTE vector, uint16_t segment, uint16_t offset) {
    uint32_t ax = 0x2500u | vector, dx = offset;
    asm volatile("pushw %%ds\n\tmov %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(ax)
                 : "d"(dx), "r"(segment)
                 : "memory", "cc");
}

void ReleaseSlot(BYTE vector) {
    for (int k = 0; k < 4; k++) {
        if (slotVector[k] == vector + 1) slotVector[k] = 0;
    }
}

}  // namespace

PINTHANDLER getvect(BYTE vector) {
    uint32_t ax = 0x3500u | vector, bx = 0, es = 0;
    asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %w2\n\tpopw %%es"
                 : "+a"(ax), "+b"(bx), "=r"(es)
                 :
                 : "memory", "cc");
    return (PINTHANDLER)(((es & 0xFFFF) << 16) | (bx & 0xFFFF));
}

void setvect(BYTE vector, PINTHANDLER handler) {
    uint32_t value = (uint32_t)handler;
    if (value > 0xFFFF || value == 0) {
        ReleaseSlot(vector);
        SetRawVector(vector, (uint16_t)(value >> 16), (uint16_t)value);
        return;
    }
    int slot = -1;
    for (int k = 0; k < 4 && slot < 0; k++) {
        if (slotVector[k] == vector + 1) slot = k;
    }
    for (int k = 0; k < 4 && slot < 0; k++) {
        if (slotVector[k] == 0) {
            slot = k;
            slotBefore[k] = RawVector(vector);
        }
    }
    if (slot < 0) return;  // four handlers of our own at most
    asm volatile("cli");
    zkIntSlots[slot] = handler;
    slotVector[slot] = (BYTE)(vector + 1);
    SetRawVector(vector, zkdos::DataSegment(), (uint16_t)(uint32_t)kStubs[slot]);
    asm volatile("sti");
}

// The service is entered as the CPU enters an interrupt: flags pushed,
// interrupts off, then a far call to the address in the vector table; its
// IRET takes the flags back.
void CallInterrupt(BYTE vector, CPUREGS* pRegs) {
    zkCallTarget[0] = PeekWord(0, (WORD)(vector * 4));
    zkCallTarget[1] = PeekWord(0, (WORD)(vector * 4 + 2));
    if (zkCallTarget[0] == 0 && zkCallTarget[1] == 0) return;  // no service there
    uint32_t ax = pRegs->ax, bx = pRegs->bx, cx = pRegs->cx, dx = pRegs->dx, si = pRegs->si, di = pRegs->di;
    if (pRegs->esdx) dx = (uint16_t)(uint32_t)pRegs->esdx;
    asm volatile(
        "push %%ebp\n\tpushw %%ds\n\tpushw %%es\n\t"
        "pushfw\n\tcli\n\tlcallw *zkCallTarget\n\t"
        "popw %%es\n\tpopw %%ds\n\tpop %%ebp"
        : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di)
        :
        : "memory", "cc");
    if (vector == 0x10 && (pRegs->ax & 0xFF7F) == 0x0003) zkdos::textModeSets++;
    pRegs->ax = (WORD)ax, pRegs->bx = (WORD)bx, pRegs->cx = (WORD)cx;
    pRegs->dx = (WORD)dx, pRegs->si = (WORD)si, pRegs->di = (WORD)di;
}

// A vector's old value is one of ours (a near function, entered by a
// call) or a far address (a BIOS or DOS routine, entered as the CPU
// enters it: flags pushed, interrupts off, a far call; its IRET returns).
void ChainInterrupt(PINTHANDLER handler) {
    uint32_t value = (uint32_t)handler;
    if (value == 0) return;
    if (value <= 0xFFFF) {
        handler();
        return;
    }
    zkChainTarget[0] = (uint16_t)value;
    zkChainTarget[1] = (uint16_t)(value >> 16);
    asm volatile(
        "push %%ebp\n\tpushw %%ds\n\tpushw %%es\n\t"
        "pushfw\n\tcli\n\tlcallw *zkChainTarget\n\t"
        "popw %%es\n\tpopw %%ds\n\tpop %%ebp"
        :
        :
        : "eax", "ebx", "ecx", "edx", "esi", "edi", "memory", "cc");
}

// ---- what the run time gives back on every way out ----
//
// A program can end without undoing what the library took: by exit() or a
// return from main that skips DosKeyboard or ComCloseInt, by Ctrl+C or
// Ctrl+Break (INT 23h) or by a critical error's Abort (INT 24h). Its memory
// is then freed while vectors still point into it and the UART can still
// raise its interrupt. This puts back the state from before: the serial
// port opened with interrupts gets its interrupt enable register, OUT2 and
// its PIC mask bit, counter 0 its 18.2 Hz and the speaker goes quiet,
// then every vector that one of our stubs serves (8 and 1Ch among them,
// if the program took them) gets the value it had before. Port I/O and direct vector writes only: it also
// runs inside INT 24h, where DOS takes no call.

namespace {

const WORD kPicMask = 0x21;
const WORD kRegIntEnable = 1;
const WORD kRegLineCtrl = 3;
const WORD kRegModemCtrl = 4;
const BYTE kOut2 = 0x08;
const BYTE kDlab = 0x80;

BYTE WithBits(BYTE value, BYTE from, BYTE bits) { return (BYTE)((value & ~bits) | (from & bits)); }

void GiveBackSerialPort() {
    if (comIntPort > 1) return;
    BYTE port = comIntPort;
    WORD base = comPortAddr[port];
    outportb(base + kRegLineCtrl, inportb(base + kRegLineCtrl) & ~kDlab);
    outportb(base + kRegIntEnable, comSavedIntEnable[port]);
    outportb(base + kRegModemCtrl, WithBits(inportb(base + kRegModemCtrl), comSavedModemCtrl, kOut2));
    BYTE line = port == 0 ? 0x10 : 0x08;  // IRQ 4, IRQ 3
    outportb(kPicMask, WithBits(inportb(kPicMask), comSavedPicMask, line));
    comOpened[port] = FALSE;
    comIntPort = 0xFF;
}

// The timer as DOS keeps it: counter 0 at 18.2 Hz (mode 3, 65536), the
// speaker off (counter 2's gate and its way to the speaker, port 61h bits
// 0 and 1).
void GiveBackTimer() {
    outportb(0x43, 0x36);
    outportb(0x40, 0);
    outportb(0x40, 0);
    outportb(0x61, inportb(0x61) & ~0x03);
}

}  // namespace

extern "C" void zkDosGiveBack(void) {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    GiveBackSerialPort();
    GiveBackTimer();
    for (int k = 0; k < 4; k++) {
        if (slotVector[k] == 0) continue;
        WriteRawVector((BYTE)(slotVector[k] - 1), slotBefore[k]);
        slotVector[k] = 0;
    }
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}
