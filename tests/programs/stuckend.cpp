// An end that never finishes: a front-end whose shutdown does not return,
// as a stuck device would be. Shows "ready" on the text screen, then waits
// for retraces until a signal ends it.
#include <unistd.h>

#include "dosrt.h"
#include "frontend.h"
#include "machine.h"
#include "zarnik.h"

namespace {

struct StuckAtTheEnd : pc::FrontEnd {
    void shutdown() override {
        for (;;) sleep(1);
    }
};

}  // namespace

int main() {
    WaitDisplayVrt();  // the machine boots at its first use, with the host's front-ends
    pc::machine.addFrontEnd(std::make_unique<StuckAtTheEnd>());
    for (const char* c = "ready\n"; *c; c++) putch(*c);
    for (;;) WaitDisplayVrt();
}
