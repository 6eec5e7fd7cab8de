// How the host set the machine up.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

struct Config {
    bool virtualTime = true;                                 // false: kept up with the host's monotonic clock
    bool mouseDriver = true;                                 // an INT 33h driver is resident
    std::array<bool, 4> comPresent{true, true, true, true};  // listed by the BIOS
    uint64_t headlessLimitNs = 0;                            // virtual time after which the run ends; 0 = none
    // What one port access or service call costs the program, as on a PC
    // of the time: about a microsecond.
    uint64_t accessCostNs = 1000;
};

}  // namespace pc
