/*
 * Routes each port access to the device that claimed the port, through a table of one byte per
 * port. Attaching a device fills its entries, reads and writes look them up, and resets and host
 * input go round the devices in attach order.
 */
#include "bus.h"

#include <stdexcept>

namespace pc {

// A device that cannot be attached leaves the bus as it was.
void Bus::attach(Device& device) {
    // An entry is the device's index plus one, so a 256th device would wrap to 0, which means
    // nobody.
    if (devices_.size() == 255) throw std::logic_error("more than 255 devices on the bus");
    for (PortRange range : device.ports()) {
        // A 16-bit counter would wrap past 0xFFFF and never end.
        for (uint32_t port = range.first; port <= range.last; port++) {
            if (owner_[port]) throw std::logic_error("two devices answer one port");
        }
    }
    devices_.push_back(&device);
    uint8_t owner = static_cast<uint8_t>(devices_.size());
    for (PortRange range : device.ports()) {
        for (uint32_t port = range.first; port <= range.last; port++) owner_[port] = owner;
    }
}

uint8_t Bus::in(uint16_t port) {
    uint8_t owner = owner_[port];
    uint8_t value = owner ? devices_[owner - 1]->read(port) : 0xFF;
    if (trace_) trace_->push_back({port, value, false});
    return value;
}

void Bus::out(uint16_t port, uint8_t value) {
    if (trace_) trace_->push_back({port, value, true});
    uint8_t owner = owner_[port];
    if (owner) devices_[owner - 1]->write(port, value);
}

void Bus::reset(const Config& config) {
    for (Device* device : devices_) device->reset(config);
}

void Bus::takeHostInput() {
    for (Device* device : devices_) device->takeHostInput();
}

}  // namespace pc
