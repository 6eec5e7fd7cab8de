// Echoes what COM1 receives, on the interrupt-driven receive path that
// miniterm uses (a 4096-byte ring re-armed when full, drained in the main
// loop) at 115200 baud 8N1 (divisor 1), with polled sends. Waits for a peer
// (DCD), sends 'R', then echoes the number of bytes given on the command
// line and ends with status 0; status 3 when the port cannot be opened, 4
// on a line error.
#include "dosrt.h"
#include "zarnik.h"

static BYTE recvRing[4096];
static BOOL lineError = FALSE;

static void EchoEvent(BYTE event) {
    if (event == COMEV_NOBUF) {
        ComSetRecvBuffer(recvRing, sizeof recvRing);
        return;
    }
    if (event == COMEV_FULL) {
        ComRestartRecv();
        return;
    }
    if (event == COMEV_LINE) lineError = TRUE;
    ComDefaultHandler(event);
}

// Sends one byte, waiting while the transmitter is busy or a received byte
// is still on its way into the ring.
static BOOL SendByte(BYTE value) {
    for (;;) {
        BYTE result = ComPutChar(0, &value);
        if (result == 1) return TRUE;
        if (result == 3) return FALSE;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    DWORD total = (DWORD)atol(argv[1]);
    ComSetHandler(EchoEvent);
    if (!ComOpenInt(0, 1, 3)) return 3;
    while (!(ComModemStatus(0) & 0x80)) {
    }
    if (!SendByte('R')) return 4;

    DWORD echoed = 0;
    WORD readPos = 0;
    while (echoed < total && !lineError) {
        WORD writePos = ComGetRecvCount();
        while (readPos != writePos && echoed < total) {
            if (!SendByte(recvRing[readPos])) lineError = TRUE;
            readPos = (WORD)((readPos + 1) & 0xFFF);
            echoed++;
        }
    }
    while (!(ComLineStatus(0) & 0x40)) {
    }
    ComCloseInt();
    return lineError ? 4 : 0;
}
