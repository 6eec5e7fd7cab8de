// The drawing routines on DOS, each timed against a plain string-instruction
// block move of the same bytes and width, in the same run, written here and
// not the library's: the routines that move whole rows against a
// double-word copy (rep movsd) or fill (rep stosd), those that decide pixel
// by pixel against a byte copy (rep movsb) or fill (rep stosb).
// The two sides alternate, eight rounds of about a quarter second each, and
// the table gives the routine's time per call over the baseline's.
// Time is read from the PIT's channel 0, set for the run to mode 2 (a
// plain count down at the BIOS's tick rate, 838 ns a count) and put back
// to mode 3 at the end.
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

static PSTR screen;
static PSTR picture;
static BITMAP full;
static BITMAP sprite;

static const WORD kPitControl = 0x43;
static const WORD kPitCounter0 = 0x40;

static void SetPitMode(BYTE mode) {
    outportb(kPitControl, (BYTE)(0x30 | mode << 1));  // channel 0, low then high byte
    outportb(kPitCounter0, 0);
    outportb(kPitCounter0, 0);  // 65536: the BIOS's 18.2 ticks a second
}

// PIT counts since midnight: the BIOS ticks and the count down within one.
static DWORD Now(void) {
    for (;;) {
        WORD ticks = PeekWord(0x40, 0x6C);
        outportb(kPitControl, 0x00);  // latch channel 0
        BYTE low = inportb(kPitCounter0);
        BYTE high = inportb(kPitCounter0);
        if (PeekWord(0x40, 0x6C) != ticks) continue;
        WORD count = (WORD)(high << 8 | low);
        return (DWORD)ticks * 65536 + (WORD)(0 - count);
    }
}

// The baselines.
static void MoveDwords(PSTR dst, PCSTR src, WORD bytes) {
    uint32_t di = dst.Linear() & 15, si = src.Linear() & 15, cx = bytes / 4u;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\tmov %w3, %%ds\n\tmov %w4, %%es\n\tcld\n\taddr32 rep movsl\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+D"(di), "+S"(si), "+c"(cx)
        : "r"(src.Linear() >> 4), "r"(dst.Linear() >> 4)
        : "memory");
}

static void MoveBytes(PSTR dst, PCSTR src, WORD bytes) {
    uint32_t di = dst.Linear() & 15, si = src.Linear() & 15, cx = bytes;
    asm volatile(
        "pushw %%ds\n\tpushw %%es\n\tmov %w3, %%ds\n\tmov %w4, %%es\n\tcld\n\taddr32 rep movsb\n\t"
        "popw %%es\n\tpopw %%ds"
        : "+D"(di), "+S"(si), "+c"(cx)
        : "r"(src.Linear() >> 4), "r"(dst.Linear() >> 4)
        : "memory");
}

static void FillBytes(PSTR dst, BYTE value, WORD bytes) {
    uint32_t di = dst.Linear() & 15, cx = bytes;
    asm volatile("pushw %%es\n\tmov %w3, %%es\n\tcld\n\taddr32 rep stosb\n\tpopw %%es"
                 : "+D"(di), "+c"(cx)
                 : "a"(value), "r"(dst.Linear() >> 4)
                 : "memory");
}

static void FillDwords(PSTR dst, BYTE value, WORD bytes) {
    uint32_t di = dst.Linear() & 15, cx = bytes / 4u, ax = value * 0x01010101u;
    asm volatile("pushw %%es\n\tmov %w3, %%es\n\tcld\n\taddr32 rep stosl\n\tpopw %%es"
                 : "+D"(di), "+c"(cx)
                 : "a"(ax), "r"(dst.Linear() >> 4)
                 : "memory");
}

static const int kRounds = 8;
static const DWORD kRoundCounts = 298295;  // a quarter of a second

// As a retrace begins: the frame copy's wait ends at once, and what is
// timed from here is its copy.
static void RetraceBegins(void) {
    while (GetDisplayVrt()) {
    }
    while (!GetDisplayVrt()) {
    }
}

// PIT counts of `work` in one round; with `atRetrace` each call starts as
// a retrace begins, and only the calls are timed.
template <class Work>
static DWORD Round(Work work, DWORD* pCalls, bool atRetrace) {
    if (atRetrace) {
        DWORD counts = 0;
        for (int i = 0; i < 16; i++) {
            RetraceBegins();
            DWORD start = Now();
            work();
            counts += Now() - start;
        }
        *pCalls += 16;
        return counts;
    }
    DWORD start = Now(), elapsed;
    DWORD calls = 0;
    do {
        work();
        calls++;
    } while ((elapsed = Now() - start) < kRoundCounts);
    *pCalls += calls;
    return elapsed;
}

static void PrintNumber(DWORD value) {
    char text[12];
    int n = 11;
    text[n] = 0;
    do {
        text[--n] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    printf(text + n);
}

// One line: the case, its time over the baseline's to two places, and its
// time per call in microseconds.
template <class Work, class Base>
static void Row(PCSTR name, Work work, Base base, bool atRetrace = false) {
    DWORD workCounts = 0, workCalls = 0, baseCounts = 0, baseCalls = 0;
    for (int i = 0; i < kRounds; i++) {
        workCounts += Round(work, &workCalls, atRetrace);
        baseCounts += Round(base, &baseCalls, atRetrace);
    }
    // (counts / calls) over (counts / calls), in hundredths; 64-bit free.
    DWORD workEach = workCounts / workCalls ? workCounts / workCalls : 1;
    DWORD baseEach = baseCounts / baseCalls ? baseCounts / baseCalls : 1;
    DWORD hundredths = workEach * 100 / baseEach;
    printf(name);
    printf(": ");
    PrintNumber(hundredths / 100);
    printf(".");
    if (hundredths % 100 < 10) printf("0");
    PrintNumber(hundredths % 100);
    printf(" (");
    PrintNumber(workEach * 838 / 1000);
    printf(" us a call)\n");
}

int main(void) {
    screen = (PSTR)malloc(64000);
    picture = (PSTR)malloc(64000);
    if (!screen || !picture) {
        printf("no memory\n");
        return 1;
    }
    for (WORD i = 0; i < 64000; i++) picture[i] = (char)(i % 7 ? i : 0);
    full = {320, 200, picture};
    sprite = {64, 64, picture};
    SetVirScreen(screen);
    SetPitMode(2);

    auto copy = [] { MoveDwords(screen, picture, 64000); };
    auto fill = [] { FillDwords(screen, 0, 64000); };
    auto copyBytes = [] { MoveBytes(screen, picture, 64000); };
    auto fillBytes = [] { FillBytes(screen, 0, 64000); };
    Row(
        "CopyVirToScr from a retrace's start vs rep movsd 64000 to A000h", [] { CopyVirToScr(); },
        [] { MoveDwords(RealPtr(0xA000, 0), libVirScreen, 64000); }, true);
    Row(
        "FarCopy 64000 vs rep movsd 64000", [] { FarCopy(screen, picture, 64000); }, copy);
    Row(
        "ClearScreen vs rep stosd 64000", [] { ClearScreen(3); }, fill);
    Row(
        "VgaBitmapBounds full screen vs rep movsd 64000",
        [] {
            BMPOUTINFO at = {0, 0};
            VgaBitmapBounds(&full, &at);
        },
        copy);
    Row(
        "VgaC_BitmapBounds full screen vs rep movsb 64000",
        [] {
            BMPOUTINFO at = {0, 0};
            VgaC_BitmapBounds(&full, &at);
        },
        copyBytes);
    Row(
        "VgaC_BitmapBounds 64x64 vs rep movsb 4096",
        [] {
            BMPOUTINFO at = {100, 60};
            VgaC_BitmapBounds(&sprite, &at);
        },
        [] { MoveBytes(screen, picture, 4096); });
    Row(
        "VgaScaleBitmap 64x64 to full screen vs rep movsb 64000",
        [] {
            RECT all = {0, 0, 320, 200};
            VgaScaleBitmap(&all, &sprite);
        },
        copyBytes);
    Row(
        "MonoBitmap full screen vs rep stosb 64000",
        [] {
            BITMAP bits = {40, 200, picture};
            BMPOUTINFO at = {0, 0};
            MonoBitmap(&bits, &at, 5);
        },
        fillBytes);
    Row(
        "MonoBitmapXor full screen vs rep stosb 64000",
        [] {
            BITMAP bits = {40, 200, picture};
            BMPOUTINFO at = {0, 0};
            MonoBitmapXor(&bits, &at, 5);
        },
        fillBytes);
    SetPitMode(3);
    return 0;
}
