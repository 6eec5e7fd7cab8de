// Test support: a scripted device on the far end of a UART's line, in
// virtual time. Bytes, line errors, breaks and modem changes are put on the
// line at given times; what the UART transmits is recorded with its time.
#pragma once

#include <cstdint>
#include <vector>

#include "machine.h"

class ScriptedPeer : public pc::SerialWire {
public:
    struct Sent {
        uint8_t value;
        uint64_t at;
    };

    explicit ScriptedPeer(int uart) : uart_(pc::machine.uart(uart)) {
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
        pc::machine.schedule(at, [this, value, errors] { uart_.lineInput(value, errors); });
    }
    void send(uint64_t at, const std::vector<uint8_t>& bytes) {
        for (uint8_t value : bytes) send(at, value);
    }
    void framingError(uint64_t at, uint8_t value) { send(at, value, pc::kLineFramingError); }
    void parityError(uint64_t at, uint8_t value) { send(at, value, pc::kLineParityError); }
    void lineBreak(uint64_t at) { send(at, 0x00, pc::kLineBreak); }
    void modem(uint64_t at, uint8_t inputs) {
        pc::machine.schedule(at, [this, inputs] { uart_.setModemInputs(inputs); });
    }

    bool ready() override { return !holding; }
    void transmit(uint8_t value) override { sent.push_back({value, pc::machine.now()}); }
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
};
