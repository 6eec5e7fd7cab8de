// spritedemo: a background picture and a sprite that the mouse pushes and
// whose choice follows the buttons, until a key is pressed.
#include "dosrt.h"
#include "zarnik.h"

// Pixel buffers are single 64 KB blocks with 16-bit sizes.
static BOOL FitsOneBlock(PBITMAP pBmp) { return (DWORD)pBmp->Width * (DWORD)pBmp->Height <= 0xFFFF; }

// Width x Height modulo 65536; the operands are widened first, as two
// UINTs would multiply as int here.
static WORD BitmapBytes(PBITMAP pBmp) { return (WORD)((DWORD)pBmp->Width * (DWORD)pBmp->Height); }

// 2.bmp and 3.bmp are read into buffers of 1.bmp's size: no other size
// fits. The failure names what went wrong: the file, or the size of a
// picture that is good in itself.
static PCSTR ReadSprite(PCSTR fileName, PBITMAP pFirst, PBITMAP pBmp, PCSTR readFailure, PCSTR sizeFailure) {
    BITMAP bmpFile;
    if (LoadBMPInfo(fileName, &bmpFile) != 0) return readFailure;
    if (bmpFile.Width != pFirst->Width || bmpFile.Height != pFirst->Height) {
        BOOL readable = bmpFile.Width < 1000 && (DWORD)bmpFile.Width * bmpFile.Height <= 0xFFFF;
        return readable ? sizeFailure : readFailure;
    }
    PCSTR none = 0;
    return LoadBMPData(fileName, pBmp) != 0 ? readFailure : none;
}

int main() {
    RGBPAL rgbPal[256];
    BITMAP bmpSprite1, bmpSprite2, bmpSprite3, bmpBack;
    PSTR pScreen = 0;
    BMPOUTINFO posSprite, posBack;
    STMOUSEMAP stMap;
    INT16 MoveX, MoveY;

    if (!GetMouseInit()) {
        printf("ОШИБКА: Невижу мышь\n"_866);
        return 1;
    }
    if (LoadBMPPal("1.bmp", rgbPal) != 0) {
        printf("ОШИБКА: Чтение файла 1.bmp\n"_866);
        return 1;
    }
    if (LoadBMPInfo("1.bmp", &bmpSprite1) != 0) {
        printf("ОШИБКА: Чтение файла 1.bmp\n"_866);
        return 1;
    }
    bmpSprite2.Width = bmpSprite3.Width = bmpSprite1.Width;
    bmpSprite2.Height = bmpSprite3.Height = bmpSprite1.Height;
    // The background is drawn unclipped at (0, 0): at most the screen.
    if (LoadBMPInfo("4.bmp", &bmpBack) != 0 || bmpBack.Width > 320 || bmpBack.Height > 200) {
        printf("ОШИБКА: Чтение файла 4.bmp\n"_866);
        return 1;
    }

    if (!FitsOneBlock(&bmpSprite1)) {
        printf("ОШИБКА: Нехватает памяти\n"_866);
        return 1;
    }
    bmpSprite1.Buffer = (PSTR)malloc(BitmapBytes(&bmpSprite1));
    if (!bmpSprite1.Buffer) {
        printf("ОШИБКА: Нехватает памяти\n"_866);
        return 1;
    }
    bmpSprite2.Buffer = (PSTR)malloc(BitmapBytes(&bmpSprite1));
    if (!bmpSprite2.Buffer) {
        free(bmpSprite1.Buffer);
        printf("ОШИБКА: Нехватает памяти\n"_866);
        return 1;
    }
    bmpSprite3.Buffer = (PSTR)malloc(BitmapBytes(&bmpSprite1));
    if (!bmpSprite3.Buffer) {
        free(bmpSprite1.Buffer);
        free(bmpSprite2.Buffer);
        printf("ОШИБКА: Нехватает памяти\n"_866);
        return 1;
    }
    bmpBack.Buffer = (PSTR)malloc(BitmapBytes(&bmpBack));
    if (!bmpBack.Buffer) {
        free(bmpSprite1.Buffer);
        free(bmpSprite2.Buffer);
        free(bmpSprite3.Buffer);
        printf("ОШИБКА: Нехватает памяти\n"_866);
        return 1;
    }

    PCSTR failure = 0;
    if (LoadBMPData("1.bmp", &bmpSprite1) != 0) failure = "ОШИБКА: Чтение файла 1.bmp\n"_866;
    if (!failure) {
        failure = ReadSprite("2.bmp", &bmpSprite1, &bmpSprite2, "ОШИБКА: Чтение файла 2.bmp\n"_866,
                             "ОШИБКА: Размер 2.bmp не тот, что у 1.bmp\n"_866);
    }
    if (!failure) {
        failure = ReadSprite("3.bmp", &bmpSprite1, &bmpSprite3, "ОШИБКА: Чтение файла 3.bmp\n"_866,
                             "ОШИБКА: Размер 3.bmp не тот, что у 1.bmp\n"_866);
    }
    if (!failure && LoadBMPData("4.bmp", &bmpBack) != 0) failure = "ОШИБКА: Чтение файла 4.bmp\n"_866;
    if (!failure) {
        pScreen = (PSTR)malloc(64000);
        if (!pScreen) failure = "ОШИБКА: Нехватает памяти\n"_866;
    }
    if (failure) {
        free(bmpSprite1.Buffer);
        free(bmpSprite2.Buffer);
        free(bmpSprite3.Buffer);
        free(bmpBack.Buffer);
        printf(failure);
        return 1;
    }

    SetDisplayMode(1);
    SetVirScreen(pScreen);
    posSprite.PosX = posSprite.PosY = 0;
    posBack.PosX = posBack.PosY = 0;
    SetDisplayPal(rgbPal);

    while (!kbhit()) {
        GetMouseMoving(&MoveX, &MoveY);
        GetMouseMap(&stMap);
        if (MoveX > 0) posSprite.PosX++;
        if (MoveX < 0) posSprite.PosX--;
        if (MoveY > 0) posSprite.PosY++;
        if (MoveY < 0) posSprite.PosY--;
        VgaBitmap(&bmpBack, &posBack);
        if (stMap.RightKey) {
            VgaC_BitmapBounds(&bmpSprite2, &posSprite);
        } else if (stMap.LeftKey) {
            VgaC_BitmapBounds(&bmpSprite3, &posSprite);
        } else {
            VgaC_BitmapBounds(&bmpSprite1, &posSprite);
        }
        CopyVirToScr_WDV();
    }
    if (getch() == 0) getch();

    SetDisplayMode(0);
    free(bmpSprite1.Buffer);
    free(bmpSprite2.Buffer);
    free(bmpSprite3.Buffer);
    free(bmpBack.Buffer);
    free(pScreen);
    return 0;
}
