// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include "machine.h"
#include "serial.h"

namespace pc {

Config AttachHost(Machine& machine) {
    (void)machine;
    Config config;
    config.headlessLimitNs = 10000000000ull;
    // Serial lines from ZARNIK_COM1..4; a live one makes the clock live.
    if (host::AttachSerialLines(machine, config)) config.virtualTime = false;
    return config;
}

}  // namespace pc
