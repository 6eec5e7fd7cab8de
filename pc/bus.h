// The port bus: the devices in the order they were attached, and which of
// them answers each of the 65536 ports. It owns the devices built on it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "config.h"
#include "device.h"

namespace pc {

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};

class Bus {
public:
    // Builds a device and attaches it: its ports are routed to it from
    // now on, and it is reset with the others, in the order attached.
    template <class D, class... Args>
    D& attach(Args&&... args) {
        auto device = std::make_unique<D>(std::forward<Args>(args)...);
        D& attached = *device;
        owned_.reserve(owned_.size() + 1);  // nothing can fail once it is attached
        attach(attached);
        owned_.push_back(std::move(device));
        return attached;
    }
    // Attaches a device that lives elsewhere (the PIC, part of the board).
    void attach(Device& device);

    // Unowned ports float: reads give 0xFF, writes vanish.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    // A trace, when set, records every access in order.
    void setTrace(std::vector<PortAccess>* trace) { trace_ = trace; }

    void reset(const Config& config);
    void takeHostInput();

private:
    std::vector<Device*> devices_;
    std::vector<std::unique_ptr<Device>> owned_;
    std::array<uint8_t, 0x10000> owner_{};  // index into devices_ + 1; 0: nobody
    std::vector<PortAccess>* trace_ = nullptr;
};

}  // namespace pc
