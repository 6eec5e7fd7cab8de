// keys: the library's keyboard driver at work. Twelve boxes, each named,
// light up while their game key (GetMapKey) is held; below, the last eight codes from
// GetKey as columns of bit lamps, cyan for a press, red for a release.
// A press of Esc ends it, seen by either reader: a tap shorter than a frame
// comes and goes within one GetMapKey, which then shows Esc up.
#include "dosrt.h"
#include "zarnik.h"

enum { BLACK, KEY_OFF, KEY_ON, BIT_OFF, PRESS, RELEASE };

static void Box(WORD x, WORD y, WORD width, WORD height, BYTE color) {
    for (WORD row = 0; row < height; row++) FarFill(libVirScreen + (y + row) * 320 + x, color, width);
}

// The letters of the keys' names, 5x7 in a byte a row (bit 7 leftmost),
// drawn with the monochrome blitter.
struct GLYPH {
    char Ch;
    BYTE Rows[7];
};
// clang-format off
static const GLYPH kGlyphs[] = {
    {'U', {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x70}},
    {'p', {0x00, 0xF0, 0x88, 0x88, 0xF0, 0x80, 0x80}},
    {'D', {0xF0, 0x88, 0x88, 0x88, 0x88, 0x88, 0xF0}},
    {'o', {0x00, 0x00, 0x70, 0x88, 0x88, 0x88, 0x70}},
    {'w', {0x00, 0x00, 0x88, 0x88, 0xA8, 0xA8, 0x50}},
    {'n', {0x00, 0x00, 0xB0, 0xC8, 0x88, 0x88, 0x88}},
    {'L', {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0xF8}},
    {'e', {0x00, 0x00, 0x70, 0x88, 0xF8, 0x80, 0x70}},
    {'f', {0x30, 0x48, 0x40, 0xE0, 0x40, 0x40, 0x40}},
    {'t', {0x40, 0x40, 0xE0, 0x40, 0x40, 0x48, 0x30}},
    {'R', {0xF0, 0x88, 0x88, 0xF0, 0xA0, 0x90, 0x88}},
    {'i', {0x20, 0x00, 0x60, 0x20, 0x20, 0x20, 0x70}},
    {'g', {0x00, 0x78, 0x88, 0x88, 0x78, 0x08, 0x70}},
    {'h', {0x80, 0x80, 0xB0, 0xC8, 0x88, 0x88, 0x88}},
    {'E', {0xF8, 0x80, 0x80, 0xF0, 0x80, 0x80, 0xF8}},
    {'r', {0x00, 0x00, 0xB0, 0xC8, 0x80, 0x80, 0x80}},
    {'S', {0x78, 0x80, 0x80, 0x70, 0x08, 0x08, 0xF0}},
    {'a', {0x00, 0x00, 0x70, 0x08, 0x78, 0x88, 0x78}},
    {'c', {0x00, 0x00, 0x70, 0x80, 0x80, 0x88, 0x70}},
    {'T', {0xF8, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}},
    {'b', {0x80, 0x80, 0xB0, 0xC8, 0x88, 0x88, 0xF0}},
    {'C', {0x70, 0x88, 0x80, 0x80, 0x80, 0x88, 0x70}},
    {'l', {0x60, 0x20, 0x20, 0x20, 0x20, 0x20, 0x70}},
    {'A', {0x70, 0x88, 0x88, 0xF8, 0x88, 0x88, 0x88}},
    {'s', {0x00, 0x00, 0x78, 0x80, 0x70, 0x08, 0xF0}},
    {'F', {0xF8, 0x80, 0x80, 0xF0, 0x80, 0x80, 0x80}},
    {'1', {0x20, 0x60, 0x20, 0x20, 0x20, 0x20, 0x70}},
};
// clang-format on

static const char* const kKeyNames[12] = {"Up",  "Down", "Left", "Right", "Enter", "Space",
                                          "Tab", "Ctrl", "Alt",  "Shift", "Esc",   "F1"};

// A name centred in the box at (x, y), 60 pixels wide.
static void Label(WORD x, WORD y, const char* name, BYTE color) {
    WORD length = 0;
    while (name[length]) length++;
    BMPOUTINFO at = {(INT16)(x + (60 - length * 6) / 2), (INT16)(y + 11)};
    for (WORD i = 0; i < length; i++, at.PosX += 6) {
        for (WORD g = 0; g < sizeof kGlyphs / sizeof kGlyphs[0]; g++) {
            if (kGlyphs[g].Ch != name[i]) continue;
            BITMAP glyph = {1, 7, (char*)kGlyphs[g].Rows};
            MonoBitmap(&glyph, &at, color);
        }
    }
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
        UINT taken = libCurKey;
        if ((UINT)(taken - first) <= 16) libCurKey = first;
        GetMapKey(&stKeys);
        // A code that came in after the last GetKey went to the map only:
        // the next round's GetKey takes it for the history (and the map
        // takes it again, to the same state).
        if ((UINT)(libCurKey - taken) <= 16) libCurKey = taken;
        if (stKeys.EscKey) escPressed = TRUE;

        ClearScreen(BLACK);
        const BYTE* pSlots = (const BYTE*)&stKeys;
        for (WORD slot = 0; slot < 12; slot++) {
            WORD x = 20 + (slot % 4) * 75, y = 15 + (slot / 4) * 40;
            Box(x, y, 60, 30, pSlots[slot] ? KEY_ON : KEY_OFF);
            Label(x, y, kKeyNames[slot], BLACK);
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
