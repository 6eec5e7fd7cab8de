// zk3dmath: 1.bmp drawn scaled into the rectangle from (1, 1) to the mouse
// pointer, frame after frame, until a key is pressed.
#include "zarnik.h"
#include "dosrt.h"

int main(void) {
    RGBPAL rgbPal[256];
    BITMAP bmp;
    STMOUSEMAP stMap;
    PSTR pBuffer;
    RECT rect;

    rect.Left = 1;
    rect.Top = 1;
    rect.Right = 70;
    rect.Bottom = 70;

    if (LoadBMPPal("1.bmp", rgbPal) != 0) {
        printf("Невозможно прочитать палитру\n"_866);
        return 1;
    }
    if (LoadBMPInfo("1.bmp", &bmp) != 0) return 1;
    // The pixel buffer's size is a 16-bit count: a larger picture cannot be held.
    if ((DWORD)bmp.Width * bmp.Height > 0xFFFF) {
        printf("Нехватает памяти\n"_866);
        return 1;
    }
    bmp.Buffer = (PSTR)malloc((UINT)(bmp.Width * bmp.Height));
    if (bmp.Buffer == 0) {
        printf("Нехватает памяти\n"_866);
        return 1;
    }
    pBuffer = (PSTR)malloc((UINT)64000);
    if (pBuffer == 0) {
        free(bmp.Buffer);
        printf("Нехватает памяти\n"_866);
        return 1;
    }
    if (LoadBMPData("1.bmp", &bmp) != 0) {
        free(pBuffer);
        free(bmp.Buffer);
        return 1;
    }

    SetDisplayMode(1);
    SetDisplayPal(rgbPal);
    SetVirScreen(pBuffer);

    // The mouse is read after the frame is shown: each frame draws the
    // rectangle of the frame before.
    while (!kbhit()) {
        ClearScreen(10);
        VgaScaleBitmap(&rect, &bmp);
        CopyVirToScr_WDV();
        GetMouseMap(&stMap);
        rect.Right = stMap.PosX;
        rect.Bottom = stMap.PosY;
    }
    if (getch() == 0) getch();  // an extended key's second byte

    SetDisplayMode(0);
    free(bmp.Buffer);
    free(pBuffer);
    return 0;
}
