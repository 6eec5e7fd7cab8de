// The DOS run time: console, keyboard, files, heap, numbers, start and exit.
#include "dosrt.h"
#include "format.h"

namespace {

struct Regs {
    uint32_t ax, bx, cx, dx, si, di;
};

// INT 21h with the registers in and out; true when DOS set the carry flag.
bool Dos(Regs& r) {
    bool carry;
    asm volatile("pushw %%es\n\tint $0x21\n\tpopw %%es"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
                 :
                 : "memory");
    return carry;
}

int DosWrite(int file, const char* bytes, WORD count) {
    Regs r = {0x4000, (uint32_t)file, count, (uint32_t)bytes, 0, 0};
    return Dos(r) ? -1 : (int)(r.ax & 0xFFFF);
}

}  // namespace

// ---- console and keyboard ----

namespace {

// Standard output in chunks, each line end as CR LF.
struct ConsoleOut {
    char chunk[130];
    WORD used = 0;
    void Flush() {
        if (used > 0) DosWrite(1, chunk, used);
        used = 0;
    }
};

void PutOnConsole(void* context, char ch) {
    ConsoleOut& out = *(ConsoleOut*)context;
    if (ch == '\n') out.chunk[out.used++] = '\r';
    out.chunk[out.used++] = ch;
    if (out.used >= 128) out.Flush();
}

}  // namespace

int printf(PCSTR format, ...) {
    va_list list;
    va_start(list, format);
    zkfmt::VaArguments args(list);
    va_end(list);
    ConsoleOut out;
    int length = zkfmt::Format(PutOnConsole, &out, format, args);
    out.Flush();
    return length;
}

int puts(PCSTR text) {
    ConsoleOut out;
    for (PCSTR p = text; *p != 0; ++p) PutOnConsole(&out, *p);
    PutOnConsole(&out, '\n');
    out.Flush();
    return 0;
}

int sprintf(PSTR buffer, PCSTR format, ...) {
    va_list list;
    va_start(list, format);
    zkfmt::VaArguments args(list);
    va_end(list);
    return zkfmt::FormatToBuffer(buffer, 0xFFFFFFFF, format, args);
}

int snprintf(PSTR buffer, DWORD size, PCSTR format, ...) {
    va_list list;
    va_start(list, format);
    zkfmt::VaArguments args(list);
    va_end(list);
    return zkfmt::FormatToBuffer(buffer, size, format, args);
}

// Once the program has set text mode 03h, putch writes the cell at the BIOS
// cursor itself, as a direct-video console does: every byte but the four
// controls is shown as its glyph (a DOS console write would expand tabs).
// Its attribute is the one under the cursor at the first putch after the
// mode set, blink bit cleared. Before that the byte goes to DOS's console
// output, standard output.
namespace {

const WORD kColumns = 80;
const WORD kRows = 25;
BYTE consoleAttr = 0;
uint16_t consoleModeSet = 0;  // the mode set whose attribute consoleAttr is

void SetCursor(WORD column, WORD row) {
    CPUREGS regs = {};
    regs.ax = 0x0200;
    regs.dx = (WORD)((row << 8) | column);
    CallInterrupt(0x10, &regs);
}

void ScrollUp(BYTE attr) {
    CPUREGS regs = {};
    regs.ax = 0x0601;
    regs.bx = (WORD)(attr << 8);
    regs.dx = (WORD)(((kRows - 1) << 8) | (kColumns - 1));
    CallInterrupt(0x10, &regs);
}

void ScreenPut(BYTE ch) {
    WORD cursor = PeekWord(0x40, 0x50);
    WORD column = cursor & 0xFF, row = cursor >> 8;
    if (column >= kColumns) column = kColumns - 1;
    if (row >= kRows) row = kRows - 1;
    PSTR cell = RealPtr(0xB800, (WORD)((row * kColumns + column) * 2));
    if (consoleModeSet != zkdos::textModeSets) {
        consoleAttr = (BYTE)(cell[1] & 0x7F);
        consoleModeSet = zkdos::textModeSets;
    }
    switch (ch) {
    case 7: {
        CPUREGS regs = {};
        regs.ax = 0x0E07;
        CallInterrupt(0x10, &regs);
        return;
    }
    case 8:
        if (column > 0) column--;
        break;
    case 10: row++; break;
    case 13: column = 0; break;
    default:
        cell[0] = (char)ch;
        cell[1] = (char)consoleAttr;
        if (++column == kColumns) {
            column = 0;
            row++;
        }
        break;
    }
    if (row == kRows) {
        ScrollUp(consoleAttr);
        row = kRows - 1;
    }
    SetCursor(column, row);
}

}  // namespace

void putch(int ch) {
    BYTE byte = (BYTE)ch;
    if (zkdos::textModeSets != 0) {
        ScreenPut(byte);
        return;
    }
    Regs r = {byte == 0xFF ? 0x0200u : 0x0600u, 0, 0, byte, 0, 0};
    Dos(r);
}

void gotoxy(int x, int y) {
    if (x < 1 || x > kColumns || y < 1 || y > kRows) return;
    SetCursor((WORD)(x - 1), (WORD)(y - 1));
}

// ---- delay, by counter 0 of the 8254 ----
//
// Whatever rate the program gave counter 0, its count goes down (by two a
// clock in mode 3) and jumps back up at each reload, to about the highest
// count seen: the clocks between two looks follow from the two counts.

namespace {

// A count of 0 is read as 0: 65536 is only what a divisor of 0 loads,
// and an odd divisor's count rests at 0 for a clock in mode 3.
struct TimerLook {
    DWORD count;
    bool byTwo;  // mode 3
};

TimerLook LookAtCounter0() {
    outportb(0x43, 0xC2);  // read-back: count and status of counter 0
    BYTE status = inportb(0x40);
    BYTE access = (BYTE)(status >> 4 & 3);
    DWORD count = access == 2 ? (DWORD)inportb(0x40) << 8 : inportb(0x40);
    if (access == 3) count |= (DWORD)inportb(0x40) << 8;
    BYTE mode = (BYTE)(status >> 1 & 7);
    return {count, (mode & 3) == 3};
}

}  // namespace

void delay(unsigned milliseconds) {
    // 1,193,182 clocks a second, without a 64-bit division.
    DWORD wanted = (DWORD)milliseconds * 1193UL + (DWORD)milliseconds * 182UL / 1000UL;
    TimerLook last = LookAtCounter0();
    DWORD top = last.count, passed = 0;
    while (passed < wanted) {
        TimerLook now = LookAtCounter0();
        if (now.count > top) top = now.count;
        DWORD down = now.count <= last.count ? last.count - now.count : last.count + top - now.count;
        passed += now.byTwo ? down / 2 : down;
        last = now;
    }
}

int kbhit(void) {
    Regs r = {0x0B00, 0, 0, 0, 0, 0};
    Dos(r);
    return (r.ax & 0xFF) != 0 ? 1 : 0;
}

int getch(void) {
    Regs r = {0x0700, 0, 0, 0, 0, 0};
    Dos(r);
    return (int)(r.ax & 0xFF);
}

// ---- files ----

int open(PCSTR name, int flags) {
    char path[128];
    WORD n = 0;
    for (; n < sizeof path - 1 && name[n] != 0; n++) path[n] = name[n];
    path[n] = 0;
    Regs r = {0x3D00u | (uint32_t)(flags & 3), 0, 0, (uint32_t)path, 0, 0};
    return Dos(r) ? -1 : (int)(r.ax & 0xFFFF);
}

int read(int file, void* dest, WORD count) {
    Regs r = {0x3F00, (uint32_t)file, count, (uint32_t)dest, 0, 0};
    return Dos(r) ? -1 : (int)(r.ax & 0xFFFF);
}

long lseek(int file, long offset, int whence) {
    uint32_t position = (uint32_t)offset;
    Regs r = {0x4200u | (uint32_t)(whence & 3), (uint32_t)file, position >> 16, position & 0xFFFF, 0, 0};
    if (Dos(r)) return -1;
    return (long)(((r.dx & 0xFFFF) << 16) | (r.ax & 0xFFFF));
}

int close(int file) {
    Regs r = {0x3E00, (uint32_t)file, 0, 0, 0, 0};
    return Dos(r) ? -1 : 0;
}

// ---- the near heap ----
//
// Between the end of .bss and the stack. Each block starts with a word of
// its size in bytes, header included, bit 0 set while it is in use; blocks
// are even-sized and follow one another up to the arena's end.

extern "C" char __bss_end[];

namespace {

const uint32_t kStackBytes = 0x2000;
const uint32_t kArenaEnd = 0xFFFC - kStackBytes;

uint16_t* arena = 0;

void InitArena() {
    arena = (uint16_t*)__bss_end;
    *arena = (uint16_t)(kArenaEnd - (uint32_t)__bss_end) & ~1u;
}

uint16_t* NextBlock(uint16_t* block) { return (uint16_t*)((char*)block + (*block & ~1u)); }

bool AtEnd(uint16_t* block) { return (uint32_t)block >= kArenaEnd - 2; }

}  // namespace

void* zkdos::NearAlloc(uint32_t bytes) {
    if (!arena) InitArena();
    if (bytes > 0xF000) return 0;  // 0 bytes: the smallest block, as malloc(0) on Linux
    uint16_t need = (uint16_t)((bytes + 2 + 1) & ~1u);
    if (need < 4) need = 4;
    for (uint16_t* block = arena; !AtEnd(block); block = NextBlock(block)) {
        if (*block & 1) continue;
        // Join the free blocks that follow.
        while (!AtEnd(NextBlock(block)) && !(*NextBlock(block) & 1)) *block = (uint16_t)(*block + *NextBlock(block));
        if (*block < need) continue;
        if (*block - need >= 8) {
            uint16_t* rest = (uint16_t*)((char*)block + need);
            *rest = (uint16_t)(*block - need);
            *block = need;
        }
        *block |= 1;
        return block + 1;
    }
    return 0;
}

void free(void* p) {
    if (!p) return;
    uint16_t* block = (uint16_t*)p - 1;
    *block &= ~1u;
}

// ---- numbers ----

long atol(PCSTR text) {
    WORD i = 0;
    while (text[i] == ' ' || text[i] == '\t') i++;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    long value = 0;
    while (text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    return negative ? -value : value;
}

double sin(double x) {
    asm("fsin" : "+t"(x));
    return x;
}

double cos(double x) {
    asm("fcos" : "+t"(x));
    return x;
}

// ---- start and exit ----

namespace {

struct ExitEntry {
    void (*function)(void*);
    void* argument;
};
ExitEntry exitEntries[32];
int exitCount = 0;

void CallPlain(void* function) { ((void (*)(void))function)(); }

char arguments[128];
char programName[] = "";
char* argumentList[34];

}  // namespace

extern "C" {

void* __dso_handle = 0;

int __cxa_atexit(void (*function)(void*), void* argument, void*) {
    if (exitCount == 32) return -1;
    exitEntries[exitCount++] = {function, argument};
    return 0;
}

int atexit(void (*function)(void)) { return __cxa_atexit(CallPlain, (void*)function, 0); }

void __cxa_pure_virtual(void) { exit(255); }

char** zkDosArgv = 0;

// The command tail of the PSP (offset 80h of our own segment) split at blanks.
int zkDosArguments(void) {
    const char* tail = (const char*)0x81;
    BYTE length = *(const BYTE*)0x80;
    if (length > 126) length = 126;
    for (BYTE i = 0; i < length && tail[i] != '\r'; i++) arguments[i] = tail[i];
    int argc = 0;
    argumentList[argc++] = programName;
    char* p = arguments;
    while (*p && argc < 33) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        argumentList[argc++] = p;
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    argumentList[argc] = 0;
    zkDosArgv = argumentList;
    return argc;
}

void zkDosGiveBack(void);

[[noreturn]] void exit(int status) {
    while (exitCount > 0) {
        ExitEntry entry = exitEntries[--exitCount];
        entry.function(entry.argument);
    }
    zkDosGiveBack();
    uint32_t ax = 0x4C00u | (status & 0xFF);
    asm volatile("int $0x21" : : "a"(ax));
    for (;;) {
    }
}

// What the compiler calls for block moves of its own.
void* memcpy(void* dst, const void* src, unsigned n) {
    char* d = (char*)dst;
    const char* s = (const char*)src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, unsigned n) {
    char* d = (char*)dst;
    const char* s = (const char*)src;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int value, unsigned n) {
    char* d = (char*)dst;
    while (n--) *d++ = (char)value;
    return dst;
}

int memcmp(const void* a, const void* b, unsigned n) {
    const BYTE* x = (const BYTE*)a;
    const BYTE* y = (const BYTE*)b;
    for (; n--; x++, y++) {
        if (*x != *y) return *x < *y ? -1 : 1;
    }
    return 0;
}

}  // extern "C"
