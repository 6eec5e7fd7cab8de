// keys: the library's keyboard driver at work. Twelve boxes light up while
// their game key (GetMapKey) is held; below, the last eight codes from
// GetKey as columns of bit lamps, cyan for a press, red for a release.
// A press of Esc ends it, seen by either reader: a tap shorter than a frame
// comes and goes within one GetMapKey, which then shows Esc up.
#include "dosrt.h"
#include "zarnik.h"

enum { BLACK, KEY_OFF, KEY_ON, BIT_OFF, PRESS, RELEASE };

static void Box(WORD x, WORD y, WORD width, WORD height, BYTE color) {
    for (WORD row = 0; row < height; row++) FarFill(libVirScreen + (y + row) * 320 + x, color, width);
}

int main() {
    RGBPAL rgbPal[256];
    for (int i = 0; i < 256; i++) rgbPal[i].Red = rgbPal[i].Green = rgbPal[i].Blue = 0;
    rgbPal[KEY_OFF].Red = rgbPal[KEY_OFF].Green = rgbPal[KEY_OFF].Blue = 60;
    rgbPal[KEY_ON].Green = 220;
    rgbPal[BIT_OFF].Red = rgbPal[BIT_OFF].Green = rgbPal[BIT_OFF].Blue = 30;
    rgbPal[PRESS].Green = rgbPal[PRESS].Blue = 230;
    rgbPal[RELEASE].Red = 230;

    PSTR pScreen = (PSTR)malloc(64000);
    if (!pScreen) return 0;
    SetDisplayMode(1);
    SetVirScreen(pScreen);
    SetDisplayPal(rgbPal);

    STKEYMAP stKeys = {};
    BYTE history[8] = {}, historyKind[8] = {};
    BOOL escPressed = FALSE;
    ZarnikKeyboard();
    while (!escPressed) {
        // The same codes feed both readers: GetKey takes them for the
        // history, then the read counter goes back for GetMapKey.
        UINT first = libCurKey;
        BYTE ch, kind;
        while ((kind = GetKey(&ch)) != 0) {
            for (int i = 0; i < 7; i++) history[i] = history[i + 1], historyKind[i] = historyKind[i + 1];
            history[7] = ch;
            historyKind[7] = kind;
            if (kind == 1 && ch == 0x1B) escPressed = TRUE;
        }
        if ((UINT)(libCurKey - first) <= 16) libCurKey = first;
        GetMapKey(&stKeys);
        if (stKeys.EscKey) escPressed = TRUE;

        ClearScreen(BLACK);
        const BYTE* pSlots = (const BYTE*)&stKeys;
        for (WORD slot = 0; slot < 12; slot++) {
            Box(20 + (slot % 4) * 75, 15 + (slot / 4) * 40, 60, 30, pSlots[slot] ? KEY_ON : KEY_OFF);
        }
        for (WORD column = 0; column < 8; column++) {
            if (!historyKind[column]) continue;
            BYTE on = (BYTE)(historyKind[column] == 1 ? PRESS : RELEASE);
            for (WORD bit = 0; bit < 8; bit++) {
                Box(40 + column * 32, 136 + bit * 7, 20, 5, (history[column] & (0x80 >> bit)) ? on : (BYTE)BIT_OFF);
            }
        }
        CopyVirToScr_WDV();
    }
    DosKeyboard();

    SetDisplayMode(0);
    free(pScreen);
    return 0;
}
