#include "speaker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pc {

namespace {

// The kernel is made with plain arithmetic only (no library sine or
// Bessel function), so that every build, the page's included, computes the
// same table and so the same sound for the same script.
constexpr double kPi = 3.14159265358979323846;

double Sine(double x) {
    x -= 2 * kPi * std::floor(x / (2 * kPi) + 0.5);
    double term = x, sum = x;
    for (int k = 1; k < 16; k++) {
        term *= -x * x / ((2.0 * k) * (2.0 * k + 1));
        sum += term;
    }
    return sum;
}

// The modified Bessel function of order 0, by its series.
double BesselI0(double x) {
    double term = 1, sum = 1;
    for (int k = 1; k < 40; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The speaker's response to an impulse at 0, seen at `x` samples from it:
// a low-pass at 12 kHz (a quarter of the rate) under a Kaiser window of
// half-width kTaps/2 and beta 8. It is flat to 5 kHz, 0.6 dB down at 8 kHz,
// 6 dB at 12 kHz, 18 dB at 15 kHz and 80 dB from 20 kHz on: the gentle top
// end of a small cone, and nothing left to fold back below the Nyquist
// frequency.
double Impulse(double x) {
    constexpr double kCutoff = 0.5;  // 12 kHz over half the rate
    constexpr double kBeta = 8;
    constexpr double kHalf = Speaker::kTaps / 2;
    if (std::fabs(x) >= kHalf) return 0;
    double arg = kPi * kCutoff * x;
    double sinc = x == 0 ? 1 : Sine(arg) / arg;
    double edge = x / kHalf;
    return kCutoff * sinc * BesselI0(kBeta * std::sqrt(1 - edge * edge)) / BesselI0(kBeta);
}

}  // namespace

Speaker::Speaker() : kernel_(kPhases * kTaps), changes_(kChanges) {
    // Row p: the impulse of an edge p / kPhases of a sample past a sample,
    // at the kTaps samples it reaches, scaled so that the row sums to
    // exactly 1 << kKernelBits: the sum of the impulses is then exactly the
    // line's level, however many edges there were.
    constexpr int kHalf = kTaps / 2;
    for (int phase = 0; phase < kPhases; phase++) {
        double fraction = static_cast<double>(phase) / kPhases;
        double values[kTaps];
        double sum = 0;
        for (int tap = 0; tap < kTaps; tap++) sum += values[tap] = Impulse(tap - kHalf + 1 - fraction);
        int32_t* row = &kernel_[phase * kTaps];
        int32_t total = 0;
        int largest = 0;
        for (int tap = 0; tap < kTaps; tap++) {
            row[tap] = static_cast<int32_t>(std::floor(values[tap] / sum * (1 << kKernelBits) + 0.5));
            total += row[tap];
            if (std::fabs(values[tap]) > std::fabs(values[largest])) largest = tap;
        }
        row[largest] += (1 << kKernelBits) - total;
    }
}

void Speaker::reset(const Config&) {
    head_ = 0;
    tail_ = 0;
    lost_ = 0;
    lastWhen_ = 0;
    level_ = 0;
    waving_ = false;
    pending_.fill(0);
    next_ = 0;
    integral_ = lastIntegral_ = sound_ = 0;
}

// ---- What the timer says (any context) ----

void Speaker::level(uint64_t when, bool high) { note({when, high ? 1.0 : 0.0, high ? 0.0 : 1.0}); }

void Speaker::wave(uint64_t when, double highNs, double lowNs) { note({when, highNs, lowNs}); }

void Speaker::note(const Change& change) {
    uint32_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == kChanges) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Change& slot = changes_[head % kChanges];
    slot = change;
    slot.when = std::max(change.when, lastWhen_);
    lastWhen_ = slot.when;
    head_.store(head + 1, std::memory_order_release);
}

// ---- The sound (the program's flow) ----

void Speaker::render(uint64_t until) {
    scratch_.clear();
    render(until, scratch_);
}

void Speaker::render(uint64_t until, std::vector<int16_t>& out) {
    const size_t before = out.size();
    const uint64_t first = next_;
    out_ = &out;
    const double end = Position(until);
    constexpr double kNone = std::numeric_limits<double>::infinity();
    for (;;) {
        uint32_t tail = tail_.load(std::memory_order_relaxed);
        bool noted = tail != head_.load(std::memory_order_acquire);
        double change = noted ? Position(changes_[tail % kChanges].when) : kNone;
        double edge = waving_ ? nextEdge() : kNone;
        if (std::min(change, edge) >= end) break;
        if (change <= edge) {
            apply(changes_[tail % kChanges]);
            tail_.store(tail + 1, std::memory_order_release);
        } else {
            takeEdge();
        }
    }
    // Edges from `end` on reach back no further than this.
    emitBefore(static_cast<int64_t>(std::floor(end)) - kTaps / 2 + 1);
    out_ = nullptr;
    if (out.size() == before) return;
    for (SoundListener* listener : listeners_) listener->heard(first, out.data() + before, out.size() - before);
}

bool Speaker::atRest() const {
    if (waving_ || head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed)) return false;
    for (int64_t impulse : pending_) {
        if (impulse) return false;
    }
    // The roll-off only shrinks the sound from here: once it rounds to 0 it stays there.
    return std::llabs(sound_) * kAmplitude < (int64_t{1} << 30);
}

void Speaker::apply(const Change& change) {
    constexpr int32_t kHigh = 1 << kLevelBits;
    double position = Position(change.when);
    double period = change.highNs + change.lowNs;
    waving_ = false;
    if (change.highNs <= 0) {
        step(position, 0);
    } else if (change.lowNs <= 0) {
        step(position, kHigh);
    } else if (period <= kInaudibleNs) {
        step(position, static_cast<int32_t>(std::floor(kHigh * (change.highNs / period) + 0.5)));
    } else {
        step(position, kHigh);
        waving_ = true;
        waveStart_ = position;
        wavePeriod_ = period * 3.0 / 62'500.0;
        waveHigh_ = change.highNs * 3.0 / 62'500.0;
        waveCycle_ = 0;
        waveFalling_ = true;
    }
}

// Each edge from the wave's start, so that no error adds up over a long tone.
double Speaker::nextEdge() const {
    return waveStart_ + static_cast<double>(waveCycle_) * wavePeriod_ + (waveFalling_ ? waveHigh_ : 0);
}

void Speaker::takeEdge() {
    step(nextEdge(), waveFalling_ ? 0 : 1 << kLevelBits);
    if (waveFalling_) waveCycle_++;
    waveFalling_ = !waveFalling_;
}

// The line goes to `level` at `position`: its step, band-limited, is added
// to the samples it reaches as their share of the impulse.
void Speaker::step(double position, int32_t level) {
    int64_t change = level - level_;
    if (change == 0) return;
    level_ = level;
    constexpr int kHalf = kTaps / 2;
    position = std::max(position, static_cast<double>(next_ + kHalf - 1));
    double whole = std::floor(position);
    int64_t sample = static_cast<int64_t>(whole);
    int phase = static_cast<int>(std::floor((position - whole) * kPhases + 0.5));
    if (phase == kPhases) {
        sample++;
        phase = 0;
    }
    int64_t first = sample - kHalf + 1;
    emitBefore(first);
    const int32_t* row = &kernel_[phase * kTaps];
    for (int tap = 0; tap < kTaps; tap++) pending_[(first + tap) & kPendingMask] += change * row[tap];
}

// Sums the impulses of every sample before `limit` (they are final) into the line's level,
// takes away what a cone cannot hold (a steady level fades at 7.5 Hz), and emits them.
void Speaker::emitBefore(int64_t limit) {
    constexpr int64_t kHalfUnit = int64_t{1} << (kLevelBits + kKernelBits - 1);
    while (static_cast<int64_t>(next_) < limit) {
        int64_t& slot = pending_[next_ & kPendingMask];
        integral_ += slot;
        slot = 0;
        sound_ += integral_ - lastIntegral_ - (sound_ >> kRestShift);
        lastIntegral_ = integral_;
        int64_t sample = (sound_ * kAmplitude + kHalfUnit) >> (kLevelBits + kKernelBits);
        out_->push_back(static_cast<int16_t>(std::clamp<int64_t>(sample, INT16_MIN, INT16_MAX)));
        next_++;
    }
}

}  // namespace pc
