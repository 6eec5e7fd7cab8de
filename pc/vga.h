// The VGA as the library sees it: the mode set of the video BIOS, the DAC,
// input status register 1 with its vertical retrace, and video memory.
#pragma once

#include <array>
#include <cstdint>

#include "bios.h"
#include "board.h"
#include "device.h"
#include "frontend.h"
#include "layout.h"
#include "scheduler.h"

namespace pc {

class Vga : public Device {
public:
    static constexpr uint32_t kFrameBuffer = 0xA0000;
    static constexpr uint32_t kTextMemory = 0xB8000;
    static constexpr uint64_t kRetracePeriodNs = 1000000000ull / 70;  // 70 Hz
    // Bit 3 stays high for 1 ms of virtual time. In live runs a host delay
    // (a window being drawn, the scheduler) can easily exceed that, so a
    // retrace no read has seen yet stays visible for half a frame.
    static constexpr uint64_t kRetracePulseNs = 1000000;
    static constexpr uint64_t kLiveRetracePulseNs = kRetracePeriodNs / 2;

    static constexpr PortRange kPorts[] = {{0x3C0, 0x3DF}};

    // A mode set is recorded in the BIOS data area and shown by `display`,
    // which also hears of each retrace.
    Vga(const Board& board, Bios& bios, FrontEnd& display);
    std::span<const PortRange> ports() const override { return kPorts; }
    void reset(const Config& config) override;

    // INT 10h function 00h. Modes 03h and 13h; others are ignored.
    void setMode(uint8_t mode);
    uint8_t mode() const { return mode_; }
    // The text screen's generation: 0 until the program sets mode 03h, then
    // one more at each such set, counted on across machine resets, so that
    // the console tells a new text screen from the one it wrote.
    uint64_t textModeGeneration() const { return textModeGeneration_; }

    uint8_t read(uint16_t port) override;
    void write(uint16_t port, uint8_t value) override;

    // DAC entries, 6 bits per component.
    const std::array<uint8_t, 768>& dac() const { return dac_; }
    void setDac(int index, uint8_t red, uint8_t green, uint8_t blue);

    // Retrace k (k >= 1) begins at k * period from the machine's start.
    static uint64_t retraceStart(uint64_t k) { return k * 1000000000ull / 70; }
    // Retraces begun so far: the retrace timer counts them as they come.
    uint64_t retraces() const { return retraces_; }
    // True while the front-ends are told of a retrace's start: input they
    // hand the machine then is there before the program sees the retrace.
    bool beginningRetrace() const { return beginningRetrace_; }
    const Timer& retraceTimer() const { return retrace_; }
    // The program read the input status since the last retrace began.
    bool retraceWatched() const { return statusRead_; }

private:
    uint8_t readStatus();
    void retraceBegins(uint64_t when);

    Clock& clock_;
    Scheduler& scheduler_;
    PollSink& polls_;
    char* memory_;
    Bios& bios_;
    FrontEnd& display_;
    uint64_t pulse_ = kRetracePulseNs;  // how long a retrace's bit 3 stays up
    uint8_t mode_ = kTextMode;
    std::array<uint8_t, 768> dac_{};
    uint8_t writeIndex_ = 0, writePart_ = 0;
    uint8_t readIndex_ = 0, readPart_ = 0;
    uint8_t dacState_ = 0;  // 0x3C7 read: 3 after a write index, 0 after a read index
    uint64_t seen_ = 0;     // the last retrace whose bit 3 a read has returned
    uint64_t retraces_ = 0;
    bool beginningRetrace_ = false;
    bool statusRead_ = false;
    Timer retrace_;
    uint64_t textModeGeneration_ = 0;
    uint64_t textModeSets_ = 0;  // kept across resets
};

}  // namespace pc
