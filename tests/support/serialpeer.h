// Test support: a scripted device on the far end of a UART's line, in
// virtual time. Bytes, line errors, breaks and modem changes are put on the
// line at given times; what the UART transmits is recorded with its time.
// The UART is the machine's or one on a DeviceBench.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "machine.h"

class ScriptedPeer : public pc::SerialWire {
public:
    struct Sent {
        uint8_t value;
        uint64_t at;
    };

    // On the machine's COM port `uart` (0-3).
    explicit ScriptedPeer(int uart) : ScriptedPeer(pc::machine, pc::machine.uart(uart)) {}
    // On `uart`, with the time and one-off work of `host` (the machine or a
    // DeviceBench).
    template <class Host>
    ScriptedPeer(Host& host, pc::Uart& uart)
        : uart_(uart),
          schedule_([&host](uint64_t at, std::function<void()> work) { host.schedule(at, std::move(work)); }),
          now_([&host] { return host.now(); }) {
        uart_.setModemInputs(0);
        uart_.attach(this);
    }
    ~ScriptedPeer() override {
        uart_.detach(this);
        uart_.setModemInputs(0);
    }

    // The byte reaches the UART's receiver at `at` (or, when the line is
    // still busy with earlier bytes, one character time after the last).
    void send(uint64_t at, uint8_t value, uint8_t errors = 0) {
        schedule_(at, [this, value, errors] { uart_.lineInput(value, errors); });
    }
    void send(uint64_t at, const std::vector<uint8_t>& bytes) {
        for (uint8_t value : bytes) send(at, value);
    }
    void framingError(uint64_t at, uint8_t value) { send(at, value, pc::kLineFramingError); }
    void parityError(uint64_t at, uint8_t value) { send(at, value, pc::kLineParityError); }
    void lineBreak(uint64_t at) { send(at, 0x00, pc::kLineBreak); }
    void modem(uint64_t at, uint8_t inputs) {
        schedule_(at, [this, inputs] { uart_.setModemInputs(inputs); });
    }

    bool ready() override { return !holding; }
    void transmit(uint8_t value) override { sent.push_back({value, now_()}); }
    void setFormat(uint16_t divisor, uint8_t lcr) override {
        this->divisor = divisor;
        this->lcr = lcr;
    }
    void setBreak(bool on) override { breakOn = on; }
    void setModemOutputs(uint8_t mcr) override { outputs = mcr & 0x03; }

    std::vector<Sent> sent;
    bool holding = false;  // the line has no room: the transmitter waits
    uint16_t divisor = 0;
    uint8_t lcr = 0;
    bool breakOn = false;
    uint8_t outputs = 0;

    std::vector<uint8_t> sentBytes() const {
        std::vector<uint8_t> bytes;
        for (const Sent& s : sent) bytes.push_back(s.value);
        return bytes;
    }

private:
    pc::Uart& uart_;
    std::function<void(uint64_t, std::function<void()>)> schedule_;
    std::function<uint64_t()> now_;
};
