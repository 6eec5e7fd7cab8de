#include "machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

alignas(64) char realMemory[0x100000];
Machine machine;

namespace {

// How often a live program that keeps entering the machine without waiting
// has its front-ends' input taken (window events).
constexpr uint64_t kLiveFrontEndPollNs = 1'000'000;

// The BIOS's handler for a hardware interrupt nobody claimed: acknowledge it.
void UnclaimedIrq() { outportb(0x20, 0x20); }

}  // namespace

Machine::Machine()
    : jobTimer_([this](uint64_t when) { runJobs(when); }), vga_(*this), bios_(*this), keyboard_(*this) {
    static constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr int kIrqs[4] = {4, 3, 4, 3};
    for (int i = 0; i < 4; i++) uarts_[i] = std::make_unique<Uart>(*this, i, kBases[i], kIrqs[i]);
    devices_.push_back(&bios_);
    attach(pic_, 0x20, 0x21);
    attach(keyboard_, 0x60, 0x60);
    attach(keyboard_, 0x64, 0x64);
    attach(vga_, 0x3C0, 0x3DF);
    devices_.push_back(&mouse_);
    for (auto& uart : uarts_) attach(*uart, uart->base(), uart->base() + 7);
    // The BIOS data area as after POST already before the first entry boots
    // the machine: a program may read the serial port list first.
    bios_.reset(config_);
}

// A machine that was reset but never booted (as in tests) has no exit
// handler: the line signal must find it shut before its parts go.
Machine::~Machine() { shutdown(); }

void Machine::attach(Device& device, uint16_t first, uint16_t last) {
    auto known = std::find(devices_.begin(), devices_.end(), &device);
    if (known == devices_.end()) known = devices_.insert(devices_.end(), &device);
    uint8_t owner = static_cast<uint8_t>(known - devices_.begin() + 1);
    for (uint32_t port = first; port <= last; port++) portOwner_[port] = owner;
}

void Machine::reset(const Config& config) {
    // Inside the machine until the end, for the signal handler.
    depth_ = 1;
    frontEnds_.clear();
    config_ = config;
    booted_ = true;
    shutDown_ = false;
    inInterrupt_ = false;
    trace_ = nullptr;
    clock_.start(!config_.virtualTime, config_.accessCostNs);
    scheduler_.clear();
    inbox_.clear();
    jobs_.clear();
    pollSites_.fill(PollSite{});
    lastFrontEndPoll_ = 0;
    std::memset(realMemory, 0, sizeof realMemory);
    vectors_.fill(nullptr);
    for (int irq = 0; irq < 8; irq++) vectors_[0x08 + irq] = UnclaimedIrq;
    for (Device* device : devices_) device->reset(config_);
    depth_ = 0;
}

void Machine::boot() {
    reset(Config{});
    booted_ = false;  // AttachHost may enter the machine; keep it from booting twice
    depth_++;
    Config config = AttachHost(*this);
    depth_--;
    std::vector<std::unique_ptr<FrontEnd>> frontEnds = std::move(frontEnds_);
    reset(config);
    frontEnds_ = std::move(frontEnds);
    std::atexit([] { machine.shutdown(); });
}

// ---- Entries from the program ----

void Machine::enter() {
    if (!booted_ && depth_ == 0) boot();
    if (depth_++ > 0) return;
    clock_.noticeStalls();
    entryPolled_ = false;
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
    if (!entryPolled_) forgetPolls();
    // Interrupts are delivered while still inside, so that the signal
    // handler cannot start a second delivery beside this one.
    if (signalPending_.exchange(false)) runDue(clock_.now());
    deliverInterrupts();
    clock_.spend();
    if (!clock_.live()) checkHeadlessLimit(clock_.now());
    armAsync();
    depth_--;
    // A signal that came after the check above found us inside.
    while (signalPending_.exchange(false)) asyncService();
}

// ---- The port bus and the services ----

uint8_t Machine::in(uint16_t port) {
    uint8_t owner = portOwner_[port];
    uint8_t value = owner ? devices_[owner - 1]->read(port) : 0xFF;
    if (trace_) trace_->push_back({port, value, false});
    return value;
}

void Machine::out(uint16_t port, uint8_t value) {
    if (trace_) trace_->push_back({port, value, true});
    uint8_t owner = portOwner_[port];
    if (owner) devices_[owner - 1]->write(port, value);
}

void Machine::softwareInterrupt(uint8_t number, CPUREGS& regs) {
    uint8_t function = HIBYTE(regs.ax);
    switch (number) {
    case 0x10:
        if (function == 0x00) vga_.setMode(LOBYTE(regs.ax) & 0x7F);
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
        PINTHANDLER handler = vectors_[0x08 + irq];
        inInterrupt_ = true;
        if (handler) handler();
        inInterrupt_ = false;
    }
}

// ---- Time ----

void Machine::polled(uint32_t site, uint32_t value) {
    entryPolled_ = true;
    // An interrupt routine that polls does not wait: time stands still in it.
    if (inInterrupt_) return;
    if (clock_.live()) {
        uint64_t host = clock_.hostNow();
        if (host - lastPollHost_ > kWorkBetweenPollsNs) forgetPolls();
        lastPollHost_ = host;
    }
    PollSite* known = nullptr;
    for (PollSite& entry : pollSites_) {
        if (entry.site == site) known = &entry;
    }
    if (!known || known->value != value) {
        forgetPolls();
        if (!known) {
            known = &pollSites_[nextPollSite_];
            nextPollSite_ = (nextPollSite_ + 1) % pollSites_.size();
            known->site = site;
        }
        known->value = value;
        return;
    }
    // The program came back to the same place and found the same again,
    // with only polls between: it is going round a waiting loop.
    if (++known->repeats >= kSpinningPolls) waitForEvent();
}

void Machine::forgetPolls() {
    for (PollSite& entry : pollSites_) entry.repeats = 0;
}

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
    for (auto& frontEnd : frontEnds_) {
        if (frontEnd->needsRetrace()) return due;
    }
    return std::min(scheduler_.nextOtherThan(retrace), due + kMaxRetraceSkipNs);
}

// Sleeps until the host's clock reaches machine time `due` (a machine
// that runs behind catches up here), or host input comes first, then takes
// the host's input and runs what is due. However late the host wakes us
// for `due`, and whatever the front-ends then take for it, the program
// goes on as of that moment.
void Machine::sleepUntil(uint64_t due) {
    uint64_t before = clock_.hostNow();
    inbox_.sleepUntil(due == kNever ? kNever : clock_.hostTime(due));
    clock_.slept(clock_.hostNow() - before);
    inbox_.drain();
    pollFrontEnds();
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
    terminate(124, "zarnik: headless run stopped: 10 s of virtual time passed with no more "
                   "scripted input and the program is still waiting");
}

void Machine::runDue(uint64_t until, bool asynchronous) {
    for (;;) {
        takeHostInput();
        deliverInterrupts();
        uint64_t next = scheduler_.next(asynchronous);
        if (next > until) return;
        clock_.reach(next);
        scheduler_.fireNext(until, asynchronous);
    }
}

void Machine::takeHostInput() {
    for (Device* device : devices_) device->takeHostInput();
}

void Machine::schedule(uint64_t when, std::function<void()> work) {
    Job job{when, jobOrder_++, std::move(work)};
    auto later = std::upper_bound(jobs_.begin(), jobs_.end(), job, [](const Job& a, const Job& b) {
        return a.when != b.when ? a.when < b.when : a.order < b.order;
    });
    jobs_.insert(later, std::move(job));
    scheduler_.arm(jobTimer_, jobs_.front().when);
}

void Machine::runJobs(uint64_t when) {
    while (!jobs_.empty() && jobs_.front().when <= when) {
        std::function<void()> work = std::move(jobs_.front().work);
        jobs_.erase(jobs_.begin());
        work();
    }
    if (!jobs_.empty()) scheduler_.arm(jobTimer_, jobs_.front().when);
}

// ---- The asynchronous line path ----

void Machine::enableAsyncInterrupts() {
    asyncSignal_.enable(&Machine::onAsyncSignal, &depth_);
}

void Machine::wakeFromHost() {
    inbox_.wake();
    // Marked before the signal looks whether the program is inside: one
    // that leaves the machine after that look finds the mark and takes the
    // input itself; one outside is interrupted.
    signalPending_ = true;
    asyncSignal_.raise();
}

// The signal handler. It touches the UARTs, the PIC, the interrupt vectors
// and the timer queue, and runs the program's interrupt routine; all of
// that is machine state that only this thread changes, and only while
// depth_ is above 0, so a signal that finds depth_ at 0 finds it consistent.
void Machine::onAsyncSignal() { machine.asyncService(); }

void Machine::asyncService() {
    if (!asyncSignal_.enabled() || shutDown_ || !clock_.live()) return;
    if (depth_ > 0 || inInterrupt_) {
        signalPending_ = true;
        return;
    }
    signalPending_ = false;
    do {
        depth_++;
        clock_.noticeStalls();
        runDue(clock_.now(), true);
        armAsync();
        depth_--;
        // Input that came while this ran found the program inside.
    } while (signalPending_.exchange(false));
}

// The signal's timer follows the earliest event that may run anywhere.
void Machine::armAsync() {
    if (!asyncSignal_.enabled()) return;
    uint64_t next = scheduler_.next(true);
    asyncSignal_.armAt(next == kNever ? kNever : clock_.hostDeadline(next));
}

// ---- Front-ends ----

void Machine::pollFrontEnds() {
    lastFrontEndPoll_ = clock_.hostNow();
    for (auto& frontEnd : frontEnds_) frontEnd->poll();
}

void Machine::addFrontEnd(std::unique_ptr<FrontEnd> frontEnd) { frontEnds_.push_back(std::move(frontEnd)); }

void Machine::notifyModeSet(uint8_t mode) {
    for (auto& frontEnd : frontEnds_) frontEnd->modeSet(mode);
}

void Machine::notifyRetrace(uint64_t number) {
    for (auto& frontEnd : frontEnds_) frontEnd->retrace(number);
}

void Machine::bell() {
    for (auto& frontEnd : frontEnds_) frontEnd->bell();
}

void Machine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    inbox_.close();
    asyncSignal_.disable();
    for (auto& frontEnd : frontEnds_) frontEnd->shutdown();
}

void Machine::terminate(int status, const std::string& message) {
    shutdown();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(status);
}

}  // namespace pc
