// Plays a tune through the run time's sound, delay and nosound, as a DOS
// program would: arguments are pairs HZ MS (HZ 0 a rest), then silence.
#include <cstdlib>

#include "dosrt.h"

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        unsigned hz = static_cast<unsigned>(std::atol(argv[i]));
        if (hz) {
            sound(hz);
        } else {
            nosound();
        }
        delay(static_cast<unsigned>(std::atol(argv[i + 1])));
    }
    nosound();
    return 0;
}
