// A program that waits for serial bytes in a plain loop that makes no call
// into the library beyond reading the receive count: only the UART's
// interrupt, taken between two of its statements, can end the loop.
// Opens COM1 at 115200 baud 8N2, waits for a peer (DCD), sends 'R', waits for the number of bytes
// given on the command line, then sends them back and ends with status 0.
#include "dosrt.h"
#include "zarnik.h"

static BYTE recvRing[4096];

static void SpinEvent(BYTE event) {
    if (event == COMEV_NOBUF) {
        ComSetRecvBuffer(recvRing, sizeof recvRing);
        return;
    }
    ComDefaultHandler(event);
}

static void SendByte(BYTE value) {
    while (ComPutChar(0, &value) != 1) {
    }
}

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    WORD expected = (WORD)atol(argv[1]);
    if (expected == 0 || expected > sizeof recvRing - 1) return 1;
    ComSetHandler(SpinEvent);
    if (!ComOpenInt(0, 1, 7)) return 3;
    while (!(ComModemStatus(0) & 0x80)) {
    }
    SendByte('R');
    WORD count = 0;
    while (count < expected) {
        while (ComGetRecvCount() == count) {
        }
        count = ComGetRecvCount();
    }
    for (WORD i = 0; i < expected; i++) SendByte(recvRing[i]);
    // Let the last byte leave the transmitter before the port is closed.
    while (!(ComLineStatus(0) & 0x40)) {
    }
    ComCloseInt();
    return 0;
}
