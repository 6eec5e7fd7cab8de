#include "pic.h"

namespace pc {

void Pic::reset() {
    lines_ = irr_ = isr_ = 0;
    imr_ = kBiosMask;
}

void Pic::setLine(int irq, bool level) {
    uint8_t bit = 1u << irq;
    if (level && !(lines_ & bit)) irr_ |= bit;
    // A request that goes away before the CPU takes it is lost.
    if (!level) irr_ &= ~bit;
    lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
}

void Pic::writeCommand(uint8_t value) {
    // Non-specific EOI: clear the highest-priority level in service.
    // Initialisation words and other commands are not needed here.
    if (value == 0x20) {
        for (int irq = 0; irq < 8; irq++) {
            if (isr_ & (1u << irq)) {
                isr_ &= ~(1u << irq);
                return;
            }
        }
    }
}

int Pic::pending() const {
    uint8_t requests = irr_ & ~imr_;
    for (int irq = 0; irq < 8; irq++) {
        if (isr_ & (1u << irq)) return -1;  // this or a higher level is being served
        if (requests & (1u << irq)) return irq;
    }
    return -1;
}

void Pic::acknowledge(int irq) {
    irr_ &= ~(1u << irq);
    isr_ |= 1u << irq;
}

}  // namespace pc
