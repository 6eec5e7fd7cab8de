// The keyboard driver (its own IRQ 1 handler, scan-code ring and game-key
// map) and the thin functions over the INT 33h mouse driver.
#include "zarnik.h"
#include "platform.h"

static const BYTE kKeyboardVector = 9;
static const WORD kKeyboardData = 0x60;
static const WORD kPicCommand = 0x20;
static const BYTE kEndOfInterrupt = 0x20;
static const BYTE kMouseDriver = 0x33;
static const WORD kPollKeyRing = 0x0901;  // where the program polls the scan-code ring

BYTE libKeyboard = 0;
volatile UINT libCurKey = 0;
volatile UINT libPrevKey = 0;
volatile INT16 libBufferKeyboard[16];
PINTHANDLER libFunKbOldInter = 0;

// By scan code: lower-case characters, and for most keys without one,
// 0x80 plus the scan code; the arrows, left Shift, keypad * and End differ.
// clang-format off
BYTE libTabChar[128] = {
    0x00, 0x1B, '1', '2', '3', '4', '5', '6',                      // 00-07
    '7', '8', '9', '0', '-', '=', 0x7F, 0x09,                      // 08-0F
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i',                        // 10-17
    'o', 'p', '[', ']', 0x0D, 0x9D, 'a', 's',                      // 18-1F
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';',                        // 20-27
    '\'', 0x60, 0xFE, '\\', 'z', 'x', 'c', 'v',                    // 28-2F
    'b', 'n', 'm', ',', '.', '/', 0xB6, 0xE0,                      // 30-37
    0xB8, ' ', 0x00, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,                 // 38-3F
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0x00, 0x00, 0xC7,                // 40-47
    0xAD, 0xC9, '-', 0xAC, '5', 0xAE, '+', 0xEF,                   // 48-4F
    0xAF, 0xD1, 0xD2, 0xD3, 0x00, 0x00, 0x00, 0xD7,                // 50-57
    0xD8,                                                          // 58; the rest are 0
};
// clang-format on

// The table values of the twelve game keys, in the order of STKEYMAP.
static const BYTE kMapKeys[12] = {
    0xAD, 0xAF, 0xAC, 0xAE, 0x0D, 0x20, 0x09, 0x9D, 0xB8, 0xB6, 0x1B, 0xBB,
};

void libKeyboardInterrupt(void) {
    BYTE code = inportb(kKeyboardData);
    libBufferKeyboard[libPrevKey & 15] = (INT16)(signed char)code;
    libPrevKey = (UINT)(libPrevKey + 1);
    outportb(kPicCommand, kEndOfInterrupt);
}

void ZarnikKeyboard(void) {
    if (libKeyboard) return;
    libFunKbOldInter = getvect(kKeyboardVector);
    setvect(kKeyboardVector, libKeyboardInterrupt);
    libKeyboard = 1;
}

void DosKeyboard(void) {
    if (!libKeyboard) return;
    setvect(kKeyboardVector, libFunKbOldInter);
    libKeyboard = 0;
}

// What the program sees of the ring is both counters: one that only
// follows the interrupt routine's would look unchanged while the program
// takes the codes waiting, and taking them is not waiting.
static void PollKeyRing(void) { PollPoint(kPollKeyRing, (WORD)((libPrevKey & 0xFF) | (libCurKey & 0xFF) << 8)); }

BYTE GetKey(BYTE* pChar) {
    PollKeyRing();
    UINT cur = libCurKey;
    if (cur == libPrevKey) return 0;
    INT16 code = libBufferKeyboard[cur & 15];
    *pChar = libTabChar[code & 0x7F];
    libCurKey = (UINT)(cur + 1);
    return (code & 0x80) ? 2 : 1;
}

void GetMapKey(PSTKEYMAP pKeyMap) {
    BYTE* pSlots = (BYTE*)pKeyMap;  // twelve BYTE slots in table order
    PollKeyRing();
    UINT cur = libCurKey;
    while (cur != libPrevKey) {
        INT16 code = libBufferKeyboard[cur & 15];
        BYTE held = (code & 0x80) ? 0 : 1;
        BYTE value = libTabChar[code & 0x7F];
        for (BYTE slot = 0; slot < 12; slot++) {
            if (kMapKeys[slot] == value) pSlots[slot] = held;
        }
        cur = (UINT)(cur + 1);
        libCurKey = cur;
    }
}

BOOL GetMouseInit(void) {
    CPUREGS regs = {};
    regs.ax = 0x0000;
    CallInterrupt(kMouseDriver, &regs);
    return regs.ax != 0 ? 1 : 0;
}

void MouseCursorOn(void) {
    CPUREGS regs = {};
    regs.ax = 0x0001;
    CallInterrupt(kMouseDriver, &regs);
}

void MouseCursorOff(void) {
    CPUREGS regs = {};
    regs.ax = 0x0002;
    CallInterrupt(kMouseDriver, &regs);
}

void SetMouseCursor(UINT HotX, UINT HotY, WORD* pMask) {
    if (HotX > 16 || HotY > 16) return;
    CPUREGS regs = {};
    regs.ax = 0x0009;
    regs.bx = HotX;
    regs.cx = HotY;
    regs.esdx = pMask;
    CallInterrupt(kMouseDriver, &regs);
}

void GetMouseMap(PSTMOUSEMAP pMouseMap) {
    CPUREGS regs = {};
    regs.ax = 0x0003;
    CallInterrupt(kMouseDriver, &regs);
    UINT x = regs.cx;
    UINT y = regs.dx;
    if (libDisplayMode == 1) {
        x = (UINT)(x >> 1);
    } else if (libDisplayMode == 0) {
        x = (UINT)(x >> 3);
        y = (UINT)(y >> 3);
    }
    pMouseMap->PosY = y;
    pMouseMap->PosX = x;
    pMouseMap->RightKey = (BYTE)(regs.bx & 2);
    pMouseMap->LeftKey = (BYTE)(regs.bx & 1);
}

void GetMouseMoving(INT16* pMoveX, INT16* pMoveY) {
    CPUREGS regs = {};
    regs.ax = 0x000B;
    CallInterrupt(kMouseDriver, &regs);
    *pMoveX = (INT16)regs.cx;
    *pMoveY = (INT16)regs.dx;
}
