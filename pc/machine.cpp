#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

alignas(64) char realMemory[0x100000];
Machine machine;

namespace {

// How often a live program has its front-ends' input taken (window events,
// the sound device's queue) when it keeps entering the machine without
// waiting, or wakes in it for timer events (a timer interrupt at 1000 Hz
// would otherwise pump the window 1000 times a second). Input that wakes the
// machine is taken at once, and the retraces take their own.
constexpr uint64_t kLiveFrontEndPollNs = 4'000'000;

// The BIOS's handler for a hardware interrupt nobody claimed: acknowledge it.
void UnclaimedIrq() { outportb(0x20, 0x20); }

}  // namespace

Machine::Machine() {
    pit_.setSpeaker(&speaker_);
    // The BIOS data area as after POST already before the first entry boots
    // the machine: a program may read the serial port list first.
    bios_.reset(config_);
}

// A machine that was reset but never booted (as in tests) has no exit
// handler: the line signal must find it shut before its parts go.
Machine::~Machine() { shutdown(); }

void Machine::reset(const Config& config) {
    inbox_.clear();
    restart(config);
}

void Machine::restart(const Config& config) {
    // Inside the machine until the end, for the signal handler.
    depth_ = 1;
    frontEnds_.clear();
    inputRecord_ = nullptr;
    config_ = config;
    resets_++;
    booted_ = true;
    shutDown_ = false;
    endFailed_ = false;
    endMessages_.clear();
    async_.reset();
    async_.setLimit(config_.headlessLimitNs);
    inInterrupt_ = false;
    bus_.setTrace(nullptr);
    clock_.start(!config_.virtualTime, config_.accessCostNs);
    scheduler_.clear();
    jobs_.clear();
    polls_.clear();
    lastFrontEndPoll_ = 0;
    std::memset(realMemory, 0, sizeof realMemory);
    vectors_.fill(nullptr);
    for (int irq = 0; irq < 8; irq++) vectors_[kIrqVectors + irq] = UnclaimedIrq;
    bus_.reset(config_);
    depth_ = 0;
}

void Machine::boot() {
    reset(Config{});
    booted_ = false;  // AttachHost may enter the machine; keep it from booting twice
    depth_++;
    Config config = AttachHost(*this);
    depth_--;
    FrontEnds frontEnds = std::move(frontEnds_);
    InputRecord* record = inputRecord_;
    restart(config);
    frontEnds_ = std::move(frontEnds);
    inputRecord_ = record;
    // IRQ 0 reaches a program that waits in plain code, in every run.
    enableAsyncInterrupts();
    std::atexit([] { machine.shutdown(); });
}

// ---- Entries from the program ----

void Machine::enter() {
    if (!booted_ && depth_ == 0) boot();
    if (depth_++ > 0) return;
    clock_.noticeStalls();
    polls_.entered();
    inbox_.drain();
    if (clock_.live()) {
        uint64_t host = clock_.hostNow();
        if (host - lastFrontEndPoll_ >= kLiveFrontEndPollNs) pollFrontEnds();
    }
    runDue(clock_.now());
}

void Machine::leave() {
    if (depth_ > 1) {
        depth_--;
        return;
    }
    polls_.left();
    // Interrupts are delivered while still inside, so that the signal
    // handler cannot start a second delivery beside this one.
    if (async_.takePending()) runDue(clock_.now());
    deliverInterrupts();
    clock_.spend();
    if (!clock_.live()) checkHeadlessLimit(clock_.now());
    async_.arm();
    depth_--;
    // A signal that came after the check above found us inside.
    while (async_.takePending()) async_.service();
}

// ---- The port bus and the services ----

void Machine::softwareInterrupt(uint8_t number, CPUREGS& regs) {
    uint8_t function = HIBYTE(regs.ax);
    switch (number) {
    case 0x10:
        if (function == 0x00) vga_.setMode(LOBYTE(regs.ax) & 0x7F);
        break;
    case 0x15:
        // Function 86h waits CX:DX microseconds, interrupts enabled.
        if (function == 0x86) {
            advanceTo(now() + (uint64_t(regs.cx) << 16 | regs.dx) * 1000);
            regs.ax &= 0x00FF;  // AH 0: done
        }
        break;
    case 0x1A:
        bios_.service1Ah(regs);
        // Reading the tick count only reports it.
        if (function == 0x00) polled(kPollService | 0x1A00, regs.dx ^ regs.cx << 16 ^ LOBYTE(regs.ax) << 24);
        break;
    case 0x16:
        keyboard_.service16h(regs);
        // Looking at the key buffer only reports its state.
        if (function == 0x01 || function == 0x11) polled(kPollService | 0x1600 | function, regs.ax);
        break;
    case 0x33: {
        uint16_t mouseFunction = regs.ax;
        mouse_.service(regs);
        // The position, button and motion reads only report state.
        if (mouseFunction == 0x03 || mouseFunction == 0x05 || mouseFunction == 0x06 || mouseFunction == 0x0B)
            polled(kPollService | 0x3300 | mouseFunction, regs.ax ^ regs.bx << 4 ^ regs.cx << 8 ^ regs.dx << 16);
        break;
    }
    default: break;
    }
}

void Machine::deliverInterrupts() {
    if (inInterrupt_) return;
    for (int irq = pic_.pending(); irq >= 0; irq = pic_.pending()) {
        pic_.acknowledge(irq);
        PINTHANDLER handler = vectors_[kIrqVectors + irq];
        inInterrupt_ = true;
        if (handler) handler();
        inInterrupt_ = false;
    }
}

// ---- Time ----

void Machine::waitForEvent() {
    uint64_t due = scheduler_.next();
    if (!clock_.live()) {
        checkHeadlessLimit(due);
        runDue(due);
        return;
    }
    sleepUntil(skipUnneededRetraces(due));
}

// A live machine whose next event is a retrace that nobody needs sleeps on
// to its next other event (or a second at most); the retraces in between
// are counted when it wakes.
uint64_t Machine::skipUnneededRetraces(uint64_t due) {
    const Timer& retrace = vga_.retraceTimer();
    if (due != retrace.when() || vga_.retraceWatched()) return due;
    if (frontEnds_.needsRetrace()) return due;
    return std::min(scheduler_.nextOtherThan(retrace), due + kMaxRetraceSkipNs);
}

// Sleeps until the host's clock reaches machine time `due` (a machine
// that runs behind catches up here), or host input comes first, then takes
// the host's input and runs what is due. However late the host wakes us
// for `due`, and whatever the front-ends then take for it, the program
// goes on as of that moment.
void Machine::sleepUntil(uint64_t due) {
    uint64_t before = clock_.hostNow();
    async_.sleeps();
    bool input = inbox_.sleepUntil(due == kNever ? kNever : clock_.hostTime(due));
    uint64_t after = clock_.hostNow();
    clock_.slept(after - before);
    inbox_.drain();
    if (input || after - lastFrontEndPoll_ >= kLiveFrontEndPollNs) pollFrontEnds();
    // Woken by input or not: once the event's time has come, it came first.
    if (due != kNever && clock_.hostNow() >= due) {
        runDue(due);
        clock_.settle(due);
    }
    runDue(clock_.now());
}

void Machine::advanceTo(uint64_t when) {
    if (!clock_.live()) {
        checkHeadlessLimit(when);
        runDue(when);
        clock_.reach(when);
        return;
    }
    while (clock_.now() < when) sleepUntil(std::min(when, scheduler_.next()));
}

void Machine::checkHeadlessLimit(uint64_t when) {
    if (clock_.live() || !config_.headlessLimitNs || when <= config_.headlessLimitNs) return;
    runDue(config_.headlessLimitNs);
    terminate(124,
              "zarnik: headless run stopped: 10 s of virtual time passed with no more "
              "scripted input and the program is still waiting");
}

void Machine::runDue(uint64_t until, bool asynchronous) {
    for (;;) {
        bus_.takeHostInput();
        deliverInterrupts();
        uint64_t next = scheduler_.next(asynchronous);
        if (next > until) return;
        clock_.reach(next);
        scheduler_.fireNext(until, asynchronous);
    }
}

// ---- The asynchronous line path ----

// The signal handler finds the machine through the one global it has.
void Machine::enableAsyncInterrupts() {
    async_.enable([] { machine.async_.service(); });
}

void Machine::wakeFromHost() {
    inbox_.wake();
    async_.wake();
}

// ---- Front-ends ----

void Machine::pollFrontEnds() {
    lastFrontEndPoll_ = clock_.hostNow();
    frontEnds_.poll();
}

void Machine::shutdown() {
    if (!shutDown_) {
        shutDown_ = true;
        inbox_.close();
        async_.shutDown();
    }
    frontEnds_.shutdown();  // again from a front-end's own: the ones after it
}

// A nested call (from a front-end's shutdown) never returns to the outer
// one: the innermost finishes the shutdown, writes the messages and exits.
void Machine::terminate(int status, const std::string& message) {
    if (!shutDown_ || !endFailed_) endStatus_ = status;
    if (shutDown_) endFailed_ = true;
    endMessages_.push_back(message);
    shutdown();
    std::fflush(stdout);
    for (const std::string& line : endMessages_) std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(endStatus_);
}

}  // namespace pc
