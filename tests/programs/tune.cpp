// Plays a tune through the run time's sound, delay and nosound, as a DOS
// program would: arguments are pairs HZ MS (HZ 0 a rest), then silence.
// HZ "toggle" moves the speaker by hand instead, as programs that played
// samples did: port 61h bit 1 flipped every millisecond for MS ms.
#include <cstdlib>
#include <string>

#include "dosrt.h"

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        unsigned ms = static_cast<unsigned>(std::atol(argv[i + 1]));
        if (std::string(argv[i]) == "toggle") {
            for (unsigned t = 0; t < ms; t++) {
                outportb(0x61, static_cast<BYTE>(inportb(0x61) ^ 0x02));
                delay(1);
            }
            continue;
        }
        unsigned hz = static_cast<unsigned>(std::atol(argv[i]));
        if (hz) {
            sound(hz);
        } else {
            nosound();
        }
        delay(ms);
    }
    nosound();
    return 0;
}
