// The platform calls of the library, on the emulated machine.
#include "platform.h"

#include <stdint.h>

#include "machine.h"

BYTE inportb(WORD port) {
    pc::Entry entry;
    return pc::machine.in(port);
}

void outportb(WORD port, BYTE value) {
    pc::Entry entry;
    pc::machine.out(port, value);
}

PINTHANDLER getvect(BYTE vector) {
    pc::Entry entry;
    return pc::machine.vector(vector);
}

void setvect(BYTE vector, PINTHANDLER handler) {
    pc::Entry entry;
    pc::machine.setVector(vector, handler);
}

// The machine's routines are plain functions, entered with a call.
void ChainInterrupt(PINTHANDLER handler) {
    if (handler) handler();
}

void CallInterrupt(BYTE vector, CPUREGS* pRegs) {
    pc::Entry entry;
    pc::machine.softwareInterrupt(vector, *pRegs);
}

void PollPoint(WORD site, WORD value) {
    pc::Entry entry;
    pc::machine.polled(pc::kPollLibrary | site, value);
}

WORD PeekWord(WORD segment, WORD offset) {
    pc::Entry entry;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(RealPtr(segment, offset));
    return (WORD)(bytes[0] | (bytes[1] << 8));
}
