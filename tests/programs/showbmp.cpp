// Shows an 8-bit BMP in mode 13h until a key is pressed, or for FRAMES
// retraces when given: the test program of the display front-ends.
//   showbmp FILE.bmp [FRAMES]
#include "dosrt.h"
#include "zarnik.h"

static void Say(PCSTR text) { printf("%s", text); }

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        Say("usage: showbmp FILE.bmp [FRAMES]\n");
        return 2;
    }
    static RGBPAL rgbPal[256];
    BITMAP bmpPicture;
    if (LoadBMPPal(argv[1], rgbPal) != 0 || LoadBMPInfo(argv[1], &bmpPicture) != 0) {
        Say("showbmp: cannot read the picture\n");
        return 1;
    }
    bmpPicture.Buffer = (PSTR)malloc((UINT)(bmpPicture.Width * bmpPicture.Height));
    PSTR pScreen = (PSTR)malloc(64000);
    if (!bmpPicture.Buffer || !pScreen) {
        Say("showbmp: out of memory\n");
        free(bmpPicture.Buffer);
        free(pScreen);
        return 1;
    }
    if (LoadBMPData(argv[1], &bmpPicture) != 0) {
        Say("showbmp: cannot read the picture\n");
        free(bmpPicture.Buffer);
        free(pScreen);
        return 1;
    }
    long frames = argc == 3 ? atol(argv[2]) : 0;

    SetDisplayMode(1);
    SetVirScreen(pScreen);
    SetDisplayPal(rgbPal);
    ClearScreen(0);
    // The mouse driver's own pointer, where a driver answers its reset
    // (INT 33h function 0); function 1 shows it. The front-end draws it
    // over the picture.
    CPUREGS regs = {};
    CallInterrupt(0x33, &regs);
    if (regs.ax != 0) {
        regs = CPUREGS{};
        regs.ax = 0x0001;
        CallInterrupt(0x33, &regs);
    }
    BMPOUTINFO bmpOut = {0, 0};
    for (long n = 0; !kbhit() && (frames == 0 || n < frames); n++) {
        VgaBitmapBounds(&bmpPicture, &bmpOut);
        CopyVirToScr_WDV();
    }
    if (kbhit() && getch() == 0) getch();
    SetDisplayMode(0);
    free(bmpPicture.Buffer);
    free(pScreen);
    return 0;
}
