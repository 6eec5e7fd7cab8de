// Ends in text mode with a few lines on the screen: what a headless run
// must leave on standard output.
#include "dosrt.h"
#include "zarnik.h"

int main() {
    printf("before text mode\n");
    SetDisplayMode(0);
    TextPutStr(0, 0, 0x07, "Привет"_866);
    gotoxy(1, 3);
    printf("%s, %d", "третья"_866, 3);
    return 0;
}
