// The emulated PC: real-mode memory, the interrupt vector table, the time
// core (the clock, its one timer queue, the poll detector, the
// asynchronous line path), the front-ends, and the port bus with the
// devices the library reaches, each built on the machine's board and
// attached in one line at the end of this class. One machine exists
// (pc::machine); the library's platform calls and the run time go to it,
// host front-ends feed it input and show its state. docs/design.md
// describes its time model and its shape.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asyncpath.h"
#include "bios.h"
#include "board.h"
#include "bus.h"
#include "clock.h"
#include "config.h"
#include "frontend.h"
#include "hostinbox.h"
#include "keyboard.h"
#include "layout.h"
#include "mouse.h"
#include "pic.h"
#include "pit.h"
#include "platform.h"
#include "polldetector.h"
#include "scheduler.h"
#include "speaker.h"
#include "uart.h"
#include "vga.h"

namespace pc {

class Machine {
public:
    // The longest a live machine sleeps through retraces nobody needs.
    static constexpr uint64_t kMaxRetraceSkipNs = 1'000'000'000;

    Machine();
    ~Machine();

    // A fresh machine, as after power-on and the BIOS, with no host front-end.
    // Tests call this; programs get theirs from the host at the first use.
    void reset(const Config& config = Config{});
    const Config& config() const { return config_; }
    // Counts the resets: state the run time keeps outside the machine
    // starts again when this changes.
    uint64_t resets() const { return resets_; }

    char* memory() { return realMemory; }

    // The port bus: each port belongs to at most one device.
    uint8_t in(uint16_t port) { return bus_.in(port); }
    void out(uint16_t port, uint8_t value) { bus_.out(port, value); }
    // A trace, when set, records every access in order.
    void setPortTrace(std::vector<PortAccess>* trace) { bus_.setTrace(trace); }

    PINTHANDLER vector(uint8_t number) const { return vectors_[number]; }
    void setVector(uint8_t number, PINTHANDLER handler) { vectors_[number] = handler; }
    void softwareInterrupt(uint8_t number, CPUREGS& regs);

    // The clock, in nanoseconds since the machine started.
    uint64_t now() { return clock_.now(); }
    // The host's monotonic clock on the same scale (ahead of now() by the lag).
    uint64_t hostNow() const { return clock_.hostNow(); }
    // The program read state at `site` and found `value` (PollDetector).
    void polled(uint32_t site, uint32_t value) { polls_.polled(site, value); }
    // Runs timed work up to `when`: virtual time jumps, live time sleeps.
    void advanceTo(uint64_t when);
    // One-off work at a time (tests, tools). Allocates; devices use timers.
    void schedule(uint64_t when, std::function<void()> work) { jobs_.schedule(when, std::move(work)); }
    uint64_t retracesBegun() const { return vga_.retraces(); }

    // Host threads hand input to the machine here; it runs on the machine's
    // thread at the next service point. Safe from any thread.
    void post(std::function<void()> work) { inbox_.post(std::move(work)); }

    // Asynchronous interrupts for live input (the serial lines). The calling
    // thread is the program's: from then on wakeFromHost() interrupts it,
    // and timed line events come as they fall due, each running everything
    // due in between two of the program's statements (or when it leaves the
    // machine, if it was inside).
    void enableAsyncInterrupts();
    // A host thread queued line input (or changed modem lines): wake the
    // machine's thread. Safe from any thread.
    void wakeFromHost();

    void addFrontEnd(std::unique_ptr<FrontEnd> frontEnd) { frontEnds_.add(std::move(frontEnd)); }
    void bell() { frontEnds_.bell(); }
    // Where live input is recorded (null: it is not); reset() forgets it.
    // Read by the serial lines' threads too.
    void setInputRecord(InputRecord* record) { inputRecord_ = record; }
    InputRecord* inputRecord() const { return inputRecord_; }
    // Ends the program: front-ends shut down, then the message on standard
    // error and the status. Called while they shut down (one cannot finish
    // its file), it is a failure of the end: the front-ends after that one
    // still shut down, every message is written in the order they came,
    // and the status is the first failure's.
    [[noreturn]] void terminate(int status, const std::string& message);
    void shutdown();

    // Every entry from the program into the machine passes here first.
    void enter();
    void leave();

    Pic& pic() { return pic_; }
    Pit& pit() { return pit_; }
    Vga& vga() { return vga_; }
    Bios& bios() { return bios_; }
    Keyboard& keyboard() { return keyboard_; }
    Mouse& mouse() { return mouse_; }
    Uart& uart(int index) { return *uarts_[index]; }
    Speaker& speaker() { return speaker_; }

private:
    void boot();
    // A reset that keeps what host threads posted (at the boot, the end
    // signal's work posted while the front-ends were attached).
    void restart(const Config& config);
    // Takes every unmasked request the PIC has, running its handler on the
    // program's thread. Not while a handler runs: interrupts are then off.
    void deliverInterrupts();
    // The program waits for anything to happen: the poll detector's wait,
    // and the BIOS calls' that wait (through the board's poll sink).
    void waitForEvent();
    // The one path that runs what is due: host input taken, timers fired in
    // order up to `until`, interrupts delivered after each. From the
    // asynchronous path only the signal-safe timers run.
    void runDue(uint64_t until, bool asynchronous = false);
    void pollFrontEnds();
    void checkHeadlessLimit(uint64_t when);
    void sleepUntil(uint64_t due);
    uint64_t skipUnneededRetraces(uint64_t due);

    Config config_;
    uint64_t resets_ = 0;
    bool booted_ = false;
    bool shutDown_ = false;
    // The end under way: its status, and the messages to write.
    int endStatus_ = 0;
    bool endFailed_ = false;
    std::vector<std::string> endMessages_;
    // Read by the signal handler on the same thread: atomics keep the
    // compiler from holding them in registers across the window.
    std::atomic<int> depth_{0};
    std::atomic<bool> inInterrupt_{false};
    VectorTable vectors_{};

    // The time core: the clock, its one timer queue, and what feeds and
    // stops it.
    Clock clock_;
    Scheduler scheduler_;
    HostInbox inbox_;
    PollDetector polls_{clock_, inInterrupt_, [this] { waitForEvent(); }};
    AsyncPath async_{clock_, scheduler_, depth_, inInterrupt_, [this](uint64_t until) { runDue(until, true); }};
    JobQueue jobs_{scheduler_};

    FrontEnds frontEnds_;
    std::atomic<InputRecord*> inputRecord_{nullptr};
    uint64_t lastFrontEndPoll_ = 0;

    // The devices, one line each: built on the board, attached to the bus,
    // reset in this order.
    Bus bus_;
    Pic& pic_ = bus_.attach<Pic>();
    Board board_{clock_, scheduler_, pic_, polls_, realMemory, vectors_};
    // The speaker before the 8254, which tells it the line's level at its reset.
    Speaker& speaker_ = bus_.attach<Speaker>();
    Pit& pit_ = bus_.attach<Pit>(board_);
    Bios& bios_ = bus_.attach<Bios>(board_);
    Keyboard& keyboard_ = bus_.attach<Keyboard>(board_, bios_);
    Vga& vga_ = bus_.attach<Vga>(board_, bios_, frontEnds_);
    Mouse& mouse_ = bus_.attach<Mouse>();
    std::array<Uart*, 4> uarts_{&bus_.attach<Uart>(board_, 0), &bus_.attach<Uart>(board_, 1),
                                &bus_.attach<Uart>(board_, 2), &bus_.attach<Uart>(board_, 3)};
};

extern Machine machine;

// Implemented by host/: reads the environment, sets the machine's
// configuration and attaches the front-ends. Called once, at the first use.
Config AttachHost(Machine& machine);

// Scoped entry into the machine for the platform calls.
class Entry {
public:
    Entry() { machine.enter(); }
    ~Entry() { machine.leave(); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

}  // namespace pc
