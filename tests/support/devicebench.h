// Test support: devices on a board of their own, without the machine.
//
// The bench has what a device is wired to (pc::Board): a clock on virtual
// time, the timer queue, a PIC, the poll detector, 1 MB of memory and the
// interrupt vectors, and a port bus of its own. A port access costs what it
// costs on the machine and first runs what is due; a program that polls
// and finds nothing new is let wait for the next event, as on the machine.
// Nothing runs interrupt handlers (there is no program): the PIC's lines
// and requests show what a device asks for.
//
//     DeviceBench bench;
//     pc::Uart& com1 = bench.add<pc::Uart>(0);
//     bench.out(0x3FB, 0x03);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "board.h"
#include "bus.h"
#include "polldetector.h"

class DeviceBench {
    // No interrupt routine runs on the bench: polls are never inside one.
    std::atomic<bool> inInterrupt_{false};
    pc::Config config_;

public:
    explicit DeviceBench(const pc::Config& config = pc::Config{}) : config_(config) {
        clock.start(!config.virtualTime, config.accessCostNs);
        bus.attach(pic);
        pic.reset(config_);
    }

    // Builds a device on the bench's board (the board comes first, then
    // `args`), attaches it to the bus and resets it.
    template <class D, class... Args>
    D& add(Args&&... args) {
        D& device = bus.attach<D>(board, std::forward<Args>(args)...);
        device.reset(config_);
        return device;
    }

    // The program's port accesses.
    uint8_t in(uint16_t port) {
        enter();
        uint8_t value = bus.in(port);
        leave();
        return value;
    }
    void out(uint16_t port, uint8_t value) {
        enter();
        bus.out(port, value);
        leave();
    }

    uint64_t now() { return clock.now(); }
    // Time passes to `when`, the timers due up to then fire.
    void advanceTo(uint64_t when) {
        runDue(when);
        clock.reach(when);
    }
    void advance(uint64_t ns) { advanceTo(now() + ns); }
    // One-off work at `when` (a peer's byte on a line).
    void schedule(uint64_t when, std::function<void()> work) { jobs_.schedule(when, std::move(work)); }

    pc::Clock clock;
    pc::Scheduler scheduler;
    pc::Pic pic;
    pc::PollDetector polls{clock, inInterrupt_, [this] { runDue(scheduler.next()); }};
    std::vector<char> memory = std::vector<char>(0x100000);
    pc::VectorTable vectors{};
    pc::Board board{clock, scheduler, pic, polls, memory.data(), vectors};
    pc::Bus bus;

private:
    void enter() {
        polls.entered();
        runDue(clock.now());
    }
    void leave() {
        polls.left();
        clock.spend();
    }
    void runDue(uint64_t until) {
        for (;;) {
            bus.takeHostInput();
            uint64_t next = scheduler.next();
            if (next > until) return;
            clock.reach(next);
            scheduler.fireNext(until);
        }
    }

    pc::JobQueue jobs_{scheduler};
};
