// Mode 13h and nothing but `while (!kbhit());` until a key: the cost of a
// program that only waits.
#include "dosrt.h"
#include "zarnik.h"

int main(void) {
    SetDisplayMode(1);
    while (!kbhit()) {
    }
    getch();
    SetDisplayMode(0);
    return 0;
}
