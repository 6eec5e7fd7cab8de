// The emulated PC: real-mode memory, the port bus, the interrupt vector
// table, the clock and its one timer queue, and the devices the library
// reaches. One machine exists (pc::machine); the library's platform calls
// and the run time go to it, host front-ends feed it input and show its
// state. docs/design.md describes its time model.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asyncsignal.h"
#include "bios.h"
#include "clock.h"
#include "config.h"
#include "device.h"
#include "frontend.h"
#include "hostinbox.h"
#include "keyboard.h"
#include "mouse.h"
#include "pic.h"
#include "pit.h"
#include "platform.h"
#include "scheduler.h"
#include "speaker.h"
#include "uart.h"
#include "vga.h"

namespace pc {

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};

// Where a program polls: a port, or a service that only reports state.
enum : uint32_t {
    kPollService = 0x10000,  // | interrupt << 8 | function
    kPollLibrary = 0x20000,  // | the library's own site number
};

class Machine {
public:
    // Times a program may come back to one poll and find it unchanged, with
    // nothing but polls between, before it is taken to be waiting, and time
    // may pass to the next event.
    static constexpr int kSpinningPolls = 3;
    // Live runs: host time between two polls beyond which the program was
    // working, not spinning.
    static constexpr uint64_t kWorkBetweenPollsNs = 50'000;
    // The longest a live machine sleeps through retraces nobody needs.
    static constexpr uint64_t kMaxRetraceSkipNs = 1'000'000'000;

    Machine();
    ~Machine();

    // A fresh machine, as after power-on and the BIOS, with no host front-end.
    // Tests call this; programs get theirs from the host at the first use.
    void reset(const Config& config = Config{});
    const Config& config() const { return config_; }

    char* memory() { return realMemory; }

    // The port bus: each port belongs to at most one device.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    // A trace, when set, records every access in order.
    void setPortTrace(std::vector<PortAccess>* trace) { trace_ = trace; }

    PINTHANDLER vector(uint8_t number) const { return vectors_[number]; }
    void setVector(uint8_t number, PINTHANDLER handler) { vectors_[number] = handler; }
    void softwareInterrupt(uint8_t number, CPUREGS& regs);

    // Takes every unmasked request the PIC has, running its handler on the
    // program's thread. Not while a handler runs: interrupts are then off.
    void deliverInterrupts();

    // The clock, in nanoseconds since the machine started.
    uint64_t now() { return clock_.now(); }
    // The host's monotonic clock on the same scale (ahead of now() by the lag).
    uint64_t hostNow() const { return clock_.hostNow(); }
    Scheduler& scheduler() { return scheduler_; }
    // The program read state at `site` and found `value`. A run of polls
    // that find nothing changed, with no other work between, is a program
    // waiting: the machine then lets time pass to the next event.
    void polled(uint32_t site, uint32_t value);
    // The program waits for anything to happen (a BIOS call that waits).
    void waitForEvent();
    // Runs timed work up to `when`: virtual time jumps, live time sleeps.
    void advanceTo(uint64_t when);
    // One-off work at a time (tests, tools). Allocates; devices use timers.
    void schedule(uint64_t when, std::function<void()> work);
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

    void addFrontEnd(std::unique_ptr<FrontEnd> frontEnd);
    void notifyModeSet(uint8_t mode);
    void notifyRetrace(uint64_t number);
    void bell();
    // Ends the program: message on standard error, front-ends shut down.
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
    void attach(Device& device, uint16_t first, uint16_t last);
    // The one path that runs what is due: host input taken, timers fired in
    // order up to `until`, interrupts delivered after each. From the
    // asynchronous path only the timers that may fire anywhere run.
    void runDue(uint64_t until, bool asynchronous = false);
    void takeHostInput();
    void pollFrontEnds();
    void checkHeadlessLimit(uint64_t when);
    void sleepUntil(uint64_t due);
    uint64_t skipUnneededRetraces(uint64_t due);
    void armAsync();
    static void onAsyncSignal();
    void asyncService();

    Config config_;
    bool booted_ = false;
    bool shutDown_ = false;
    // Read by the signal handler on the same thread: atomics keep the
    // compiler from holding them in registers across the window.
    std::atomic<int> depth_{0};
    std::atomic<bool> inInterrupt_{false};
    std::atomic<bool> signalPending_{false};
    AsyncSignal asyncSignal_;
    std::vector<PortAccess>* trace_ = nullptr;
    std::array<PINTHANDLER, 256> vectors_{};

    Clock clock_;
    Scheduler scheduler_;
    HostInbox inbox_;
    uint64_t lastFrontEndPoll_ = 0;

    // The poll detector: the last value seen at a few sites, and the run.
    struct PollSite {
        uint32_t site = UINT32_MAX;
        uint32_t value = 0;
        int repeats = 0;  // unchanged returns since the program last did anything else
    };
    void forgetPolls();
    std::array<PollSite, 8> pollSites_{};
    size_t nextPollSite_ = 0;
    bool entryPolled_ = false;
    uint64_t lastPollHost_ = 0;

    // One-off work of schedule(), earliest first, on one timer.
    struct Job {
        uint64_t when;
        uint64_t order;
        std::function<void()> work;
    };
    std::vector<Job> jobs_;
    uint64_t jobOrder_ = 0;
    Timer jobTimer_;
    void runJobs(uint64_t when);

    std::vector<std::unique_ptr<FrontEnd>> frontEnds_;

    std::vector<Device*> devices_;
    std::array<uint8_t, 0x10000> portOwner_{};  // index into devices_ + 1; 0: nobody

    Pic pic_;
    Pit pit_;
    Vga vga_;
    Bios bios_;
    Keyboard keyboard_;
    Mouse mouse_;
    std::array<std::unique_ptr<Uart>, 4> uarts_;
    Speaker speaker_;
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
