// Shows a white screen for 15 retraces from retrace 35, with a 1 kHz tone
// that starts as the white picture is put on the screen and stops with
// it: where a recording's sound must line up with its picture.
#include "dosrt.h"
#include "zarnik.h"

namespace {
char screen[64000];

void Wait(int retraces) {
    for (int i = 0; i < retraces; i++) WaitDisplayVrt();
}
}  // namespace

int main() {
    SetDisplayMode(1);
    SetVirScreen(screen);
    Wait(34);
    ClearScreen(15);
    CopyVirToScr_WDV();
    sound(1000);
    Wait(14);
    ClearScreen(0);
    CopyVirToScr_WDV();
    nosound();
    Wait(20);
    SetDisplayMode(0);
    return 0;
}
