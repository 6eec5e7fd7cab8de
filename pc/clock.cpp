#include "clock.h"

#include <chrono>

namespace pc {

uint64_t Clock::hostNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pc
