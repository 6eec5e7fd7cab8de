// Runs a program (HELLO.COM) in memory holes of a set size: the largest
// free block DOS has is made the hole, with a block of ours right after it
// that holds a pattern. A program that needs more than the hole must refuse
// (its message, status 1) and leave that block, and the memory control
// block in front of it, as they were; one that fits runs as usual. The
// run's lines go to standard output; dos/tests/tight.expected has them.
#include "check.h"
#include "platform.h"

static const WORD kPatternBytes = 0x7000;  // where a stack at FFFCh would land, and beyond

struct ExecBlock {
    WORD environment;  // 0: a copy of ours
    WORD tail[2];      // offset, segment
    WORD fcb1[2];
    WORD fcb2[2];
};

static uint32_t savedEsp;
static uint16_t savedSs;

// DOS function 4B00h; DOS 2 keeps no register but CS:IP, so the stack is
// put back by hand. Returns the child's exit status, or -1 when DOS did
// not run it.
static int Run(PCSTR path) {
    static char name[16];
    static char tail[] = "\0\r";
    WORD n = 0;
    for (; n < sizeof name - 1 && path[n]; n++) name[n] = path[n];
    name[n] = 0;
    static ExecBlock block;
    WORD self = zkdos::DataSegment();
    block = {0, {(WORD)(uint32_t)tail, self}, {0x5C, self}, {0x6C, self}};
    uint32_t ax = 0x4B00, bx = (uint32_t)&block, dx = (uint32_t)name;
    bool failed;
    asm volatile(
        "push %%ebp\n\tpushw %%ds\n\tpushw %%es\n\tpushw %%fs\n\tpushw %%gs\n\t"
        "mov %%ss, %%cs:%[ss]\n\tmovl %%esp, %%cs:%[sp]\n\t"
        "int $0x21\n\t"
        "cli\n\tmov %%cs:%[ss], %%ss\n\tmovl %%cs:%[sp], %%esp\n\tsti\n\t"
        "popw %%gs\n\tpopw %%fs\n\tpopw %%es\n\tpopw %%ds\n\tpop %%ebp"
        : "+a"(ax), "+b"(bx), "+d"(dx), "=@ccc"(failed), [ss] "+m"(savedSs), [sp] "+m"(savedEsp)
        :
        : "ecx", "esi", "edi", "memory");
    if (failed) return -1;
    ax = 0x4D00;
    asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
    return (int)(ax & 0xFF);
}

static WORD Largest(void) {
    uint32_t ax = 0x4800, bx = 0xFFFF;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx) : : "memory", "cc");
    return (WORD)bx;
}

static BYTE Pattern(WORD i) { return (BYTE)(i * 7 + 1); }

static void Hole(PCSTR what, WORD paragraphs, int wantStatus) {
    printf(what);
    printf(":\n");
    // Everything free is ours: the hole first, then what follows it, then
    // whatever else is left.
    DWORD held[16];
    int count = 0;
    DWORD hole = zkdos::AllocBlock((DWORD)paragraphs * 16);
    WORD rest;
    while (count < 16 && (rest = Largest()) != 0) held[count++] = zkdos::AllocBlock((DWORD)rest * 16);
    DWORD next = count > 0 ? held[0] : 0;
    Check("the block after the hole is ours", next == hole + ((DWORD)paragraphs + 1) * 16, 1);
    PSTR pNext = PSTR::FromLinear(next);
    WORD bytes = kPatternBytes;
    for (WORD i = 0; i < bytes; i++) pNext[i] = (char)Pattern(i);
    PCSTR pHeader = PSTR::FromLinear(next - 16);
    BYTE kind = (BYTE)pHeader[0];
    WORD owner = (WORD)((BYTE)pHeader[1] | (BYTE)pHeader[2] << 8);
    WORD size = (WORD)((BYTE)pHeader[3] | (BYTE)pHeader[4] << 8);

    zkdos::FreeBlock(hole);
    Check("HELLO.COM's exit status", Run("HELLO.COM"), wantStatus);

    // DOSBox's loader, before the program's first instruction, writes its
    // start frame (up to 8 bytes) under FFFFh of the program's segment
    // whatever the block's size; real DOS keeps the stack in the block.
    // Changes within one such run are not the program's doing.
    WORD first = bytes, last = 0;
    for (WORD i = 0; i < bytes; i++) {
        if ((BYTE)pNext[i] == Pattern(i)) continue;
        if (first == bytes) first = i;
        last = i;
    }
    Check("bytes of the next block changed, beyond DOSBox's loader frame",
          first == bytes || last - first < 8 ? 0 : last - first + 1, 0);
    Check("its memory control block kept",
          (BYTE)pHeader[0] == kind && (WORD)((BYTE)pHeader[1] | (BYTE)pHeader[2] << 8) == owner &&
              (WORD)((BYTE)pHeader[3] | (BYTE)pHeader[4] << 8) == size,
          1);
    while (count > 0) zkdos::FreeBlock(held[--count]);
}

int main(void) {
    Hole("a 40 KB hole", 0x0A00, 1);
    Hole("a 63 KB hole", 0x0FC0, 1);
    Hole("a 65 KB hole", 0x1040, 0);
    printf("TIGHT: ");
    PrintNumber(passed);
    printf(" passed, ");
    PrintNumber(failed);
    printf(" failed\n");
    return failed ? 1 : 0;
}
