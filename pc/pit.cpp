#include "pit.h"

#include <algorithm>

namespace pc {

namespace {

constexpr uint8_t kGate2 = 0x01;
constexpr uint8_t kSpeakerData = 0x02;
constexpr double kNsPerTick = 1e9 / Pit::kClockHz;

int64_t Mod(int64_t a, int64_t m) { return ((a % m) + m) % m; }

uint16_t ToBcd(uint32_t value) {
    return static_cast<uint16_t>(value % 10 | (value / 10 % 10) << 4 | (value / 100 % 10) << 8 |
                                 (value / 1000 % 10) << 12);
}

uint32_t FromBcd(uint16_t word) {
    return (word & 0xF) + (word >> 4 & 0xF) * 10 + (word >> 8 & 0xF) * 100 + (word >> 12 & 0xF) * 1000;
}

// Mode 3: the high part of a period of `n` clocks (the longer one when n is odd).
uint32_t HighPart(uint32_t n) { return (n + 1) / 2; }

}  // namespace

// ---- One counter ----

void Pit::Counter::reset() { *this = Counter{}; }

// A count written in mid-run takes over once its moment has come.
void Pit::Counter::settle(int64_t tick) {
    if (!pending_ || tick < pendingAt_) return;
    pending_ = false;
    initial_ = pendingCount_;
    // A half-cycle that starts low is the second half of a period.
    start_ = pendingAt_ - (pendingLow_ ? HighPart(initial_) : 0);
    done_ = false;
}

Pit::Counter Pit::Counter::settled(int64_t tick) const {
    Counter copy = *this;
    copy.settle(tick);
    return copy;
}

uint32_t Pit::Counter::value(int64_t tick) const {
    if (run_ == Run::Stopped) return heldValue_;
    if (tick < start_) return before_;
    int64_t k = tick - start_, m = modulus(), n = initial_;
    switch (mode_) {
    case 2: return static_cast<uint32_t>((n - k % n) % m);
    case 3: {
        int64_t p = k % n, h = HighPart(initial_);
        int64_t j = p < h ? p : p - h;
        // Odd counts run from n-1 in both halves; even ones from n.
        return static_cast<uint32_t>(((n & 1 ? n - 1 : n) - 2 * j) % m);
    }
    default: return static_cast<uint32_t>(Mod(n - k, m));
    }
}

bool Pit::Counter::out(int64_t tick) const {
    Counter c = settled(tick);
    if (c.run_ == Run::Stopped) return c.heldOut_;
    if (tick < c.start_) return c.beforeOut_;
    int64_t k = tick - c.start_, n = c.initial_;
    switch (c.mode_) {
    case 0:
    case 1: return c.done_ || k >= n;
    case 2: return k % n != n - 1;
    case 3: return k % n < HighPart(c.initial_);
    default: return c.done_ || k != n;  // 4, 5: low for the one clock of terminal count
    }
}

uint16_t Pit::Counter::count(int64_t tick) const {
    uint32_t raw = settled(tick).value(tick);
    return bcd_ ? ToBcd(raw) : static_cast<uint16_t>(raw);
}

// The next change of the output on the run as it stands, taking no
// pending count into account.
int64_t Pit::Counter::edgeAfter(int64_t tick) const {
    if (run_ == Run::Stopped) return kNoTick;
    if (tick < start_) return out(start_) != beforeOut_ ? start_ : edgeAfter(start_);
    int64_t k = tick - start_, n = initial_;
    switch (mode_) {
    case 0:
    case 1: return !done_ && k < n ? start_ + n : kNoTick;
    case 2: {
        if (n == 1) return kNoTick;  // a count the datasheet calls illegal: OUT stays low
        int64_t p = k % n;
        return tick - p + (p < n - 1 ? n - 1 : n);
    }
    case 3: {
        int64_t h = HighPart(initial_), p = k % n;
        if (h == n) return kNoTick;  // a count of 1: OUT stays high
        return tick - p + (p < h ? h : n);
    }
    default:
        if (done_ || k > n) return kNoTick;
        return start_ + (k < n ? n : n + 1);
    }
}

int64_t Pit::Counter::nextEdge(int64_t tick) const {
    Counter c = settled(tick);
    int64_t edge = c.edgeAfter(tick);
    if (!c.pending_ || edge < c.pendingAt_) return edge;
    Counter next = c.settled(c.pendingAt_);
    if (next.out(c.pendingAt_) != c.out(tick)) return c.pendingAt_;
    return next.nextEdge(c.pendingAt_);
}

bool Pit::Counter::wave(int64_t tick, uint32_t& high, uint32_t& low, int64_t& nextHighStart) const {
    Counter c = settled(tick);
    if (!c.periodic() || c.initial_ == 1) return false;
    uint32_t n = c.initial_;
    high = c.mode_ == 2 ? n - 1 : HighPart(n);
    low = n - high;
    if (tick <= c.start_) {
        nextHighStart = c.start_;
    } else {
        int64_t k = tick - c.start_;
        nextHighStart = c.start_ + (k + n - 1) / n * n;
    }
    return true;
}

int64_t Pit::Counter::pendingAfter(int64_t tick) const {
    Counter c = settled(tick);
    return c.pending_ ? c.pendingAt_ : kNoTick;
}

uint32_t Pit::Counter::periods(int64_t tick) const {
    Counter c = settled(tick);
    if (!c.periodic() || tick < c.start_) return 0;
    return static_cast<uint32_t>((tick - c.start_) / c.initial_);
}

void Pit::Counter::stop(int64_t tick, bool out) {
    heldValue_ = value(tick);
    heldOut_ = out;
    run_ = Run::Stopped;
    pending_ = false;
}

// The count goes into the counting element at the next clock.
void Pit::Counter::load(int64_t tick, uint32_t count) {
    before_ = value(tick);
    beforeOut_ = out(tick);
    run_ = Run::Counting;
    start_ = tick + 1;
    initial_ = count;
    done_ = false;
    pending_ = false;
    nullUntil_ = std::min(nullUntil_, start_);
}

void Pit::Counter::controlWord(int64_t tick, uint8_t value) {
    settle(tick);
    uint8_t access = value >> 4 & 3;
    if (access == 0) {
        latchCount(tick);
        return;
    }
    uint32_t now = this->value(tick);
    modeBits_ = value >> 1 & 7;
    mode_ = modeBits_ > 5 ? modeBits_ - 4 : modeBits_;
    bcd_ = value & 1;
    access_ = access;
    writeHigh_ = readHigh_ = false;
    countLatched_ = statusLatched_ = false;
    countRegister_ = 0;
    nullUntil_ = kNoTick;
    run_ = Run::Stopped;
    pending_ = false;
    heldValue_ = now % modulus();
    heldOut_ = mode_ != 0;  // mode 0 starts low, the others high
}

void Pit::Counter::latchCount(int64_t tick) {
    if (countLatched_) return;
    latch_ = count(tick);
    countLatched_ = true;
}

void Pit::Counter::latchStatus(int64_t tick) {
    if (statusLatched_) return;
    status_ = static_cast<uint8_t>(out(tick) << 7 | (tick < nullUntil_) << 6 | access_ << 4 | modeBits_ << 1 | bcd_);
    statusLatched_ = true;
}

uint8_t Pit::Counter::readByte(int64_t tick) {
    settle(tick);
    if (statusLatched_) {
        statusLatched_ = false;
        return status_;
    }
    uint16_t word = countLatched_ ? latch_ : count(tick);
    bool high = access_ == 2 || (access_ == 3 && readHigh_);
    if (access_ == 3) readHigh_ = !readHigh_;
    if (access_ != 3 || !readHigh_) countLatched_ = false;  // the latch is read out
    return static_cast<uint8_t>(high ? word >> 8 : word & 0xFF);
}

void Pit::Counter::writeByte(int64_t tick, uint8_t value) {
    settle(tick);
    uint16_t word;
    if (access_ == 1) {
        word = value;
    } else if (access_ == 2) {
        word = static_cast<uint16_t>(value << 8);
    } else if (!writeHigh_) {
        lowByte_ = value;
        writeHigh_ = true;
        // Mode 0: the first byte of two stops the count and takes OUT low.
        if (mode_ == 0) stop(tick, false);
        return;
    } else {
        writeHigh_ = false;
        word = static_cast<uint16_t>(lowByte_ | value << 8);
    }
    uint32_t count = word == 0 ? modulus() : (bcd_ ? FromBcd(word) : word);
    countWritten(tick, count);
}

void Pit::Counter::countWritten(int64_t tick, uint32_t count) {
    countRegister_ = count;
    switch (mode_) {
    case 0:
    case 4: {
        bool outNow = mode_ == 0 ? false : out(tick);
        nullUntil_ = tick + 1;
        if (gate_) {
            load(tick, count);
            beforeOut_ = outNow;
        } else {
            stop(tick, outNow);
            heldValue_ = count % modulus();
            done_ = false;
        }
        break;
    }
    case 2:
    case 3:
        if (run_ == Run::Counting && tick >= start_) {
            // The period (mode 3: the half-cycle) under way ends as it began.
            int64_t n = initial_, p = (tick - start_) % n, h = HighPart(initial_);
            pending_ = true;
            pendingCount_ = count;
            pendingLow_ = mode_ == 3 && p < h;
            pendingAt_ = tick - p + (pendingLow_ ? h : n);
            nullUntil_ = pendingAt_;
        } else if (run_ == Run::Counting) {
            initial_ = count;  // not yet loaded: the new count is loaded instead
        } else if (gate_) {
            nullUntil_ = tick + 1;
            load(tick, count);
        } else {
            // Loaded at the next clock, and held there (mode 3: an odd count less one).
            nullUntil_ = tick + 1;
            heldValue_ = (mode_ == 3 && (count & 1) ? count - 1 : count) % modulus();
        }
        break;
    default: nullUntil_ = kNoTick; break;  // 1, 5: loaded at the next trigger
    }
}

void Pit::Counter::setGate(int64_t tick, bool high) {
    settle(tick);
    if (high == gate_) return;
    gate_ = high;
    switch (mode_) {
    case 0:
    case 4:
        if (!high && run_ == Run::Counting) {
            bool passed = tick >= start_ && (done_ || tick - start_ >= initial_);
            stop(tick, out(tick));
            done_ = passed;
        } else if (high && run_ == Run::Stopped && countRegister_ && !writeHigh_) {
            // Counting goes on from the value held, at the next clock.
            bool wasDone = done_;
            uint32_t from = heldValue_ == 0 ? modulus() : heldValue_;
            load(tick, from);
            start_ = tick;
            done_ = wasDone;
        }
        break;
    case 2:
    case 3:
        if (!high) {
            if (run_ == Run::Counting) stop(tick, true);  // OUT goes high at once
        } else {
            uint32_t count = pending_ ? pendingCount_ : countRegister_;
            if (count) load(tick, count);
        }
        break;
    default:  // 1, 5: a rising edge triggers
        if (high && countRegister_) load(tick, countRegister_);
        break;
    }
}

// ---- The chip ----

Pit::Pit(const Board& board)
    : clock_(board.clock),
      scheduler_(board.scheduler),
      irq_(board.irqLine(kIrq)),
      irq0_([this](uint64_t when) { irq0Edge(when); }, Timer::Context::SignalSafe),
      speakerTimer_([this](uint64_t when) { speakerEdge(when); }) {}

int64_t Pit::tickAt(uint64_t ns) {
    return static_cast<int64_t>(static_cast<unsigned __int128>(ns) * kClockHz / 1'000'000'000u);
}

uint64_t Pit::timeOfTick(int64_t tick) {
    unsigned __int128 scaled = static_cast<unsigned __int128>(tick) * 1'000'000'000u;
    return static_cast<uint64_t>((scaled + kClockHz - 1) / kClockHz);
}

void Pit::reset(const Config&) {
    scheduler_.cancel(irq0_);
    scheduler_.cancel(speakerTimer_);
    for (Counter& counter : counters_) counter.reset();
    control_ = 0;
    waveInForce_ = levelTold_ = false;
    toldAt_ = 0;
    int64_t tick = tickNow();
    counters_[2].setGate(tick, false);
    auto program = [tick](Counter& counter, uint8_t control, uint32_t divisor) {
        counter.controlWord(tick, control);
        counter.writeByte(tick, divisor & 0xFF);
        if ((control >> 4 & 3) == 3) counter.writeByte(tick, (divisor >> 8) & 0xFF);
    };
    program(counters_[0], 0x36, 0);                    // mode 3, low then high, 65536
    program(counters_[1], 0x54, kBiosRefreshDivisor);  // mode 2, low byte
    program(counters_[2], 0xB6, kBiosBeepDivisor);     // mode 3, low then high
    armIrq0(tick);
    speakerChanged(tick);
}

uint8_t Pit::read(uint16_t port) {
    int64_t tick = tickNow();
    if (port >= 0x40 && port <= 0x42) return counters_[port - 0x40].readByte(tick);
    if (port == 0x61) {
        bool refresh = counters_[1].periods(tick) & 1;
        return static_cast<uint8_t>(control_ | refresh << 4 | counters_[2].out(tick) << 5);
    }
    return 0xFF;  // the control word register cannot be read
}

void Pit::write(uint16_t port, uint8_t value) {
    int64_t tick = tickNow();
    bool out0 = counters_[0].out(tick);
    if (port >= 0x40 && port <= 0x42) {
        int index = port - 0x40;
        counters_[index].writeByte(tick, value);
        if (index == 0) counter0Changed(tick, out0);
        if (index == 2) speakerChanged(tick);
    } else if (port == 0x43) {
        int select = value >> 6;
        if (select == 3) {
            // Read-back: bit 5 clear latches the counts, bit 4 clear the status.
            for (int index = 0; index < 3; index++) {
                if (!(value & (2 << index))) continue;
                if (!(value & 0x20)) counters_[index].latchCount(tick);
                if (!(value & 0x10)) counters_[index].latchStatus(tick);
            }
            return;
        }
        counters_[select].controlWord(tick, value);
        if (select == 0) counter0Changed(tick, out0);
        if (select == 2) speakerChanged(tick);
    } else if (port == 0x61) {
        uint8_t old = control_;
        control_ = value & 0x0F;
        if ((old ^ control_) & kGate2) counters_[2].setGate(tick, control_ & kGate2);
        if ((old ^ control_) & (kGate2 | kSpeakerData)) speakerChanged(tick);
    }
}

bool Pit::output(int counter) { return counters_[counter].out(tickNow()); }

// ---- IRQ 0 ----

// The PIC latches a rising edge of OUT0; the falling edges need no timer.
void Pit::counter0Changed(int64_t tick, bool before) {
    if (!before && counters_[0].out(tick)) {
        irq_.set(false);
        irq_.set(true);
    }
    armIrq0(tick);
}

void Pit::armIrq0(int64_t tick) {
    const Counter& counter = counters_[0];
    int64_t edge = counter.nextEdge(tick);
    if (edge != Counter::kNoTick && !counter.out(edge)) edge = counter.nextEdge(edge);
    if (edge == Counter::kNoTick) {
        scheduler_.cancel(irq0_);
        return;
    }
    scheduler_.arm(irq0_, timeOfTick(edge));
}

// May run in the signal handler: arithmetic, the PIC and the queue only.
void Pit::irq0Edge(uint64_t when) {
    irq_.set(false);
    irq_.set(true);
    armIrq0(tickAt(when));
}

// ---- The speaker line ----

void Pit::setSpeaker(SpeakerInput* speaker) {
    speaker_ = speaker;
    waveInForce_ = levelTold_ = false;
    speakerChanged(tickNow());
}

// Something that moves the line changed at `tick`: the listener hears the
// level from now, unless the wave it was told of still holds.
void Pit::speakerChanged(int64_t tick) {
    if (!speaker_) return;
    const Counter& counter = counters_[2];
    bool on = control_ & kSpeakerData;
    uint32_t high, low;
    int64_t nextHigh;
    if (on && waveInForce_ && counter.wave(tick, high, low, nextHigh) && high == waveHigh_ && low == waveLow_) {
        int64_t period = high + low;
        int64_t expected = waveStart_ + (tick - waveStart_ + period - 1) / period * period;
        if (expected == nextHigh) {
            armSpeaker(tick);
            return;
        }
    }
    bool line = on && counter.out(tick);
    if (waveInForce_ || !levelTold_ || line != levelHigh_) tellLevel(clock_.now(), line);
    armSpeaker(tick);
}

void Pit::tellLevel(uint64_t when, bool high) {
    waveInForce_ = false;
    levelTold_ = true;
    levelHigh_ = high;
    toldAt_ = when;
    speaker_->level(when, high);
}

// The next moment the listener must hear of: an edge, the start of a
// wave, or a count that takes over in mid-wave.
void Pit::armSpeaker(int64_t tick) {
    const Counter& counter = counters_[2];
    int64_t next = counter.pendingAfter(tick);
    if (!waveInForce_) {
        next = std::min(next, counter.nextEdge(tick));
        uint32_t high, low;
        int64_t nextHigh;
        if (counter.wave(tick, high, low, nextHigh)) next = std::min(next, nextHigh);
    }
    if (!(control_ & kSpeakerData) || next == Counter::kNoTick) {
        scheduler_.cancel(speakerTimer_);
        return;
    }
    scheduler_.arm(speakerTimer_, timeOfTick(next));
}

void Pit::speakerEdge(uint64_t when) {
    if (!speaker_) return;
    int64_t tick = tickAt(when);
    const Counter& counter = counters_[2];
    uint32_t high, low;
    int64_t nextHigh;
    // Never before what the listener was last told.
    uint64_t at = std::max(timeOfTick(tick), toldAt_);
    if (counter.wave(tick, high, low, nextHigh) && nextHigh == tick) {
        toldAt_ = at;
        speaker_->wave(at, high * kNsPerTick, low * kNsPerTick);
        waveInForce_ = true;
        waveStart_ = tick;
        waveHigh_ = high;
        waveLow_ = low;
    } else {
        tellLevel(at, counter.out(tick));
    }
    armSpeaker(tick);
}

}  // namespace pc
