// Receives on COM1 the way miniterm does (interrupts into a 4096-byte ring
// re-armed when full, drained by the main loop) at 115200 baud 8N1
// (divisor 1), and writes every byte to standard output, a sink that never
// holds the loop up, as miniterm's screen does not. Waits for a peer (DCD),
// sends 'R', then takes the number of bytes given on the command line and
// ends with status 0; status 3 when the port cannot be opened, 4 on a line
// error.
#include "dosrt.h"
#include "zarnik.h"

static BYTE recvRing[4096];
static BOOL lineError = FALSE;

static void SinkEvent(BYTE event) {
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

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    DWORD total = (DWORD)atol(argv[1]);
    ComSetHandler(SinkEvent);
    if (!ComOpenInt(0, 1, 3)) return 3;
    while (!(ComModemStatus(0) & 0x80)) {
    }
    BYTE ready = 'R';
    while (ComPutChar(0, &ready) == 0) {
    }

    DWORD taken = 0;
    WORD readPos = 0;
    BYTE chunk[4096];
    while (taken < total && !lineError) {
        WORD writePos = ComGetRecvCount();
        WORD n = 0;
        while (readPos != writePos && taken + n < total) {
            chunk[n++] = recvRing[readPos];
            readPos = (WORD)((readPos + 1) & 0xFFF);
        }
        if (n > 0 && write(1, chunk, n) != (int)n) return 5;
        taken += n;
    }
    ComCloseInt();
    return lineError ? 4 : 0;
}
