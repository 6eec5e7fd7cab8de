// The library's pure modules on the target itself: the BMP reader, the
// blitters, scaling, the trigonometric tables, the text screen, far block
// moves and the run time's numbers. It reads 1.BMP, 4.BMP, NOT.BMP (any
// file that is no bitmap) and S01.BMP, S02.BMP... (other writers' files,
// where there are any) from the current directory, prints one line per
// check and a count; the same source builds for Linux, and both targets
// must print the same lines.
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

#include "check.h"

// A value that only the two targets' agreement checks.
static void Show(PCSTR name, long value) {
    printf("     ");
    printf(name);
    printf(": ");
    PrintNumber(value);
    printf("\n");
}

// Weights run from 1 to 251 and start again, so two unequal bytes swapped within one run change
// the sum. Even 65535 bytes of 0xFF give 2104944930, which still fits a signed 32-bit long.
static DWORD Sum(PCSTR bytes, DWORD count) {
    DWORD sum = 0;
    for (DWORD i = 0; i < count; i++) sum += (DWORD)(BYTE)bytes[i] * (i % 251 + 1);
    return sum;
}

static void TestBmp(void) {
    BITMAP bmp;
    // A failed read puts 9999 in place of the width, so the check cannot pass on what the struct
    // happened to hold.
    Check("1.bmp width", LoadBMPInfo("1.BMP", &bmp) == 0 ? bmp.Width : 9999, 32);
    Check("1.bmp height", bmp.Height, 32);
    RGBPAL pal[256];
    Check("1.bmp palette read", LoadBMPPal("1.BMP", pal), 0);
    Check("1.bmp palette sum", Sum(PCSTR((const void*)pal), sizeof pal), 11718120);
    // The caller owns the pixel buffer: its size must be known before LoadBMPData fills it, at one
    // byte a pixel.
    bmp.Buffer = (PSTR)malloc(32 * 32);
    Check("1.bmp pixels read", LoadBMPData("1.BMP", &bmp), 0);
    Check("1.bmp pixel sum", Sum(bmp.Buffer, 32 * 32), 16305247);
    free(bmp.Buffer);

    BITMAP big;
    Check("4.bmp info", LoadBMPInfo("4.BMP", &big), 0);
    // Both sizes go into one number, 320 * 1000 + 200 = 320200. The cast to long comes first
    // because the product does not fit a 16-bit int.
    Check("4.bmp size", (long)big.Width * 1000 + big.Height, 320200);
    big.Buffer = (PSTR)malloc(64000);
    Check("4.bmp block", big.Buffer != 0, 1);
    Check("4.bmp pixels read", LoadBMPData("4.BMP", &big), 0);
    Check("4.bmp pixel sum", Sum(big.Buffer, 64000), 508301017);
    free(big.Buffer);

    // A picture of width or height 0 takes a buffer of no bytes: a block
    // all the same, on every target.
    PSTR none = (PSTR)malloc(0);
    Check("0-byte picture block", none != 0, 1);
    free(none);
    char* nearNone = (char*)malloc(0);
    Check("0-byte near block", nearNone != 0, 1);
    free(nearNone);

    // The result tells the causes apart: 1 for a file that cannot be opened, 2 for one that is no
    // bitmap. TestSuite relies on the 1 to find its end.
    Check("missing file", LoadBMPInfo("NONE.BMP", &bmp), 1);
    Check("not a bitmap", LoadBMPInfo("NOT.BMP", &bmp), 2);
}

// The corpus of other writers' BMP files, copied in as S01.BMP, S02.BMP...
// (DOS names are 8.3): each one's results and sums, for the two targets to
// agree on.
static void TestSuite(void) {
    char name[] = "S00.BMP";
    for (int n = 1; n <= 99; n++) {
        name[1] = (char)('0' + n / 10);
        name[2] = (char)('0' + n % 10);
        BITMAP bmp;
        int info = LoadBMPInfo(name, &bmp);
        // The first missing number ends the loop, so the files must be numbered without a gap.
        if (info == 1) break;  // no more files
        RGBPAL pal[256];
        int palette = LoadBMPPal(name, pal);
        // -1 stays when no pixels were asked for, and -2 means that LoadBMPData failed. Sum over
        // at most 65535 bytes is never negative as a long, so neither can be mistaken for a sum.
        long pixels = -1;
        // Widened before the multiplication: 320 x 400 is 128000, which a 16-bit product would cut
        // to 62464 and let through the limit below.
        DWORD size = info == 0 ? (DWORD)bmp.Width * bmp.Height : 0;
        if (info == 0 && size > 0 && size <= 65535) {
            bmp.Buffer = (PSTR)malloc((UINT)size);
            pixels = LoadBMPData(name, &bmp) == 0 ? (long)Sum(bmp.Buffer, size) : -2;
            free(bmp.Buffer);
        }
        printf("     ");
        printf(name);
        printf(": info ");
        PrintNumber(info);
        if (info == 0) {
            printf(", ");
            PrintNumber(bmp.Width);
            printf("x");
            PrintNumber(bmp.Height);
        }
        printf(", palette ");
        PrintNumber(palette);
        if (palette == 0) {
            printf(" sum ");
            PrintNumber((long)Sum(PCSTR((const void*)pal), sizeof pal));
        }
        printf(", pixel sum ");
        PrintNumber(pixels);
        printf("\n");
    }
}

// The 320x200 picture, one byte a pixel, that main allocates and hands to the library; the
// blitters draw into it and At reads the result back.
static PSTR screen;

static BYTE At(UINT x, UINT y) { return (BYTE)screen[(DWORD)y * 320 + x]; }

static void TestBlitters(void) {
    ClearScreen(0x5A);
    Check("clear first", At(0, 0), 0x5A);
    Check("clear last", At(319, 199), 0x5A);
    Check("clear sum", (long)Sum(screen, 64000), 725704650);

    char pixels[12] = {1, 2, 3, 4, 5, 0, 0, 8, 9, 10, 11, 12};
    BITMAP bmp = {4, 3, PSTR(pixels)};
    // Only two columns and two rows fit here. Row 198 gets 1 and 2, hence 1002; row 199 gets 5 and
    // 0, hence 5000, as the opaque blitter draws zeros too.
    BMPOUTINFO at = {318, 198};
    VgaBitmap(&bmp, &at);
    Check("opaque clipped corner", At(318, 198) * 1000 + At(319, 198), 1002);
    Check("opaque clipped next row", At(318, 199) * 1000 + At(319, 199), 5000);
    Check("opaque clipped left neighbour", At(317, 198), 0x5A);

    // Two columns and one row fall off the top left, so (0, 0) meets the 0 in the picture's second
    // row and keeps 0x5A, while (1, 0) gets the 8.
    at.PosX = -2, at.PosY = -1;
    VgaC_Bitmap(&bmp, &at);
    Check("transparent keeps", At(0, 0), 0x5A);
    Check("transparent draws", At(1, 0), 8);
    Check("transparent second row", At(0, 1) * 1000 + At(1, 1), 11012);

    char mono[2] = {(char)0xA5, (char)0x0F};
    // Width counts bytes here, not pixels: one byte makes eight pixels, bit 7 leftmost. 0xA5 sets
    // the first pixel and leaves the second alone.
    BITMAP bits = {1, 2, PSTR(mono)};
    at.PosX = 100, at.PosY = 100;
    MonoBitmap(&bits, &at, 7);
    Check("mono set", At(100, 100) * 1000 + At(101, 100), 7 * 1000 + 0x5A);
    // Each of these calls works on what the one before left, so their order matters: 7 xor 0xFF is
    // 0xF8, or 0x01 makes 0xF9, and 0x0F leaves 0x09.
    MonoBitmapXor(&bits, &at, 0xFF);
    Check("mono xor", At(100, 100), 0xF8);
    MonoBitmapOr(&bits, &at, 0x01);
    Check("mono or", At(104, 101), 0xF9);
    MonoBitmapAnd(&bits, &at, 0x0F);
    Check("mono and", At(107, 101), 0x09);
    at.PosX = 316;
    MonoBitmap(&bits, &at, 3);
    Check("mono clipped", At(316, 100) * 1000 + At(318, 100), 3003);
    Show("screen sum after blits", (long)Sum(screen, 64000));
}

static void TestScale(void) {
    BITMAP bmp;
    LoadBMPInfo("1.BMP", &bmp);
    bmp.Buffer = (PSTR)malloc(32 * 32);
    LoadBMPData("1.BMP", &bmp);
    ClearScreen(0);
    RECT grow = {10, 20, 150, 120};
    VgaScaleBitmap(&grow, &bmp);
    Check("scaled top left", At(10, 20), (BYTE)bmp.Buffer[0]);
    Show("scaled up sum", (long)Sum(screen, 64000));
    ClearScreen(0);
    RECT shrink = {300, 190, 320, 200};
    VgaScaleBitmap(&shrink, &bmp);
    Show("scaled down sum", (long)Sum(screen, 64000));
    // Right and bottom lie beyond the 320x200 screen, so the scaler has to clip. The screen is not
    // cleared first, and the sum covers whatever was drawn before.
    RECT past = {250, 150, 400, 300};
    VgaScaleBitmap(&past, &bmp);
    Show("scaled past edge sum", (long)Sum(screen, 64000));
    free(bmp.Buffer);
}

// The cast cuts towards zero, so half a unit is added away from zero first to round negative
// values properly too.
static long Micro(float value) { return (long)(value * 1000000.0f + (value < 0 ? -0.5f : 0.5f)); }

static void CheckNear(PCSTR name, float got, long wantMicro) {
    long micro = Micro(got);
    long diff = micro - wantMicro;
    // Within two millionths the wanted value itself goes to Check, so small floating-point
    // differences between the targets do not show; beyond that the real value goes in and fails.
    Check(name, diff >= -2 && diff <= 2 ? wantMicro : micro, wantMicro);
}

static void TestTrig(void) {
    // Indices are whole degrees from 0 to 510, and both tables must exist before InitSinCos fills
    // them.
    SinBuff = (float*)malloc(511 * sizeof(float));
    CosBuff = (float*)malloc(511 * sizeof(float));
    Check("tables allocated", SinBuff != 0 && CosBuff != 0, 1);
    InitSinCos();
    CheckNear("sin 0", SinBuff[0], 0);
    CheckNear("cos 0", CosBuff[0], 1000000);
    // The wanted values follow from 3.14 as pi: 90 degrees become 1.57, whose cosine is 0.000796
    // and not 0. A more exact pi in the tables would fail these checks.
    CheckNear("sin 30", SinBuff[30], 499770);
    CheckNear("cos 30", CosBuff[30], 866158);
    CheckNear("sin 90", SinBuff[90], 1000000);
    CheckNear("cos 90", CosBuff[90], 796);
    CheckNear("sin 200", SinBuff[200], -340357);
    CheckNear("cos 510", CosBuff[510], -863760);
    free(SinBuff);
    free(CosBuff);
    SinBuff = CosBuff = 0;

    MATRIX m;
    // Set beforehand to prove that InitMatrix clears it: a leftover 5 would give 45 instead of 40.
    m._01 = 5.0f;
    InitMatrix(&m);
    Check("identity", (long)(m._00 + m._11 + m._22 + m._33) * 10 + (long)(m._01 + m._30), 40);
}

// A cell is a word with the character in the low byte and the attribute in the high one; (2, 3)
// lies at offset (3 * 80 + 2) * 2 = 484.
static WORD Cell(BYTE x, BYTE y) { return PeekWord(0xB800, (WORD)((y * 80 + x) * 2)); }

static void TestText(void) {
    TextClear(0x17);
    Check("text clear", Cell(0, 0), 0x1700);
    // The last word of the 16 KB text memory, far past the 4000 bytes of the visible page:
    // TextClear must reach it too.
    Check("text clear end", PeekWord(0xB800, 16382), 0x1700);
    TextPutStr(2, 3, 0x1E, "Hi!");
    Check("text string", Cell(2, 3), 0x1E48);
    Check("text string end", Cell(4, 3), 0x1E21);
    Check("text string stops", Cell(5, 3), 0x1700);
    TextPutStrN(0, 24, 0x4F, "abcdef", 2);
    Check("text n", Cell(1, 24), 0x4F62);
    Check("text n stops", Cell(2, 24), 0x1700);
    TextPutStrTo(10, 10, 0x20, "key=value", '=');
    Check("text to", Cell(12, 10), 0x2079);
    Check("text to stops", Cell(13, 10), 0x1700);
    TextHLine(0, 5, 80, 0x31, 0xC4);
    Check("text hline", Cell(79, 5), 0x31C4);
    TextVLine(40, 0, 25, 0x32, 0xB3);
    Check("text vline", Cell(40, 24), 0x32B3);
    // The right edge is exclusive: columns 60 and 61 are filled, 62 is not.
    TextFillRect(60, 20, 62, 22, 0x70);
    Check("text fill", Cell(61, 21), 0x7000);
    Check("text fill right", Cell(62, 21), 0x1700);
    TextPutCell(79, 24, 0x0C, 'Z');
    Check("text cell", Cell(79, 24), 0x0C5A);
    TextPutStr(0, 0, 0x07, "Ж"_866);
    Check("text cp866", Cell(0, 0), 0x0786);
    TextClear(0x07);
}

static void TestFarMemory(void) {
    PSTR block = (PSTR)malloc(40000);
    Check("block", block != 0, 1);
    for (WORD i = 0; i < 256; i++) block[i] = (char)i;
    // A plain forward copy would repeat the first ten bytes and leave 9 at block[109] instead of
    // 99.
    FarCopy(block + 10, block, 100);  // overlapping, upwards
    Check("copy up", (BYTE)block[10] * 1000 + (BYTE)block[109], 99);
    // block[20] holds 10 since the copy above, and block[119] still holds its own 119.
    FarCopy(block, block + 20, 100);  // overlapping, downwards
    Check("copy down", (BYTE)block[0] * 1000 + (BYTE)block[99], 10 * 1000 + 119);
    // Markers right before and right after the 9000 bytes filled, to show a fill that strays by
    // one.
    block[29999] = 1;
    block[39000] = 2;
    FarFill(block + 30000, 0xEE, 9000);
    Check("fill", (BYTE)block[30000] * 1000 + (BYTE)block[38999], 0xEE * 1000 + 0xEE);
    Check("fill bounds", (BYTE)block[29999] * 1000 + (BYTE)block[39000], 1002);
    // 20000 words cover all 40000 bytes, low byte first: 0x34 at the start, 0x12 at the end.
    FarFillWords(block, 0x1234, 20000);
    Check("fill words", (BYTE)block[0] * 1000 + (BYTE)block[39999], 0x34 * 1000 + 0x12);
    char nearText[4] = {'a', 'b', 'c', 0};
    FarCopy(block + 5, PCSTR(nearText), 4);
    Check("near to far", (BYTE)block[6], 'b');
    free(block);
    // The same word of the interrupt table, at the entry of INT 21h (0x21 * 4), is read bytewise
    // through a far pointer and by PeekWord.
    PSTR vectors = RealPtr(0, 0x84);
    Check("peek word", PeekWord(0, 0x84) == (WORD)((BYTE)vectors[0] | (BYTE)vectors[1] << 8), 1);
}

static void TestNumbers(void) {
    Check("atol", atol("-123"), -123);
    Check("atol blank and tail", atol("  42x"), 42);
    Check("atol plus", atol("+7"), 7);
}

int main(void) {
    screen = (PSTR)malloc(64000);
    if (screen == 0) {
        printf("no memory for the screen\n");
        return 2;
    }
    // Must come before TestBlitters and TestScale, which draw through the library and read this
    // same block.
    SetVirScreen(screen);
    TestBmp();
    TestSuite();
    TestBlitters();
    TestScale();
    TestTrig();
    TestText();
    TestFarMemory();
    TestNumbers();
    free(screen);
    PrintNumber(passed);
    printf(" passed, ");
    PrintNumber(failed);
    printf(" failed\n");
    // 0 when all checks passed, 1 when some failed; 2 above means that the tests never ran.
    return failed == 0 ? 0 : 1;
}
