// zarnik: a library for 1990s-PC-style games and graphics programs.
// Shared types and the declaration of every library function and public
// global; docs/api.md describes each.
#pragma once

#include <stdint.h>

// The target's int is 16-bit: every width is fixed here.
typedef uint8_t BYTE;
typedef uint8_t BOOL;
typedef uint16_t WORD;
typedef uint16_t UINT;
typedef uint32_t DWORD;
typedef int16_t INT16;  // the target's int
#ifdef ZARNIK_DOS
// Real mode: far pointers are objects of the DOS build (dos/include).
#include "dosfar.h"
typedef zkdos::FarPtr<char> PSTR;
typedef zkdos::FarPtr<const char> PCSTR;
typedef zkdos::FarPtr<const BYTE> PCBYTE;
#else
typedef char* PSTR;          // a far pointer to char
typedef const char* PCSTR;   // a far pointer to text the callee only reads
typedef const BYTE* PCBYTE;  // a far pointer to bytes the callee only reads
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
extern BYTE libDisplayMode;  // the mode last set: 0 text, 1 320x200x256
extern PSTR libVirScreen;    // where drawing goes: 64000 bytes, at first A000:0000

void SetDisplayMode(BYTE mode);          // 0: text mode 03h, 1: mode 13h (INT 10h)
void SetDisplayPal(const RGBPAL* pPal);  // 16 or 256 entries to the DAC, at the retrace
void WaitDisplayVrt(void);               // until port 3DAh shows the vertical retrace
BOOL GetDisplayVrt(void);                // the retrace bit now
void SetVirScreen(PSTR pBlock);          // draw into this 64000-byte block
void ClearScreen(BYTE color);            // fill the virtual screen
void CopyVirToScr_WDV(void);             // at the retrace, the virtual screen to A000:0000
void CopyVirToScr(void);                 // the same

// ---- zkff: 8-bit uncompressed BMP files ----
// Results: 0 done, 1 cannot open, 2 bad read or not a BMP, 3 a kind refused.
BOOL LoadBMPPal(PCSTR fileName, RGBPAL* pPal);   // the 256-entry palette
BOOL LoadBMPInfo(PCSTR fileName, PBITMAP pBmp);  // Width and Height
BOOL LoadBMPData(PCSTR fileName, PBITMAP pBmp);  // the pixels into Buffer, top row first

// ---- zkinput: keyboard driver ----
extern BYTE libKeyboard;                      // 1 while the library's IRQ 1 handler is in
extern volatile UINT libCurKey;               // the scan-code ring's consumer count
extern volatile UINT libPrevKey;              // and its producer count
extern volatile INT16 libBufferKeyboard[16];  // the ring: scan bytes, sign-extended
extern PINTHANDLER libFunKbOldInter;          // vector 9 as it was before
extern BYTE libTabChar[128];                  // scan code to character (or 80h + code)

void ZarnikKeyboard(void);          // install the library's handler on vector 9
void DosKeyboard(void);             // put the old vector 9 back
void libKeyboardInterrupt(void);    // the IRQ 1 routine: port 60h into the ring
BYTE GetKey(BYTE* pChar);           // next code: 0 none, 1 press, 2 release
void GetMapKey(PSTKEYMAP pKeyMap);  // the twelve game keys held or not

// ---- zkinput: mouse ----
BOOL GetMouseInit(void);                                 // INT 33h 00h: a driver?
void MouseCursorOn(void);                                // 01h: show the pointer
void MouseCursorOff(void);                               // 02h: hide it
void SetMouseCursor(UINT HotX, UINT HotY, WORD* pMask);  // 09h: its shape
void GetMouseMap(PSTMOUSEMAP pMouseMap);                 // 03h: where, which buttons
void GetMouseMoving(INT16* pMoveX, INT16* pMoveY);       // 0Bh: mickeys since last

// ---- zkspr: colour and monochrome blitters ----
// Into the virtual screen, cut to its 320x200 (docs/api.md).
void VgaBitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut);                  // every pixel
void VgaC_Bitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut);                // colour 0 transparent
void VgaBitmapBounds(PBITMAP pBmp, PBMPOUTINFO pBmpOut);            // every pixel
void VgaC_BitmapBounds(PBITMAP pBmp, PBMPOUTINFO pBmpOut);          // colour 0 transparent
void MonoBitmap(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);     // Color where a bit is 1
void MonoBitmapOr(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);   // pixel | Color there
void MonoBitmapXor(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);  // pixel ^ Color there
void MonoBitmapAnd(PBITMAP pBmp, PBMPOUTINFO pBmpOut, BYTE Color);  // pixel & Color there

// ---- zk3dmath: matrix, sine and cosine tables, scaled drawing ----
extern float* SinBuff;  // 511 entries by degree, allocated by the program
extern float* CosBuff;

void InitMatrix(PMATRIX pMatrix);                // the identity
void InitSinCos(void);                           // fill SinBuff and CosBuff
void VgaScaleBitmap(PRECT pRect, PBITMAP pBmp);  // stretched into the rectangle

// ---- zkcom: 8250 serial ports ----
enum { COMEV_NOBUF = 1, COMEV_LINE = 2, COMEV_SENT = 3, COMEV_FULL = 4, COMEV_MODEM = 5 };

extern WORD comPortAddr[4];  // the UARTs' base ports
// What ComOpen saved, per port, to give back at ComClose.
extern BOOL comOpened[4];
extern WORD comSavedDivisor[4];
extern BYTE comSavedLineCtrl[4];
extern BYTE comSavedIntEnable[4];

// The interrupt-driven driver's state; comIntPort is 0FFh while closed.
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

BOOL ComGetPortAddr(BYTE port);               // the base from the BIOS list; FALSE: absent
void ComSetDivisor(BYTE port, WORD divisor);  // 115200 / divisor baud (DLAB left set)
WORD ComGetDivisor(BYTE port);
void ComSetLineCtrl(BYTE port, BYTE lcr);   // data bits, stop bits, parity, break
BYTE ComGetLineCtrl(BYTE port);             // the registers, read or written as they are:
void ComSetIntEnable(BYTE port, BYTE ier);  // IER
BYTE ComGetIntEnable(BYTE port);            // IER
BYTE ComGetIntId(BYTE port);                // IIR
BYTE ComGetLineStatus(BYTE port);           // LSR
BYTE ComGetModemStatus(BYTE port);          // MSR
BYTE ComGetByte(BYTE port);                 // RBR
void ComPutByte(BYTE port, BYTE value);     // THR
BYTE ComLineStatus(BYTE port);              // LSR, 0 for a port past 3
BYTE ComLineCtrl(BYTE port);                // LCR, 0 for a port past 3
BYTE ComModemStatus(BYTE port);             // MSR, 0 for a port past 3

BOOL ComOpen(BYTE port, WORD divisor, BYTE lcr);  // polled use, the old state saved
void ComClose(BYTE port);                         // drained, the old state back
BYTE ComPutChar(BYTE port, BYTE* pValue);         // 0 busy, 1 sent, 2 input waits, 3 error
BYTE ComGetChar(BYTE port, BYTE* pValue);         // 0 nothing, 1 read, 3 error

void ComSetHandler(COMHANDLER handler);              // the program's events; 0: the default
BOOL ComOpenInt(BYTE port, WORD divisor, BYTE lcr);  // COM1 (IRQ 4) or COM2 (IRQ 3)
void ComCloseInt(void);                              // interrupts off, vector back
void ComSetRecvBuffer(BYTE* pBuffer, WORD size);     // receive into it from 0
void ComRestartRecv(void);                           // from 0 again
WORD ComGetRecvCount(void);                          // bytes received
void ComSetSendBuffer(BYTE* pBuffer, WORD size);     // what ComStartSend sends
void ComStartSend(void);                             // THR-empty interrupts on
WORD ComGetSendCount(void);                          // bytes sent
void ComStop(void);                                  // the UART's interrupts off
void ComResume(void);                                // receiving interrupts on
void ComDefaultHandler(BYTE event);                  // what an event does with no handler
void ComInterrupt(void);                             // the IRQ routine

// ---- zktext: the colour text screen ----
// Cells into B800:0000 (character, attribute); 0-based columns and rows.
void TextClear(BYTE attr);                                                   // all of text memory
void TextFillRect(BYTE left, BYTE top, BYTE right, BYTE bottom, BYTE attr);  // right, bottom excluded
void TextPutCell(BYTE x, BYTE y, BYTE attr, BYTE ch);                        // one cell
void TextVLine(BYTE x, BYTE y, BYTE count, BYTE attr, BYTE ch);              // count cells down
void TextHLine(BYTE x, BYTE y, BYTE count, BYTE attr, BYTE ch);              // count cells right
void TextPutStr(BYTE x, BYTE y, BYTE attr, PCSTR str);                       // up to its 0 byte
void TextPutStrN(BYTE x, BYTE y, BYTE attr, PCSTR str, BYTE count);          // count bytes
void TextPutStrTo(BYTE x, BYTE y, BYTE attr, PCSTR str, BYTE stop);          // up to the stop byte
