// The PC speaker as heard: the speaker line's exact edges, rendered as
// 48 kHz mono 16-bit sound with the gentle top end of a small cone.
//
// The timer tells the speaker how the line moves (SpeakerInput); that may
// happen in the asynchronous path, so level() and wave() only note the
// change in a fixed ring: they allocate nothing and take no lock. The sound
// is made later, in the program's flow, by whoever consumes it (the WAV
// writer, the audio device, the page) calling render() at its service
// points. docs/design.md ("The speaker") describes the method.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "device.h"
#include "speaker_input.h"

namespace pc {

// Hears every sample the speaker renders, in order, once: sample `first`
// and those after it.
class SoundListener {
public:
    virtual void heard(uint64_t first, const int16_t* samples, size_t count) = 0;

protected:
    ~SoundListener() = default;
};

class Speaker : public Device, public SpeakerInput {
public:
    static constexpr int kRate = 48000;  // samples a second
    // Each edge is a band-limited step spread over this many samples,
    // half before its moment and half after.
    static constexpr int kTaps = 16;
    // How far past a sample the line must be known before the sample is
    // final: render(until) gives the samples up to until - kSettleNs.
    static constexpr uint64_t kSettleNs = kTaps / 2 * 1'000'000'000ull / kRate;
    // A tone of this period or shorter (20 kHz and up) is past hearing: it
    // sounds as its average level.
    static constexpr double kInaudibleNs = 50'000;
    // Line changes noted between two renders; more are lost (and counted).
    static constexpr uint32_t kChanges = 8192;
    // The sample a line held high gives before the speaker's slow
    // return to rest (its roll-off below 7.5 Hz).
    static constexpr int kAmplitude = 24000;

    Speaker();

    // Silent, with the line low, nothing rendered (the machine's start).
    void reset(const Config& config) override;

    // From the timer, at machine time `when`: see SpeakerInput. A change
    // earlier than one already noted is taken at the later moment.
    void level(uint64_t when, bool high) override;
    void wave(uint64_t when, double highNs, double lowNs) override;

    // Appends to `out` the samples that are final once the line is known up
    // to machine time `until` (sample n sounds at n / kRate s). A change
    // noted later for a moment already rendered sounds at the first moment
    // still open. Calls come from the program's flow only.
    void render(uint64_t until, std::vector<int16_t>& out);
    // The same for the listeners alone.
    void render(uint64_t until);
    // A listener stays until it is taken away (before it goes).
    void listen(SoundListener* listener) { listeners_.push_back(listener); }
    void unlisten(SoundListener* listener) { std::erase(listeners_, listener); }
    // Samples rendered since the reset.
    uint64_t rendered() const { return next_; }
    // Nothing noted waits, the line holds still and the sound has come to
    // rest: every sample from here on is 0 until the line moves again.
    bool atRest() const;
    // Changes lost because the ring was full.
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

    // Machine time (ns) of sample `sample`.
    static uint64_t SampleTime(uint64_t sample) { return sample * 62'500 / 3; }

private:
    static constexpr int kPhases = 512;      // edge positions within a sample
    static constexpr int kKernelBits = 16;   // each phase's taps sum to 1 << 16
    static constexpr int kLevelBits = 15;    // the line high: 1 << 15
    static constexpr int kRestShift = 10;    // the DC roll-off: pole at 1 - 2^-10
    static constexpr int kPendingMask = 31;  // samples an edge still reaches

    struct Change {
        uint64_t when;
        double highNs;  // a wave; a level is high for ever (1) or never (0)
        double lowNs;
    };
    void note(const Change& change);
    void apply(const Change& change);
    void step(double position, int32_t level);
    void emitBefore(int64_t limit);
    double nextEdge() const;
    void takeEdge();
    static double Position(uint64_t when) { return static_cast<double>(when) * 3.0 / 62'500.0; }

    // The band-limited impulse, one row of kTaps per phase.
    std::vector<int32_t> kernel_;

    // The ring of noted changes: written by level()/wave(), read by render().
    std::vector<Change> changes_;
    std::atomic<uint32_t> head_{0}, tail_{0};
    std::atomic<uint64_t> lost_{0};
    uint64_t lastWhen_ = 0;

    std::vector<SoundListener*> listeners_;
    std::vector<int16_t> scratch_;  // what render(until) makes for the listeners

    // The renderer's state. Positions are in samples since the reset.
    std::vector<int16_t>* out_ = nullptr;
    int32_t level_ = 0;                                     // the line as rendered so far, 0 .. 1 << kLevelBits
    bool waving_ = false;                                   // a wave holds the line
    double waveStart_ = 0, wavePeriod_ = 0, waveHigh_ = 0;  // positions
    uint64_t waveCycle_ = 0;                                // the cycle of the next edge
    bool waveFalling_ = false;                              // the next edge is the cycle's fall
    std::array<int64_t, kPendingMask + 1> pending_{};       // impulses not yet summed, by sample
    uint64_t next_ = 0;                                     // the next sample to emit
    int64_t integral_ = 0;                                  // the line through the filter, before the roll-off
    int64_t lastIntegral_ = 0;
    int64_t sound_ = 0;  // after the roll-off of the lowest tones
};

}  // namespace pc
