// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include "machine.h"

namespace pc {

Config AttachHost(Machine& machine) {
    (void)machine;
    Config config;
    config.headlessLimitNs = 10000000000ull;
    return config;
}

}  // namespace pc
