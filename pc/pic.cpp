#include "pic.h"

#include <stdexcept>

namespace pc {

void Pic::reset(const Config&) {
    sources_.fill(0);
    irr_ = isr_ = 0;
    imr_ = kBiosMask;
}

void IrqLine::set(bool level) { pic_->setLine(irq_, level, source_); }

IrqLine Pic::connect(int irq) {
    if (connected_[irq] == 8) throw std::logic_error("more than 8 devices on one IRQ line");
    return IrqLine(*this, irq, connected_[irq]++);
}

void Pic::setLine(int irq, bool level, int source) {
    bool was = sources_[irq] != 0;
    uint8_t bit = static_cast<uint8_t>(1u << source);
    sources_[irq] = level ? (sources_[irq] | bit) : (sources_[irq] & ~bit);
    bool is = sources_[irq] != 0;
    uint8_t request = static_cast<uint8_t>(1u << irq);
    if (is && !was) irr_ |= request;
    // A request that goes away before the CPU takes it is lost.
    if (!is) irr_ &= ~request;
}

void Pic::write(uint16_t port, uint8_t value) {
    if (port == 0x21) {
        imr_ = value;
        return;
    }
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
