// Shows in text mode what it is typed, each character as the BIOS gives
// it (a Russian letter as its CP866 code), until Esc; an extended key
// shows nothing.
#include "dosrt.h"
#include "zarnik.h"

int main() {
    SetDisplayMode(0);
    gotoxy(1, 1);
    printf("typed: ");
    for (;;) {
        int ch = getch();
        if (ch == 27) return 0;
        if (ch == 0) {
            getch();
            continue;
        }
        putch(ch);
    }
}
