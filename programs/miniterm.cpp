// miniterm: a minimal terminal on COM1 or COM2 at 9600 baud, 8N2.
// Received bytes go to the text screen through the console; typed keys are
// sent with the polled send. Esc or a line error ends it.
#include "zarnik.h"
#include "dosrt.h"

static const WORD kRingSize = 4096;
static const WORD kRingMask = 0xFFF;
static const WORD kDivisor9600 = 12;
static const BYTE kLine8N2 = 7;
static const WORD kEsc = 27;

BYTE portIndex;
BOOL lineError = FALSE;
WORD readPos = 0;
WORD writePos = 0;
WORD lastKey = 0x0020;
BYTE* recvRing = 0;

// The program's serial event handler; runs inside the driver's interrupt routine.
void TerminalEvent(BYTE event) {
    switch (event) {
    case COMEV_NOBUF: ComSetRecvBuffer(recvRing, kRingSize); break;
    case COMEV_LINE:
        lineError = TRUE;
        ComStop();
        ComDefaultHandler(COMEV_LINE);
        break;
    case COMEV_FULL: ComRestartRecv(); break;
    default: ComDefaultHandler(event); break;
    }
}

int main(int argc, char** argv) {
    long port = argc == 2 ? atol(argv[1]) : 0;
    if (port != 1 && port != 2) {
        printf("Введите номер COM-порта в командной строке (1 или 2)\n"_866);
        return 1;
    }
    portIndex = (BYTE)(port - 1);

    recvRing = (BYTE*)malloc(kRingSize);
    if (!recvRing) {
        printf("Нехватает памяти\n"_866);
        return 1;
    }

    SetDisplayMode(0);
    ComSetHandler(TerminalEvent);
    TextClear(15);
    TextHLine(0, 0, 80, 10, 178);
    TextPutStr(30, 0, 10, "Мини-терминал ZARNIK"_866);
    // On a port the BIOS does not list the open fails and the port's
    // address is 0: nothing may then touch it, so typed keys are dropped.
    BOOL portOpen = ComOpenInt(portIndex, kDivisor9600, kLine8N2);
    gotoxy(1, 2);

    do {
        writePos = ComGetRecvCount();
        while (readPos != writePos) {
            putch(recvRing[readPos]);
            readPos = (readPos + 1) & kRingMask;
        }
        if (kbhit()) {
            lastKey = (WORD)getch();
            if (lastKey == 10) lastKey = 13;
            if (lastKey == 0) {
                getch();  // an extended key's scan code: nothing is sent
            } else if (portOpen) {
                while (ComPutChar(portIndex, (BYTE*)&lastKey) == 0) {
                }
            }
        }
    } while (lastKey != kEsc && !lineError);

    if (lineError) {
        ComResume();
        printf("Произошла ошибка связи...\n"_866);
    }
    ComCloseInt();
    free(recvRing);
    return lineError ? 1 : 0;
}
