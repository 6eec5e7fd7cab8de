// Prints page 0 of the text screen, one line a row: each cell's character
// and attribute bytes in hexadecimal. Run after a text program has ended,
// with its output redirected, to see what that program left on the screen.
#include "zarnik.h"
#include "dosrt.h"
#include "platform.h"

int main(void) {
    static const char kDigits[] = "0123456789abcdef";
    PCSTR page = RealPtr(0xB800, 0);
    char line[80 * 4 + 2];
    for (WORD row = 0; row < 25; row++) {
        for (WORD i = 0; i < 160; i++) {
            BYTE value = (BYTE)page[row * 160 + i];
            line[i * 2] = kDigits[value >> 4];
            line[i * 2 + 1] = kDigits[value & 15];
        }
        line[320] = '\n';
        line[321] = 0;
        printf("%s", line);
    }
    return 0;
}
