// The line that drives the PC speaker's cone: port 61h bit 1 ANDed with
// the output of the 8254's counter 2. The timer tells its listener how the
// line moves from a moment on, so that a held tone costs one call, not one
// call per edge; a program that toggles bit 1 itself gives level() calls.
#pragma once

#include <cstdint>

namespace pc {

class SpeakerInput {
public:
    virtual ~SpeakerInput() = default;
    // From machine time `when` (ns) on, the line stays at `high`.
    virtual void level(uint64_t when, bool high) = 0;
    // From `when` on, the line repeats high for `highNs`, then low for
    // `lowNs` (counter 2 in modes 2 and 3), starting with the high part.
    virtual void wave(uint64_t when, double highNs, double lowNs) = 0;
};

}  // namespace pc
