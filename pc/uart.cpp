#include "uart.h"

#include "machine.h"

namespace pc {

void Uart::reset() {}
uint8_t Uart::read(int) { return 0xFF; }
void Uart::write(int, uint8_t) {}

}  // namespace pc
