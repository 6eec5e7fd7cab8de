// Plays tones straight into the machine's speaker, as the 8254's counter 2
// would: arguments are pairs HZ MS (HZ 0 a rest), then the speaker is
// silenced. Time passes through the machine's own wait, so on virtual time
// the sound is the same every run.
#include <cstdlib>

#include "machine.h"

int main(int argc, char** argv) {
    constexpr double kTickNs = 1e9 / 1193182;
    for (int i = 1; i + 1 < argc; i += 2) {
        long hz = std::atol(argv[i]);
        uint64_t ms = std::strtoull(argv[i + 1], nullptr, 10);
        pc::Entry entry;
        uint64_t now = pc::machine.now();
        if (hz > 0) {
            long divisor = 1193182 / hz;
            pc::machine.speaker().wave(now, (divisor + 1) / 2 * kTickNs, divisor / 2 * kTickNs);
        } else {
            pc::machine.speaker().level(now, false);
        }
        pc::machine.advanceTo(now + ms * 1'000'000);
    }
    pc::Entry entry;
    pc::machine.speaker().level(pc::machine.now(), false);
    return 0;
}
