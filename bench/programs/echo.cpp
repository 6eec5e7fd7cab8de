// Sends back every byte COM1 receives: 115200 baud 8N1, interrupt-driven
// receive into a 4 KB ring, each byte sent with the polled send. Ends
// after `echo COUNT` bytes (or on a key, without a count).
#include "dosrt.h"
#include "zarnik.h"

static BYTE ring[4096];

// A full ring starts again at its beginning: bytes not yet read by then
// are overwritten, as a program with a ring of this size would lose them.
static void Wrap(BYTE event) {
    if (event == COMEV_FULL) {
        ComRestartRecv();
    } else {
        ComDefaultHandler(event);
    }
}

int main(int argc, char** argv) {
    long total = argc > 1 ? atol(argv[1]) : 0;
    ComSetHandler(Wrap);
    if (!ComOpenInt(0, 1, 0x03)) return 1;
    ComSetRecvBuffer(ring, sizeof ring);
    WORD readPos = 0;
    long echoed = 0;
    while (total ? echoed < total : !kbhit()) {
        WORD writePos = ComGetRecvCount();
        while (readPos != writePos) {
            BYTE value = ring[readPos];
            while (ComPutChar(0, &value) != 1) {
            }
            readPos = (WORD)((readPos + 1) % sizeof ring);
            echoed++;
        }
    }
    while (!(ComLineStatus(0) & 0x40)) {
    }
    ComCloseInt();
    return 0;
}
