/*
 * Emulates a serial port's registers, interrupt output and character timing. A byte from write()
 * enters the shift register or waits behind it, and the txDone_ timer has transmitDone() hand it
 * to the wire or, in loopback, to receive(). Incoming bytes are queued by lineInput();
 * takeHostInput() arms rxArrival_ for the first, and receiveNext() delivers it and arms the timer
 * for the next. The interrupt level is derived from the registers by identify(), so paths that
 * change a pending cause while the machine runs end in updateIrq().
 */
#include "uart.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrErrors = 0x1E;  // overrun, parity, framing, break
constexpr uint8_t kLsrThre = 0x20;
constexpr uint8_t kLsrTemt = 0x40;

constexpr uint8_t kIerData = 0x01;
constexpr uint8_t kIerThre = 0x02;
constexpr uint8_t kIerLine = 0x04;
constexpr uint8_t kIerModem = 0x08;

constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrLoop = 0x10;

constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

}  // namespace

// The index picks the row of kComPorts unchecked, so it must be 0 to 3. The port range is built
// from base_, which therefore has to stay declared before ports_.
Uart::Uart(const Board& board, int index)
    : clock_(board.clock),
      scheduler_(board.scheduler),
      polls_(board.polls),
      index_(index),
      base_(kComPorts[index].base),
      ports_{{{base_, static_cast<uint16_t>(base_ + 7)}}},
      irq_(board.irqLine(kComPorts[index].irq)),
      txDone_([this](uint64_t when) { transmitDone(when); }, Timer::Context::SignalSafe),
      rxArrival_([this](uint64_t when) { receiveNext(when); }, Timer::Context::SignalSafe) {}

void Uart::reset(const Config& config) {
    present_ = config.comPresent[index_];
    rbr_ = thr_ = 0;
    ier_ = 0;
    mcr_ = 0;
    lsr_ = kLsrThre | kLsrTemt;
    msr_ = 0;
    scratch_ = 0;
    // What the BIOS leaves after its port set-up: 9600 baud, 8 data bits,
    // no parity, one stop bit.
    divisor_ = 12;
    lcr_ = 0x03;
    thrInterrupt_ = false;
    irqLevel_ = false;
    thrFull_ = false;
    txBusy_ = false;
    txStalled_ = false;
    haveLastRx_ = false;
    queue_.clear();
    // The inputs as they stand become the baseline with no change bits set, so a line that is
    // already high raises no modem interrupt after a reset.
    lastModemInputs_ = modemInputs_.load(std::memory_order_acquire);
    msr_ = lastModemInputs_ & 0xF0;
    if (wire_) {
        wire_->setFormat(divisor_, lcr_);
        wire_->setBreak(false);
        wire_->setModemOutputs(0);
    }
}

// Brings a new wire up to the current format, break and modem outputs, since later calls report
// only changes. In loopback it is told of no break and inactive outputs.
void Uart::attach(SerialWire* wire) {
    wire_ = wire;
    if (wire_) {
        wire_->setFormat(divisor_, lcr_ & 0x7F);
        wire_->setBreak(!(mcr_ & kMcrLoop) && (lcr_ & kLcrBreak));
        wire_->setModemOutputs((mcr_ & kMcrLoop) ? 0 : mcr_);
    }
}

void Uart::detach(SerialWire* wire) {
    // A wire that has already been replaced leaves its successor attached.
    if (wire_ == wire) wire_ = nullptr;
}

// Counts in half bits so that one and a half stop bits stay a whole number. With LCR 03h and
// divisor 12, 2 * (1 + 8 + 0) + 2 = 20 half bits give 20 * 12 * 10^9 / 230400 = 1041666 ns. A
// divisor of 0 counts as 65536, which also keeps the time from being zero.
uint64_t Uart::characterTime() const {
    int data = 5 + (lcr_ & 0x03);
    int parity = (lcr_ & 0x08) ? 1 : 0;
    // Two stop bits with 6 to 8 data bits, one and a half with 5.
    int stopHalves = (lcr_ & 0x04) ? (data == 5 ? 3 : 4) : 2;
    uint64_t halfBits = 2 * (1 + data + parity) + stopHalves;
    uint64_t divisor = divisor_ ? divisor_ : 65536;
    return halfBits * divisor * 1000000000ull / (2 * 115200ull);
}

// Tests the causes from highest priority to lowest, each only if its IER bit is set; 01h means
// none is pending. With IER 03h, a waiting byte and an empty THR give 04h first, and 02h once the
// byte has been read.
uint8_t Uart::identify() const {
    if ((ier_ & kIerLine) && (lsr_ & kLsrErrors)) return 0x06;
    if ((ier_ & kIerData) && (lsr_ & kLsrDataReady)) return 0x04;
    if ((ier_ & kIerThre) && thrInterrupt_) return 0x02;
    if ((ier_ & kIerModem) && (msr_ & 0x0F)) return 0x00;
    return 0x01;
}

void Uart::updateIrq() {
    // OUT2 gates the interrupt output onto the bus; in loopback the modem
    // control pins, OUT2 among them, are held inactive.
    irqLevel_ = present_ && identify() != 0x01 && (mcr_ & kMcrOut2) && !(mcr_ & kMcrLoop);
    irq_.set(irqLevel_);
}

uint8_t Uart::loopbackInputs() const {
    uint8_t bits = 0;
    if (mcr_ & kMcrRts) bits |= kModemCts;
    if (mcr_ & kMcrDtr) bits |= kModemDsr;
    if (mcr_ & kMcrOut1) bits |= kModemRi;
    if (mcr_ & kMcrOut2) bits |= kModemDcd;
    return bits;
}

// Change bits are only added here and stay until MSR is read, so a line that goes up and down
// again between reads is still reported. The comparison must come before lastModemInputs_ is
// updated. Callers follow with updateIrq().
void Uart::setModemInputBits(uint8_t bits) {
    uint8_t changed = (bits ^ lastModemInputs_) & 0xF0;
    if (changed & kModemCts) msr_ |= 0x01;
    if (changed & kModemDsr) msr_ |= 0x02;
    if ((changed & kModemRi) && !(bits & kModemRi)) msr_ |= 0x04;  // trailing edge of RI
    if (changed & kModemDcd) msr_ |= 0x08;
    lastModemInputs_ = bits & 0xF0;
    msr_ = (msr_ & 0x0F) | lastModemInputs_;
}

void Uart::checkModemInputs() {
    // In loopback the MSR follows the MCR outputs; write() picks up the real inputs when loopback
    // ends.
    if (mcr_ & kMcrLoop) return;
    uint8_t bits = modemInputs_.load(std::memory_order_acquire) & 0xF0;
    if (bits != lastModemInputs_) {
        setModemInputBits(bits);
        updateIrq();
    }
}

void Uart::formatChanged() {
    if (wire_) wire_->setFormat(divisor_, lcr_ & 0x7F);
}

uint8_t Uart::read(uint16_t port) {
    if (!present_) return 0xFF;
    int offset = port - base_;
    uint8_t value = 0;
    switch (offset) {
    case 0:
        if (lcr_ & kLcrDlab) {
            value = divisor_ & 0xFF;
        } else {
            value = rbr_;
            lsr_ &= ~kLsrDataReady;
            updateIrq();
        }
        break;
    case 1: value = (lcr_ & kLcrDlab) ? divisor_ >> 8 : ier_; break;
    case 2:
        value = identify();
        // Acknowledges only when THRE is the cause reported; one hidden behind a line error or
        // received byte stays pending for a later read.
        if (value == 0x02) {
            thrInterrupt_ = false;  // reading IIR acknowledges a THRE interrupt
            updateIrq();
        }
        break;
    case 3: value = lcr_; break;
    case 4: value = mcr_; break;
    case 5:
        value = lsr_;
        // Reading clears the error bits but not data ready: 63h is returned once, then 61h until
        // RBR is read.
        lsr_ &= ~kLsrErrors;
        updateIrq();
        break;
    case 6:
        // Picks up host changes first, so that the value returned includes them and clearing the
        // change bits below acknowledges them.
        checkModemInputs();
        value = msr_;
        msr_ &= 0xF0;
        updateIrq();
        break;
    default: value = scratch_; break;
    }
    // The line and modem status and the interrupt identification only
    // report state: a program reading them over and over is waiting.
    if (offset == 2 || offset == 5 || offset == 6) polls_.polled(port, value);
    return value;
}

void Uart::write(uint16_t port, uint8_t value) {
    if (!present_) return;
    int offset = port - base_;
    switch (offset) {
    case 0:
        if (lcr_ & kLcrDlab) {
            // Each divisor half is passed to the wire as it is written, so the wire sees a mixed
            // value in between: going from 000Ch to 0180h low byte first, it hears 0080h, then
            // 0180h.
            divisor_ = (divisor_ & 0xFF00) | value;
            formatChanged();
            break;
        }
        // A write into a full THR replaces the byte waiting there.
        thr_ = value;
        thrInterrupt_ = false;
        if (txBusy_) {
            thrFull_ = true;
            lsr_ &= ~(kLsrThre | kLsrTemt);
        } else {
            tsr_ = value;
            txBusy_ = true;
            // The duration is fixed here; a format change while the byte shifts affects only the
            // next one.
            scheduler_.arm(txDone_, clock_.now() + characterTime());
            lsr_ = (lsr_ & ~kLsrTemt) | kLsrThre;
            if (ier_ & kIerThre) thrInterrupt_ = true;
        }
        updateIrq();
        break;
    case 1:
        if (lcr_ & kLcrDlab) {
            divisor_ = (divisor_ & 0x00FF) | (value << 8);
            formatChanged();
            break;
        }
        ier_ = value & 0x0F;
        // Enabling the THRE interrupt while THR is empty raises it at once.
        if ((ier_ & kIerThre) && (lsr_ & kLsrThre)) thrInterrupt_ = true;
        updateIrq();
        break;
    case 3: {
        uint8_t old = lcr_;
        lcr_ = value;
        // Only the data, parity and stop bits count as format; switching DLAB or break alone does
        // not announce a new one.
        if ((old ^ value) & 0x3F) formatChanged();
        if (((old ^ value) & kLcrBreak) && wire_ && !(mcr_ & kMcrLoop)) wire_->setBreak(value & kLcrBreak);
        break;
    }
    case 4: {
        uint8_t old = mcr_;
        mcr_ = value & 0x1F;
        bool loop = mcr_ & kMcrLoop;
        if (wire_ && ((old ^ mcr_) & (kMcrLoop | kMcrDtr | kMcrRts))) wire_->setModemOutputs(loop ? 0 : mcr_);
        // A break set in LCR is lifted from the wire when loopback begins and put back when it
        // ends, because the LCR branch passes nothing on during loopback.
        if (wire_ && ((old ^ mcr_) & kMcrLoop) && (lcr_ & kLcrBreak)) wire_->setBreak(!loop);
        if (loop) {
            // The outputs come back as inputs, change bits included: in loopback, going from MCR
            // 10h to 13h with all inputs low makes the MSR 33h.
            setModemInputBits(loopbackInputs());
        } else if (old & kMcrLoop) {
            setModemInputBits(modemInputs_.load(std::memory_order_acquire));
        }
        updateIrq();
        break;
    }
    case 7: scratch_ = value; break;
    default: break;  // IIR, LSR and MSR take no writes (no FIFO control)
    }
}

bool Uart::lineInput(uint8_t value, uint8_t errors) {
    // Packs the errors above the byte: a parity error on 41h is queued as 0441h.
    return queue_.push(static_cast<uint16_t>((errors & 0x1C) << 8 | value));
}

void Uart::takeHostInput() {
    checkModemInputs();
    // A stalled transmitter has no timer running, so it is resumed from here, also when the wire
    // has gone or loopback has been switched on in the meantime.
    if (txStalled_ && (!wire_ || (mcr_ & kMcrLoop) || wire_->ready())) {
        txStalled_ = false;
        transmitDone(clock_.now());
    }
    if (rxArrival_.armed()) return;
    if (queue_.empty()) return;
    uint64_t now = clock_.now();
    // A byte that finds the line idle arrives now; one close behind its predecessor waits until a
    // full character time has passed since that arrival.
    scheduler_.arm(rxArrival_, haveLastRx_ ? std::max(now, lastRxAt_ + characterTime()) : now);
}

void Uart::receive(uint8_t value, uint8_t errors) {
    // No FIFO: a byte that comes before the last one was read replaces it.
    if (lsr_ & kLsrDataReady) lsr_ |= kLsrOverrun;
    rbr_ = value;
    // Error bits add up until LSR is read, even when the byte they came with has been replaced.
    lsr_ |= kLsrDataReady | (errors & 0x1C);
    updateIrq();
}

void Uart::transmitDone(uint64_t when, bool force) {
    if (!force && wire_ && !(mcr_ & kMcrLoop) && !wire_->ready()) {
        // The byte stays in tsr_ with txBusy_ set, so further writes go to THR rather than over
        // it.
        txStalled_ = true;
        return;
    }
    // Copied first, because the byte waiting in THR may overwrite tsr_ before this one is
    // delivered.
    uint8_t sent = tsr_;
    if (thrFull_) {
        // The next byte follows back to back.
        tsr_ = thr_;
        thrFull_ = false;
        scheduler_.arm(txDone_, when + characterTime());
        lsr_ |= kLsrThre;
        if (ier_ & kIerThre) thrInterrupt_ = true;
    } else {
        txBusy_ = false;
        lsr_ |= kLsrThre | kLsrTemt;
    }
    if (mcr_ & kMcrLoop) {
        receive(sent, 0);
    } else if (wire_) {
        wire_->transmit(sent);
    }
    updateIrq();
}

// Forcing skips the wire's ready(). The loop takes at most two passes: one sends tsr_ and moves a
// waiting THR byte up, the next sends that and clears txBusy_. The cancel removes the timer still
// armed for a byte already sent.
void Uart::finishTransmit() {
    while (txBusy_) transmitDone(txDone_.when(), true);
    txStalled_ = false;
    scheduler_.cancel(txDone_);
}

void Uart::receiveNext(uint64_t when) {
    uint16_t entry = queue_.front();
    queue_.pop();
    // In loopback the receiver hears only the transmitter.
    if (!(mcr_ & kMcrLoop)) receive(entry & 0xFF, entry >> 8);
    lastRxAt_ = when;
    haveLastRx_ = true;
    if (!queue_.empty()) scheduler_.arm(rxArrival_, when + characterTime());
}

}  // namespace pc
