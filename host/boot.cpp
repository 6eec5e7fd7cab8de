// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include "machine.h"
#include "terminal.h"

namespace pc {

Config AttachHost(Machine& machine) {
    Config config;
    config.headlessLimitNs = 10000000000ull;

    // Text mode in the user's terminal (host/terminal.cpp); typed keys are
    // live input, so the clock is the host's.
    if (host::AttachTerminal(machine)) config.virtualTime = false;

    return config;
}

}  // namespace pc
