#include "mouse.h"

#include "machine.h"

namespace pc {

void Mouse::reset(bool installed) { installed_ = installed; }
void Mouse::service(CPUREGS&) {}
void Mouse::move(int, int) {}
void Mouse::setButton(int, bool) {}
void Mouse::setPosition(int, int) {}

}  // namespace pc
