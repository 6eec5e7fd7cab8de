// The library's own keyboard driver on DOS: its IRQ 1 handler, entered
// through the platform's interrupt stub, fills the scan-code ring that
// GetKey reads. Prints every key event until Esc is pressed (or about 20
// seconds pass), then gives the keyboard back to the BIOS.
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

static void PrintNumber(WORD value) {
    char text[8];
    int n = 7;
    text[n] = 0;
    do {
        text[--n] = (char)('0' + value % 10);
        value = (WORD)(value / 10);
    } while (value != 0);
    printf(text + n);
}

int main(void) {
    ZarnikKeyboard();
    printf("driver installed\n");
    WORD start = PeekWord(0x40, 0x6C);  // the BIOS timer tick count, 18.2 a second
    BOOL done = FALSE;
    while (!done && (WORD)(PeekWord(0x40, 0x6C) - start) < 364) {
        BYTE ch = 0;
        BYTE kind = GetKey(&ch);
        if (kind == 0) continue;
        printf(kind == 1 ? "press " : "release ");
        PrintNumber(ch);
        printf("\n");
        if (kind == 1 && ch == 0x1B) done = TRUE;
    }
    DosKeyboard();
    printf(done ? "driver removed after Esc\n" : "driver removed: no Esc came\n");
    return done ? 0 : 1;
}
