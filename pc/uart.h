// An 8250/16450 UART at a base port, its interrupt output on an IRQ line,
// its serial line attached to a SerialWire.
//
// Registers (offset from the base):
//   0 RBR (read) / THR (write); DLL while LCR bit 7 (DLAB) is set
//   1 IER; DLM under DLAB
//   2 IIR (read only)
//   3 LCR   4 MCR   5 LSR   6 MSR   7 scratch
//
// Timing: one character takes start + data + parity + stop bits at
// 115200 / divisor baud. A received byte becomes available one character
// time after the previous one. The transmitter has the 8250's two stages:
// a byte written while the shift register is idle moves into it at once
// (THR empty again, TEMT clear); one written while it shifts waits in THR,
// and THRE comes back one character time later, when the shift register
// takes it. TEMT comes back when the last byte has left on the wire.
//
// The receive side is fed through a lock-free single-producer queue, so that
// a host thread (or a test on the machine's thread) can deliver bytes while
// the machine runs. Everything else is touched on the machine's thread only,
// and nothing here allocates once constructed: the machine may service a
// UART from inside its interrupt-delivery signal handler.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "board.h"
#include "device.h"
#include "layout.h"
#include "ring.h"
#include "scheduler.h"

namespace pc {

// Line status bits that travel with a received byte.
constexpr uint8_t kLineParityError = 0x04;
constexpr uint8_t kLineFramingError = 0x08;
constexpr uint8_t kLineBreak = 0x10;

// Modem status inputs, in the MSR's own bit positions.
constexpr uint8_t kModemCts = 0x10;
constexpr uint8_t kModemDsr = 0x20;
constexpr uint8_t kModemRi = 0x40;
constexpr uint8_t kModemDcd = 0x80;

// What a UART's line leads to. The UART calls these on the machine's thread,
// possibly from the interrupt-delivery signal handler: implementations only
// queue the request and return, without allocating or locking.
class SerialWire {
public:
    virtual ~SerialWire() = default;
    // Whether the line takes a character now. One that says no holds the
    // transmitter, as flow control holds a chip's: its byte stays in the
    // shift register, THRE and TEMT stay clear, until the line has room
    // again and wakes the machine (Machine::wakeFromHost).
    virtual bool ready() { return true; }
    // One character has left the transmitter.
    virtual void transmit(uint8_t value) = 0;
    // The line's speed or format changed (or the wire was just attached).
    virtual void setFormat(uint16_t divisor, uint8_t lcr) { (void)divisor, (void)lcr; }
    virtual void setBreak(bool on) { (void)on; }
    // The DTR (bit 0) and RTS (bit 1) outputs, as the MCR drives the pins.
    virtual void setModemOutputs(uint8_t mcr) { (void)mcr; }
};

class Uart : public Device {
public:
    // COM1-COM4 for `index` 0-3, at its base port and IRQ line (kComPorts).
    Uart(const Board& board, int index);
    std::span<const PortRange> ports() const override { return ports_; }
    // An absent UART (Config::comPresent) answers nothing: reads float to
    // 0xFF, writes vanish.
    void reset(const Config& config) override;

    uint16_t base() const { return base_; }
    bool present() const { return present_; }

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;

    // The wire stays attached across reset(); detach before it goes away.
    void attach(SerialWire* wire);
    void detach(SerialWire* wire);

    // Input from the line, from any one producer thread. Returns false when
    // the queue is full (the producer keeps the byte and tries again later).
    bool lineInput(uint8_t value, uint8_t errors = 0);
    // The modem inputs (kModemCts | kModemDsr | kModemRi | kModemDcd); any thread.
    void setModemInputs(uint8_t bits) { modemInputs_.store(bits, std::memory_order_release); }

    // The bytes and modem changes that reached the line since the last look:
    // the next byte gets its arrival time.
    void takeHostInput() override;
    // The program has ended: what the transmitter holds still goes out, as
    // the chip would go on shifting it onto the line (a line that has no
    // room for it is not waited for).
    void finishTransmit();

    // State for tests and front-ends.
    uint8_t lineStatus() const { return lsr_; }
    uint8_t interruptEnable() const { return ier_; }
    uint16_t divisor() const { return divisor_; }
    bool interruptOutput() const { return irqLevel_; }
    uint64_t characterTime() const;

private:
    uint8_t identify() const;
    void updateIrq();
    void receive(uint8_t value, uint8_t errors);
    void receiveNext(uint64_t when);
    void transmitDone(uint64_t when, bool force = false);
    void checkModemInputs();
    void setModemInputBits(uint8_t bits);
    void formatChanged();
    uint8_t loopbackInputs() const;

    Clock& clock_;
    Scheduler& scheduler_;
    PollSink& polls_;
    int index_;
    uint16_t base_;
    std::array<PortRange, 1> ports_;
    IrqLine irq_;
    bool present_ = true;
    SerialWire* wire_ = nullptr;

    uint8_t rbr_ = 0;
    uint8_t thr_ = 0;
    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t lsr_ = 0x60;
    uint8_t msr_ = 0;
    uint8_t scratch_ = 0;
    uint16_t divisor_ = 0;
    bool thrInterrupt_ = false;
    bool irqLevel_ = false;

    bool thrFull_ = false;  // THR holds a byte the shift register has not taken
    bool txBusy_ = false;   // the shift register is sending tsr_
    uint8_t tsr_ = 0;
    bool txStalled_ = false;  // the line had no room for tsr_
    Timer txDone_;            // the shift register's byte has left

    Timer rxArrival_;        // the next byte of the queue arrives
    uint64_t lastRxAt_ = 0;  // arrival of the previous byte
    bool haveLastRx_ = false;

    uint8_t lastModemInputs_ = 0;

    // (errors << 8 | value) from the line; the machine is the consumer.
    SpscRing<uint16_t, 16384> queue_;
    std::atomic<uint8_t> modemInputs_{0};
};

}  // namespace pc
