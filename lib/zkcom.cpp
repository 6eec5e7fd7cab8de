// The serial driver: 8250-family UART registers and the port table, polled
// use of a port, and interrupt-driven transfer through program buffers.
#include "zarnik.h"
#include "platform.h"

// ---- UART registers and the port table ----

WORD comPortAddr[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

static const WORD kRegData = 0;       // RBR, THR; DLL under DLAB
static const WORD kRegIntEnable = 1;  // IER; DLM under DLAB
static const WORD kRegIntId = 2;
static const WORD kRegLineCtrl = 3;
static const WORD kRegModemCtrl = 4;
static const WORD kRegLineStatus = 5;
static const WORD kRegModemStatus = 6;
static const BYTE kDlab = 0x80;

// Where the program polls the interrupt-driven transfer's counters.
static const WORD kPollRecvCount = 0x0C01;
static const WORD kPollSendCount = 0x0C02;

BOOL ComGetPortAddr(BYTE port) {
    // The BIOS data area lists the ports one word each from 0040:0000.
    WORD address = PeekWord(0x40, 2 * port);
    comPortAddr[port] = address;
    return address != 0;
}

void ComSetDivisor(BYTE port, WORD divisor) {
    WORD base = comPortAddr[port];
    BYTE lcr = inportb(base + kRegLineCtrl);
    outportb(base + kRegLineCtrl, lcr | kDlab);
    outportb(base + kRegData, LOBYTE(divisor));
    outportb(base + kRegIntEnable, HIBYTE(divisor));
}

WORD ComGetDivisor(BYTE port) {
    WORD base = comPortAddr[port];
    BYTE lcr = inportb(base + kRegLineCtrl);
    outportb(base + kRegLineCtrl, lcr | kDlab);
    BYTE low = inportb(base + kRegData);
    BYTE high = inportb(base + kRegIntEnable);
    outportb(base + kRegLineCtrl, lcr & ~kDlab);
    return (WORD)(high * 256 + low);
}

void ComSetLineCtrl(BYTE port, BYTE lcr) { outportb(comPortAddr[port] + kRegLineCtrl, lcr & 0x7F); }
BYTE ComGetLineCtrl(BYTE port) { return inportb(comPortAddr[port] + kRegLineCtrl); }
void ComSetIntEnable(BYTE port, BYTE ier) { outportb(comPortAddr[port] + kRegIntEnable, ier); }
BYTE ComGetIntEnable(BYTE port) { return inportb(comPortAddr[port] + kRegIntEnable); }
BYTE ComGetIntId(BYTE port) { return inportb(comPortAddr[port] + kRegIntId); }
BYTE ComGetLineStatus(BYTE port) { return inportb(comPortAddr[port] + kRegLineStatus); }
BYTE ComGetModemStatus(BYTE port) { return inportb(comPortAddr[port] + kRegModemStatus); }
BYTE ComGetByte(BYTE port) { return inportb(comPortAddr[port] + kRegData); }
void ComPutByte(BYTE port, BYTE value) { outportb(comPortAddr[port] + kRegData, value); }

BYTE ComLineStatus(BYTE port) { return port > 3 ? 0 : ComGetLineStatus(port); }
BYTE ComLineCtrl(BYTE port) { return port > 3 ? 0 : ComGetLineCtrl(port); }
BYTE ComModemStatus(BYTE port) { return port > 3 ? 0 : ComGetModemStatus(port); }

// ---- Polled use ----

BOOL comOpened[4] = {FALSE, FALSE, FALSE, FALSE};
WORD comSavedDivisor[4] = {0, 0, 0, 0};
BYTE comSavedLineCtrl[4] = {0, 0, 0, 0};
BYTE comSavedIntEnable[4] = {0, 0, 0, 0};

static const BYTE kLineErrors = 0x8E;  // overrun, parity, framing, FIFO error
static const BYTE kDataReady = 0x01;
static const BYTE kThrEmpty = 0x20;
static const BYTE kTxEmpty = 0x40;          // the holding and the shift register both empty
static const WORD kDrainTicks = 2;          // of the BIOS clock: 55 to 110 ms, two characters down to 200 baud
static const DWORD kDrainReads = 0x100000;  // the bound should the clock stand still (interrupts off)

// Saves the port's state and sets the new one; the IER ends as `ier`.
static void ComSaveAndSet(BYTE port, WORD divisor, BYTE lcr, BYTE ier) {
    comSavedDivisor[port] = ComGetDivisor(port);
    comSavedLineCtrl[port] = ComGetLineCtrl(port);
    comSavedIntEnable[port] = ComGetIntEnable(port);
    ComSetDivisor(port, divisor);
    ComSetLineCtrl(port, lcr);
    ComSetIntEnable(port, ier);
}

BOOL ComOpen(BYTE port, WORD divisor, BYTE lcr) {
    if (port > 3) return FALSE;
    if (comOpened[port]) ComClose(port);
    ComSaveAndSet(port, divisor, lcr, 0);
    comOpened[port] = TRUE;
    return TRUE;
}

// Bytes still going out would finish at the restored speed and format,
// garbled or lost: the close waits until the transmitter is empty, for two
// ticks of the BIOS clock at most. The bound is time, not a count of status
// reads: an emulator reads the status far faster than the ISA bus, and a
// count made for the bus gave up before a character at 9600 baud had left.
static void ComDrain(BYTE port) {
    WORD start = PeekWord(0x40, 0x6C);
    for (DWORD i = 0; i < kDrainReads; i++) {
        if (ComGetLineStatus(port) & kTxEmpty) return;
        if ((WORD)(PeekWord(0x40, 0x6C) - start) >= kDrainTicks) return;
    }
}

void ComClose(BYTE port) {
    if (port > 3 || !comOpened[port]) return;
    ComDrain(port);
    ComSetDivisor(port, comSavedDivisor[port]);
    ComSetLineCtrl(port, comSavedLineCtrl[port]);
    ComSetIntEnable(port, comSavedIntEnable[port]);
    comOpened[port] = FALSE;
}

BYTE ComPutChar(BYTE port, BYTE* pValue) {
    if (port > 3) return 3;
    BYTE lsr = ComGetLineStatus(port);
    if (lsr & kLineErrors) return 3;
    if (lsr & kDataReady) return 2;
    if (!(lsr & kThrEmpty)) return 0;
    ComPutByte(port, *pValue);
    return 1;
}

BYTE ComGetChar(BYTE port, BYTE* pValue) {
    if (port > 3) return 3;
    BYTE lsr = ComGetLineStatus(port);
    if (lsr & kLineErrors) return 3;
    if (!(lsr & kDataReady)) return 0;
    *pValue = ComGetByte(port);
    return 1;
}

// ---- Interrupt-driven transfer ----

BYTE comIntPort = 0xFF;
PINTHANDLER comOldVector = 0;
COMHANDLER comHandler = 0;
BYTE* volatile comRecvBuffer = 0;
volatile WORD comRecvSize = 0;
volatile WORD comRecvCount = 0;
volatile BOOL comRecvActive = FALSE;
BYTE* volatile comSendBuffer = 0;
volatile WORD comSendSize = 0;
volatile WORD comSendCount = 0;
volatile BOOL comSendActive = FALSE;
volatile BOOL comStopped = FALSE;
BYTE comSavedModemCtrl = 0;
BYTE comSavedPicMask = 0;

static const BYTE kIerOpen = 0x0D;     // received data, line status, modem status
static const BYTE kIerSending = 0x0F;  // and transmitter holding register empty
static const WORD kPicCommand = 0x20;
static const WORD kPicMask = 0x21;
static const BYTE kEndOfInterrupt = 0x20;

static BYTE ComVector(BYTE port) { return port == 0 ? 0x0C : 0x0B; }
static BYTE ComPicMask(BYTE port) { return port == 0 ? 0xEF : 0xF7; }

// An event goes to the program's handler, or to the default handling when
// the program installed none.
static void ComRaise(BYTE event) {
    COMHANDLER handler = comHandler;
    if (handler) {
        handler(event);
    } else {
        ComDefaultHandler(event);
    }
}

void ComSetHandler(COMHANDLER handler) { comHandler = handler; }

BOOL ComOpenInt(BYTE port, WORD divisor, BYTE lcr) {
    if (port > 1) return FALSE;
    if (!ComGetPortAddr(port)) return FALSE;
    if (comIntPort != 0xFF) return TRUE;
    if (comOpened[port]) ComClose(port);
    comIntPort = port;
    comStopped = FALSE;
    WORD base = comPortAddr[port];
    comSavedModemCtrl = inportb(base + kRegModemCtrl);
    outportb(base + kRegModemCtrl, comSavedModemCtrl | 0x0B);
    comOldVector = getvect(ComVector(port));
    setvect(ComVector(port), ComInterrupt);
    comSavedPicMask = inportb(kPicMask);
    outportb(kPicMask, comSavedPicMask & ComPicMask(port));
    ComSaveAndSet(port, divisor, lcr, kIerOpen);
    comOpened[port] = TRUE;
    return TRUE;
}

void ComCloseInt(void) {
    if (comIntPort == 0xFF) return;
    BYTE port = comIntPort;
    // The UART's interrupts go off first: while the close has the divisor
    // latch open, a received byte's interrupt would read the latch instead
    // of the byte, and never clear.
    ComSetIntEnable(port, 0);
    ComClose(port);
    ComSetIntEnable(port, 0);
    setvect(ComVector(port), comOldVector);
    comIntPort = 0xFF;
}

void ComSetRecvBuffer(BYTE* pBuffer, WORD size) {
    comRecvBuffer = pBuffer;
    comRecvSize = size;
    comRecvCount = 0;
    comRecvActive = TRUE;
}

void ComRestartRecv(void) {
    comRecvCount = 0;
    comRecvActive = TRUE;
}

WORD ComGetRecvCount(void) {
    PollPoint(kPollRecvCount, comRecvCount);
    return comRecvCount;
}

void ComSetSendBuffer(BYTE* pBuffer, WORD size) {
    comSendBuffer = pBuffer;
    comSendSize = size;
}

void ComStartSend(void) {
    comSendCount = 0;
    comSendActive = TRUE;  // before the UART can ask for the first byte
    ComSetIntEnable(comIntPort, kIerSending);
}

WORD ComGetSendCount(void) {
    PollPoint(kPollSendCount, comSendCount);
    return comSendCount;
}

void ComStop(void) {
    ComSetIntEnable(comIntPort, 0);
    comStopped = TRUE;
}

void ComResume(void) {
    ComSetIntEnable(comIntPort, kIerOpen);
    comStopped = FALSE;
}

void ComDefaultHandler(BYTE event) {
    switch (event) {
    case COMEV_NOBUF: ComStop(); break;
    case COMEV_LINE: ComLineStatus(comIntPort); break;
    case COMEV_SENT: ComResume(); break;
    case COMEV_FULL: ComRestartRecv(); break;
    case COMEV_MODEM: ComModemStatus(comIntPort); break;
    default: break;
    }
}

// The UART's interrupt output stays up while any enabled condition is left
// (a byte waiting behind a line error), and the 8259 takes only a rising
// edge: the output is taken down and let up again, so that what is left
// comes as the next entry. A handler that stopped the driver or closed
// the port left none.
static void ComRearmInterrupt(BYTE port) {
    if (port > 3) return;  // the handler closed the port
    BYTE ier = ComGetIntEnable(port);
    if (ier == 0) return;
    ComSetIntEnable(port, 0);
    ComSetIntEnable(port, ier);
}

void ComInterrupt(void) {
    for (;;) {
        BYTE id = ComGetIntId(comIntPort);
        if (id & 0x01) break;
        switch (id & 0x06) {
        case 0x00: ComRaise(COMEV_MODEM); break;
        case 0x02:
            if (!comSendActive) {
                ComSetIntEnable(comIntPort, kIerOpen);
                outportb(kPicCommand, kEndOfInterrupt);
                return;
            }
            ComPutByte(comIntPort, comSendBuffer[comSendCount]);
            comSendCount = comSendCount + 1;
            if (comSendCount >= comSendSize) {
                comSendActive = FALSE;
                ComRaise(COMEV_SENT);
            }
            break;
        case 0x04:
            if (!comRecvActive) {
                ComRaise(COMEV_NOBUF);
                break;
            }
            comRecvBuffer[comRecvCount] = ComGetByte(comIntPort);
            comRecvCount = comRecvCount + 1;
            if (comRecvCount >= comRecvSize) {
                comRecvActive = FALSE;
                ComRaise(COMEV_FULL);
            }
            break;
        default:
            ComRaise(COMEV_LINE);
            ComRearmInterrupt(comIntPort);
            outportb(kPicCommand, kEndOfInterrupt);
            return;
        }
        if (comStopped) break;
    }
    outportb(kPicCommand, kEndOfInterrupt);
}
