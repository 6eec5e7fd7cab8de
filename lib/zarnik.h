// zarnik: a library for 1990s-PC-style games and graphics programs.
// Shared types and the declaration of every library function and public global.
#pragma once

#include <stdint.h>

// The target's int is 16-bit: every width is fixed here.
typedef uint8_t BYTE;
typedef uint8_t BOOL;
typedef uint16_t WORD;
typedef uint16_t UINT;
typedef uint32_t DWORD;
typedef int16_t INT16;      // the target's int
#ifdef ZARNIK_DOS
// Real mode: far pointers are objects of the DOS build (dos/include).
#include "dosfar.h"
typedef zkdos::FarPtr<char> PSTR;
typedef zkdos::FarPtr<const char> PCSTR;
typedef zkdos::FarPtr<const BYTE> PCBYTE;
#else
typedef char* PSTR;         // a far pointer to char
typedef const char* PCSTR;  // a far pointer to text the callee only reads
typedef const BYTE* PCBYTE; // a far pointer to bytes the callee only reads
#endif

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// An interrupt handler as installed in the interrupt vector table.
typedef void (*PINTHANDLER)(void);

typedef struct _RGBPAL {
    BYTE Red;
    BYTE Green;
    BYTE Blue;
} RGBPAL, *PRGBPAL;

typedef struct _BITMAP {
    UINT Width;
    UINT Height;
    PSTR Buffer;
} BITMAP, *PBITMAP;

typedef struct _BMPOUTINFO {
    INT16 PosX;
    INT16 PosY;
} BMPOUTINFO, *PBMPOUTINFO;

typedef struct _RECT {
    UINT Left;
    UINT Top;
    UINT Right;
    UINT Bottom;
} RECT, *PRECT;

typedef struct _STMOUSEMAP {
    UINT PosX;
    UINT PosY;
    BYTE RightKey;
    BYTE LeftKey;
} STMOUSEMAP, *PSTMOUSEMAP;

typedef struct _STKEYMAP {
    BYTE UpKey;
    BYTE DownKey;
    BYTE LeftKey;
    BYTE RightKey;
    BYTE EnterKey;
    BYTE SpaceKey;
    BYTE TabKey;
    BYTE CtrlKey;
    BYTE AltKey;
    BYTE ShiftKey;
    BYTE EscKey;
    BYTE F1Key;
} STKEYMAP, *PSTKEYMAP;

typedef struct _MATRIX {
    float _00, _01, _02, _03;
    float _10, _11, _12, _13;
    float _20, _21, _22, _23;
    float _30, _31, _32, _33;
} MATRIX, *PMATRIX;

typedef void (*COMHANDLER)(BYTE event);

// ---- zkvga: display mode, palette, retrace, virtual screen ----
extern BYTE libDisplayMode;
extern PSTR libVirScreen;

void SetDisplayMode(BYTE mode);
void SetDisplayPal(const RGBPAL* pPal);
void WaitDisplayVrt(void);
BOOL GetDisplayVrt(void);
void SetVirScreen(PSTR pBlock);
void ClearScreen(BYTE color);
void CopyVirToScr_WDV(void);
void CopyVirToScr(void);

// ---- zkff: 8-bit uncompressed BMP files ----
BOOL LoadBMPPal(PCSTR fileName, RGBPAL* pPal);
BOOL LoadBMPInfo(PCSTR fileName, PBITMAP pBmp);
BOOL LoadBMPData(PCSTR fileName, PBITMAP pBmp);

// ---- zkinput: keyboard driver ----
extern BYTE libKeyboard;
extern volatile UINT libCurKey;
extern volatile UINT libPrevKey;
extern volatile INT16 libBufferKeyboard[16];
extern PINTHANDLER libFunKbOldInter;
extern BYTE libTabChar[128];

void ZarnikKeyboard(void);
void DosKeyboard(void);
void libKeyboardInterrupt(void);
BYTE GetKey(BYTE* pChar);
void GetMapKey(PSTKEYMAP pKeyMap);

// ---- zkinput: mouse ----
BOOL GetMouseInit(void);
void MouseCursorOn(void);
void MouseCursorOff(void);
void SetMouseCursor(UINT HotX, UINT HotY, WORD* pMask);
void GetMouseMap(PSTMOUSEMAP pMouseMap);
void GetMouseMoving(INT16* pMoveX, INT16* pMoveY);

// ---- zkspr: colour and monochrome blitters ----
void VgaBitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut);
void VgaC_Bitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut);
void VgaBitmapBounds(PBITMAP pBmp, PBMPOUTINFO pBmpOut);
void VgaC_BitmapBounds(PBITMAP pBmp, PBMPOUTINFO pBmpOut);
void MonoBitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);
void MonoBitmapOr(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);
void MonoBitmapXor(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);
void MonoBitmapAnd(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);

// ---- zk3dmath: matrix, sine and cosine tables, scaled drawing ----
extern float* SinBuff;
extern float* CosBuff;

void InitMatrix(PMATRIX pMatrix);
void InitSinCos(void);
void VgaScaleBitmap(PRECT pRect, PBITMAP pBmp);

// ---- zkcom: 8250 serial ports ----
enum {
    COMEV_NOBUF = 1,
    COMEV_LINE = 2,
    COMEV_SENT = 3,
    COMEV_FULL = 4,
    COMEV_MODEM = 5
};

extern WORD comPortAddr[4];
extern BOOL comOpened[4];
extern WORD comSavedDivisor[4];
extern BYTE comSavedLineCtrl[4];
extern BYTE comSavedIntEnable[4];

extern BYTE comIntPort;
extern PINTHANDLER comOldVector;
extern COMHANDLER comHandler;
extern BYTE* volatile comRecvBuffer;
extern volatile WORD comRecvSize;
extern volatile WORD comRecvCount;
extern volatile BOOL comRecvActive;
extern BYTE* volatile comSendBuffer;
extern volatile WORD comSendSize;
extern volatile WORD comSendCount;
extern volatile BOOL comSendActive;
extern volatile BOOL comStopped;
// The modem control register and the PIC's mask as ComOpenInt found them
// (its close leaves OUT2 and the mask bit on; a program that ends without
// the close has them given back, on DOS by the run time).
extern BYTE comSavedModemCtrl;
extern BYTE comSavedPicMask;

BOOL ComGetPortAddr(BYTE port);
void ComSetDivisor(BYTE port, WORD divisor);
WORD ComGetDivisor(BYTE port);
void ComSetLineCtrl(BYTE port, BYTE lcr);
BYTE ComGetLineCtrl(BYTE port);
void ComSetIntEnable(BYTE port, BYTE ier);
BYTE ComGetIntEnable(BYTE port);
BYTE ComGetIntId(BYTE port);
BYTE ComGetLineStatus(BYTE port);
BYTE ComGetModemStatus(BYTE port);
BYTE ComGetByte(BYTE port);
void ComPutByte(BYTE port, BYTE value);
BYTE ComLineStatus(BYTE port);
BYTE ComLineCtrl(BYTE port);
BYTE ComModemStatus(BYTE port);

BOOL ComOpen(BYTE port, WORD divisor, BYTE lcr);
void ComClose(BYTE port);
BYTE ComPutChar(BYTE port, BYTE* pValue);
BYTE ComGetChar(BYTE port, BYTE* pValue);

void ComSetHandler(COMHANDLER handler);
BOOL ComOpenInt(BYTE port, WORD divisor, BYTE lcr);
void ComCloseInt(void);
void ComSetRecvBuffer(BYTE* pBuffer, WORD size);
void ComRestartRecv(void);
WORD ComGetRecvCount(void);
void ComSetSendBuffer(BYTE* pBuffer, WORD size);
void ComStartSend(void);
WORD ComGetSendCount(void);
void ComStop(void);
void ComResume(void);
void ComDefaultHandler(BYTE event);
void ComInterrupt(void);

// ---- zktext: the colour text screen ----
void TextClear(BYTE attr);
void TextFillRect(BYTE left, BYTE top, BYTE right, BYTE bottom, BYTE attr);
void TextPutCell(BYTE x, BYTE y, BYTE attr, BYTE ch);
void TextVLine(BYTE x, BYTE y, BYTE count, BYTE attr, BYTE ch);
void TextHLine(BYTE x, BYTE y, BYTE count, BYTE attr, BYTE ch);
void TextPutStr(BYTE x, BYTE y, BYTE attr, PCSTR str);
void TextPutStrN(BYTE x, BYTE y, BYTE attr, PCSTR str, BYTE count);
void TextPutStrTo(BYTE x, BYTE y, BYTE attr, PCSTR str, BYTE stop);
