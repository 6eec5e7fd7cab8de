// The drawing routines on DOS, timed against a block copy of the same
// bytes in the same run: each case runs until at least 18 BIOS timer ticks
// (about a second) have passed, and the table gives its time per call over
// the baseline's. Far memory is reached through FS; the baselines are the
// platform's block moves (rep movsb, rep stosb).
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

static PSTR screen;
static PSTR picture;
static BITMAP full;
static BITMAP sprite;

static WORD Ticks(void) { return PeekWord(0x40, 0x6C); }

// Calls per tick, times 100, of `work`.
template <class Work>
static DWORD Rate(Work work) {
    WORD start = Ticks();
    while (Ticks() == start) {
    }
    start = Ticks();
    DWORD calls = 0;
    while ((WORD)(Ticks() - start) < 18) {
        work();
        calls++;
    }
    return calls * 100 / 18;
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

// One line: the case, then its time over the baseline's, to two places.
static void Row(PCSTR name, DWORD rate, DWORD baseline) {
    printf(name);
    printf(": ");
    DWORD hundredths = rate ? baseline * 100 / rate : 0;
    PrintNumber(hundredths / 100);
    printf(".");
    if (hundredths % 100 < 10) printf("0");
    PrintNumber(hundredths % 100);
    printf("\n");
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

    DWORD copy = Rate([] { FarCopy(screen, picture, 64000); });
    DWORD fill = Rate([] { FarFill(screen, 0, 64000); });
    DWORD copy4k = Rate([] { FarCopy(screen, picture, 4096); });
    Row("ClearScreen vs fill", Rate([] { ClearScreen(3); }), fill);
    Row("VgaBitmapBounds full screen vs copy", Rate([] {
            BMPOUTINFO at = {0, 0};
            VgaBitmapBounds(&full, &at);
        }), copy);
    Row("VgaC_BitmapBounds full screen vs copy", Rate([] {
            BMPOUTINFO at = {0, 0};
            VgaC_BitmapBounds(&full, &at);
        }), copy);
    Row("VgaC_BitmapBounds 64x64 vs copy of 4096", Rate([] {
            BMPOUTINFO at = {100, 60};
            VgaC_BitmapBounds(&sprite, &at);
        }), copy4k);
    Row("VgaScaleBitmap 64x64 to full screen vs copy", Rate([] {
            RECT all = {0, 0, 320, 200};
            VgaScaleBitmap(&all, &sprite);
        }), copy);
    Row("MonoBitmap full screen vs fill", Rate([] {
            BITMAP bits = {40, 200, picture};
            BMPOUTINFO at = {0, 0};
            MonoBitmap(&bits, &at, 5);
        }), fill);
    return 0;
}
