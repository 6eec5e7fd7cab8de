// Prints which serial ports the BIOS lists, asking before anything else
// has touched the machine: "1010" when COM1 and COM3 are there.
#include <cstdio>

#include "zarnik.h"

int main() {
    char listed[5] = {};
    for (BYTE port = 0; port < 4; port++) listed[port] = ComGetPortAddr(port) ? '1' : '0';
    std::fputs(listed, stdout);
    return 0;
}
