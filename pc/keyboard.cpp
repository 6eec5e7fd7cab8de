#include "keyboard.h"

#include "machine.h"

namespace pc {

void Keyboard::reset() {}
void Keyboard::scanCode(uint8_t) {}
uint8_t Keyboard::read(uint16_t) { return 0; }
void Keyboard::write(uint16_t, uint8_t) {}
void Keyboard::service16h(CPUREGS&) {}

}  // namespace pc
