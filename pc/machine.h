// The emulated PC: real-mode memory, the port bus, the interrupt vector
// table, the 8259, the clock, and the devices that the library reaches.
// One machine exists (pc::machine); the library's platform calls and the
// run time go to it, host front-ends feed it input and show its state.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

#include <pthread.h>
#include <time.h>

#include "bios.h"
#include "frontend.h"
#include "keyboard.h"
#include "mouse.h"
#include "pic.h"
#include "platform.h"
#include "uart.h"
#include "vga.h"

namespace pc {

struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool write;
    bool operator==(const PortAccess&) const = default;
};

struct Config {
    bool virtualTime = true;          // false: the host's monotonic clock
    bool mouseDriver = true;          // an INT 33h driver is resident
    std::array<bool, 4> comPresent{true, true, true, true};  // listed by the BIOS
    uint64_t headlessLimitNs = 0;     // virtual time after which the run ends; 0 = none
};

class Machine {
public:
    enum class Wait { Retrace, Keyboard, Serial, Other };

    Machine();
    ~Machine();

    // A fresh machine, as after power-on and the BIOS, with no host front-end.
    // Tests call this; programs get theirs from the host at the first use.
    void reset(const Config& config = Config{});
    const Config& config() const { return config_; }
    // Headless runs end when virtual time passes this (0: never).
    void setHeadlessLimit(uint64_t ns) { config_.headlessLimitNs = ns; }

    char* memory() { return realMemory; }

    // The port bus. A trace, when set, records every access in order.
    uint8_t in(uint16_t port);
    void out(uint16_t port, uint8_t value);
    void setPortTrace(std::vector<PortAccess>* trace) { trace_ = trace; }

    PINTHANDLER vector(uint8_t number) const { return vectors_[number]; }
    void setVector(uint8_t number, PINTHANDLER handler) { vectors_[number] = handler; }
    void softwareInterrupt(uint8_t number, CPUREGS& regs);

    // Takes every unmasked request the PIC has, running its handler on the
    // program's thread. Not while a handler runs: interrupts are then off.
    void deliverInterrupts();
    bool inInterrupt() const { return inInterrupt_; }

    // The clock, in nanoseconds since the machine started.
    uint64_t now();
    // A poll found nothing to do: let time pass until something can change.
    void idle(Wait what);
    // Runs timed work up to `when`: virtual time jumps, live time sleeps.
    void advanceTo(uint64_t when);
    // Timed work on the machine's thread (a byte arriving, a key's release).
    void schedule(uint64_t when, std::function<void()> work);
    uint64_t retracesBegun() const { return retraces_; }

    // Host threads hand input to the machine here; it runs on the machine's
    // thread at the next service point. Safe from any thread.
    void post(std::function<void()> work);

    // Asynchronous interrupts for live input (the serial lines). The calling
    // thread is the program's: from then on wakeFromHost() interrupts it with
    // a signal, whose handler services the UARTs and delivers their
    // interrupts between two of the program's statements, unless the program
    // is inside the machine, which then does it when it leaves. A timer
    // brings the same signal when a UART's next timed change is due.
    void enableAsyncInterrupts();
    // A host thread queued line input (or changed modem lines): wake the
    // machine's thread. Safe from any thread.
    void wakeFromHost();

    void addFrontEnd(std::unique_ptr<FrontEnd> frontEnd);
    void notifyModeSet(uint8_t mode);
    void bell();
    // Ends the program: message on standard error, front-ends shut down.
    [[noreturn]] void terminate(int status, const std::string& message);
    void shutdown();

    // Every entry from the program into the machine passes here first.
    void enter();
    void leave();

    Pic& pic() { return pic_; }
    Vga& vga() { return vga_; }
    Bios& bios() { return bios_; }
    Keyboard& keyboard() { return keyboard_; }
    Mouse& mouse() { return mouse_; }
    Uart& uart(int index) { return *uarts_[index]; }

private:
    void boot();
    void runDue(uint64_t until);
    void drainPosted();
    void pollFrontEnds();
    void waitLive(uint64_t until);
    uint64_t nextEventTime() const;
    // Takes the bytes and modem changes that reached the UARTs' lines.
    void noticeLines();
    // The UARTs' timed work up to `until`, with interrupt delivery after
    // each step. Allocates nothing and takes no lock: it also runs in the
    // signal handler.
    void serviceLines(uint64_t until);
    void armLineTimer();
    static void asyncSignal(int);
    void asyncService();

    Config config_;
    bool booted_ = false;
    bool shutDown_ = false;
    // Read by the signal handler on the same thread: atomics keep the
    // compiler from holding them in registers across the window.
    std::atomic<int> depth_{0};
    std::atomic<bool> inInterrupt_{false};
    std::atomic<bool> asyncEnabled_{false};
    std::atomic<bool> signalPending_{false};
    pthread_t programThread_{};
    timer_t lineTimer_{};
    uint64_t lineTimerAt_ = UINT64_MAX;
    bool hostInput_ = false;  // under postedMutex_
    std::vector<PortAccess>* trace_ = nullptr;
    std::array<PINTHANDLER, 256> vectors_{};

    uint64_t virtualNow_ = 0;
    uint64_t liveStart_ = 0;
    uint64_t retraces_ = 0;
    uint64_t servicesSinceIdle_ = 0;
    uint64_t lastPoll_ = 0;

    struct Timer {
        uint64_t when;
        uint64_t order;
        std::function<void()> work;
        bool operator>(const Timer& other) const {
            return when != other.when ? when > other.when : order > other.order;
        }
    };
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
    uint64_t timerOrder_ = 0;

    std::mutex postedMutex_;
    std::condition_variable postedSignal_;
    std::vector<std::function<void()>> posted_;

    std::vector<std::unique_ptr<FrontEnd>> frontEnds_;

    Pic pic_;
    Vga vga_;
    Bios bios_;
    Keyboard keyboard_;
    Mouse mouse_;
    std::array<std::unique_ptr<Uart>, 4> uarts_;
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
