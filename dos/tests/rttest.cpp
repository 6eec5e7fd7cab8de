// The DOS platform layer and run time on DOS itself: vectors and the
// interrupt stubs (entered by INT and by the timer's IRQ 0), software
// interrupts through the vector table, the BIOS data area, the command
// line, both heaps, files, the console, global constructors and exit
// handlers. Run as
//   RTTEST.COM one  two
// with its output redirected; it prints one line per check and a count.
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

#include "check.h"

static BOOL Same(PCSTR a, PCSTR b) {
    WORD i = 0;
    for (; a[i] != 0 && a[i] == b[i]; i++) {
    }
    return a[i] == b[i];
}

// A global with a constructor and a destructor.
struct Witness {
    int value;
    Witness() : value(1234) {}
    ~Witness() { printf("destructor ran\n"); }
};
static Witness witness;

static volatile WORD softCount = 0;
static void SoftHandler(void) { softCount = softCount + 1; }

static volatile WORD ticks = 0;
static void TimerHandler(void) {
    ticks = ticks + 1;
    outportb(0x20, 0x20);
}

static void TestVectors(void) {
    PINTHANDLER old = getvect(0x61);
    setvect(0x61, SoftHandler);
    CPUREGS regs = {};
    regs.ax = 0x1234;
    CallInterrupt(0x61, &regs);
    CallInterrupt(0x61, &regs);
    Check("handler entered by INT", softCount, 2);
    Check("registers kept across it", regs.ax, 0x1234);
    setvect(0x61, old);
    Check("vector restored", getvect(0x61) == old, 1);

    PINTHANDLER oldTimer = getvect(0x08);
    setvect(0x08, TimerHandler);
    for (DWORD spin = 0; ticks < 3 && spin < 50000000; spin++) {
    }
    setvect(0x08, oldTimer);
    Check("handler entered by IRQ 0", ticks >= 3, 1);
    Check("timer vector restored", getvect(0x08) == oldTimer, 1);
}

static void TestBios(void) {
    CPUREGS regs = {};
    regs.ax = 0x0F00;  // current video mode
    CallInterrupt(0x10, &regs);
    Check("video mode", LOBYTE(regs.ax), 3);
    Check("columns", HIBYTE(regs.ax), 80);
    Check("BIOS columns word", PeekWord(0x40, 0x4A), 80);
    Check("mouse driver", GetMouseInit(), 1);
    Check("no key waiting", kbhit(), 0);
}

static WORD BiosTicks(void) { return PeekWord(0x40, 0x6C); }

// delay keeps time by counter 0, at the BIOS's rate and at a program's own;
// sound and nosound drive counter 2 and port 61h.
static void TestTimer(void) {
    WORD start = BiosTicks();
    delay(1000);
    WORD took = (WORD)(BiosTicks() - start);
    Check("delay(1000) is 18 BIOS ticks, give or take one", took >= 17 && took <= 19, 1);
    PINTHANDLER old = getvect(0x08);
    ticks = 0;
    setvect(0x08, TimerHandler);
    outportb(0x43, 0x36);
    outportb(0x40, 1193 & 0xFF);  // 1000 Hz
    outportb(0x40, 1193 >> 8);
    delay(500);
    WORD fast = ticks;
    outportb(0x43, 0x36);
    outportb(0x40, 0);
    outportb(0x40, 0);
    setvect(0x08, old);
    Check("delay(500) at 1000 Hz is 500 ticks, give or take two", fast >= 498 && fast <= 502, 1);
    sound(440);
    outportb(0x43, 0xE8);  // read-back: the status of counter 2
    Check("sound: counter 2 in mode 3, low then high byte", inportb(0x42) & 0x3F, 0x36);
    outportb(0x43, 0x80);  // latch counter 2
    WORD count = inportb(0x42);
    count |= (WORD)(inportb(0x42) << 8);
    Check("sound(440): counter 2 counts from 2711 down", count > 0 && count <= 2711, 1);
    Check("sound: the speaker on", inportb(0x61) & 0x03, 3);
    nosound();
    Check("nosound: the speaker off", inportb(0x61) & 0x03, 0);
}

static void TestHeaps(void) {
    char* a = (char*)malloc(1000);
    char* b = (char*)malloc(1000);
    Check("near blocks", a != 0 && b != 0 && b > a, 1);
    free(a);
    char* c = (char*)malloc(500);
    Check("freed block reused", c == a, 1);
    free(b);
    free(c);
    char* big = (char*)malloc(30000);
    Check("joined free blocks", big == a, 1);
    free(big);
    PSTR far1 = (PSTR)malloc(64000);
    PSTR far2 = (PSTR)malloc(64000);
    Check("far blocks", far1 != 0 && far2 != 0 && far1 != far2, 1);
    Check("far blocks paragraph aligned", (far1.Linear() & 15) == 0, 1);
    far2[63999] = 'x';
    far1[63999] = 'y';
    Check("far blocks apart", (BYTE)far2[63999], 'x');
    free(far1);
    free(far2);
    PSTR again = (PSTR)malloc(64000);
    Check("far block freed and taken again", again == far1, 1);
    free(again);
}

static void TestFiles(void) {
    int file = open("RTTEST.DAT", O_RDONLY | O_BINARY);
    Check("open", file >= 0, 1);
    char bytes[8];
    Check("read", read(file, bytes, 4), 4);
    Check("bytes", bytes[0] * 1000 + bytes[3], '0' * 1000 + '3');
    Check("seek", lseek(file, 8, SEEK_SET), 8);
    Check("read after seek", read(file, bytes, 8), 2);
    Check("bytes after seek", bytes[0], '8');
    Check("seek end", lseek(file, 0, SEEK_END), 10);
    Check("close", close(file), 0);
    Check("missing", open("NOFILE.DAT", O_RDONLY), -1);
}

static void TestConsole(void) {
    printf(
        "a line longer than the chunk the console copies at a time, to see that no byte of it is lost "
        "or doubled on its way to standard output, end\n");
    putch('p');
    putch('u');
    putch('t');
    putch('\r');
    putch('\n');
    // The same conversions as on Linux, doubles on the x87's arguments.
    printf("%d %5.2f %-4s| %#x %e %g %ld %c%%\n", -42, 3.14159, "ab", 255, 12345.678, 0.0001, 100000L, '!');
    puts("puts adds the line end");
    char small[8];
    Check("snprintf length", snprintf(small, sizeof small, "%05d-%s", 42, "tail"), 10);
    Check("snprintf cut", Same(small, "00042-t"), 1);
}

// After the program sets text mode putch writes cells at the BIOS cursor:
// controls as the console table has them, a tab as its glyph, a write in
// the last cell wrapping and scrolling the screen up.
static void TestTextConsole(void) {
    CPUREGS regs = {};
    regs.ax = 0x0003;
    CallInterrupt(0x10, &regs);
    PSTR text = RealPtr(0xB800, 0);
    gotoxy(80, 25);
    putch('x');
    Check("wrap scrolls", (BYTE)text[(23 * 80 + 79) * 2], 'x');
    Check("cursor after wrap", PeekWord(0x40, 0x50), 24 << 8);
    putch('\t');
    Check("tab shown", (BYTE)text[24 * 80 * 2], 9);
    Check("attribute", (BYTE)text[24 * 80 * 2 + 1], 7);
    putch(8);
    putch(8);
    Check("backspace stops at the edge", PeekWord(0x40, 0x50), 24 << 8);
    gotoxy(5, 3);
    putch(10);
    Check("line feed keeps the column", PeekWord(0x40, 0x50), (3 << 8) | 4);
    putch(13);
    Check("carriage return", PeekWord(0x40, 0x50), 3 << 8);
}

int main(int argc, char** argv) {
    Check("constructor", witness.value, 1234);
    Check("argc", argc, 3);
    Check("argv 1", argc > 1 && Same(argv[1], "one"), 1);
    Check("argv 2", argc > 2 && Same(argv[2], "two"), 1);
    Check("argv end", argv[argc] == 0, 1);
    TestVectors();
    TestBios();
    TestTimer();
    TestHeaps();
    TestFiles();
    TestConsole();
    TestTextConsole();
    PrintNumber(passed);
    printf(" passed, ");
    PrintNumber(failed);
    printf(" failed\n");
    return failed == 0 ? 0 : 1;
}
