#include "machine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <thread>

namespace pc {

alignas(64) char realMemory[0x100000];
Machine machine;

namespace {

uint64_t hostNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

// A poll loop that touches nothing else between its polls is waiting.
constexpr uint64_t kTightLoopServices = 2;
// Virtual time a busy poll moves on by; live polls sleep at most this long.
constexpr uint64_t kVirtualPollStepNs = 100000;
constexpr uint64_t kLiveIdleCapNs = 10000000;
constexpr uint64_t kLivePollIntervalNs = 1000000;

// The BIOS's handler for a hardware interrupt nobody claimed: acknowledge it.
void UnclaimedIrq() { outportb(0x20, 0x20); }

}  // namespace

Machine::Machine() : vga_(*this), bios_(*this), keyboard_(*this), mouse_(*this) {
    static constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr int kIrqs[4] = {4, 3, 4, 3};
    for (int i = 0; i < 4; i++) uarts_[i] = std::make_unique<Uart>(*this, i, kBases[i], kIrqs[i]);
}

Machine::~Machine() = default;

void Machine::reset(const Config& config) {
    frontEnds_.clear();
    config_ = config;
    booted_ = true;
    shutDown_ = false;
    depth_ = 0;
    inInterrupt_ = false;
    trace_ = nullptr;
    virtualNow_ = 0;
    liveStart_ = hostNanoseconds();
    retraces_ = 0;
    servicesSinceIdle_ = 0;
    lastPoll_ = 0;
    timers_ = {};
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        posted_.clear();
    }
    std::memset(realMemory, 0, sizeof realMemory);
    vectors_.fill(nullptr);
    for (int irq = 0; irq < 8; irq++) vectors_[0x08 + irq] = UnclaimedIrq;
    pic_.reset();
    bios_.reset();
    for (int i = 0; i < 4; i++) {
        uarts_[i]->reset();
        if (!config_.comPresent[i]) bios_.setComAddress(i, 0);
    }
    vga_.reset();
    keyboard_.reset();
    mouse_.reset(config_.mouseDriver);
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

void Machine::enter() {
    if (!booted_ && depth_ == 0) boot();
    if (depth_++ > 0) return;
    servicesSinceIdle_++;
    drainPosted();
    if (!config_.virtualTime) {
        uint64_t current = now();
        runDue(current);
        if (current - lastPoll_ >= kLivePollIntervalNs) {
            lastPoll_ = current;
            pollFrontEnds();
        }
    }
}

void Machine::leave() {
    if (--depth_ == 0) deliverInterrupts();
}

uint8_t Machine::in(uint16_t port) {
    uint8_t value = 0xFF;
    if (port == 0x20) {
        value = pic_.readCommand();
    } else if (port == 0x21) {
        value = pic_.readMask();
    } else if (port == 0x60 || port == 0x64) {
        value = keyboard_.read(port);
    } else if (port >= 0x3C0 && port <= 0x3DF) {
        value = vga_.read(port);
    } else {
        for (auto& uart : uarts_) {
            if (port >= uart->base() && port < uart->base() + 8) value = uart->read(port - uart->base());
        }
    }
    if (trace_) trace_->push_back({port, value, false});
    return value;
}

void Machine::out(uint16_t port, uint8_t value) {
    if (trace_) trace_->push_back({port, value, true});
    if (port == 0x20) {
        pic_.writeCommand(value);
    } else if (port == 0x21) {
        pic_.writeMask(value);
    } else if (port == 0x60 || port == 0x64) {
        keyboard_.write(port, value);
    } else if (port >= 0x3C0 && port <= 0x3DF) {
        vga_.write(port, value);
    } else {
        for (auto& uart : uarts_) {
            if (port >= uart->base() && port < uart->base() + 8) uart->write(port - uart->base(), value);
        }
    }
}

void Machine::softwareInterrupt(uint8_t number, CPUREGS& regs) {
    switch (number) {
    case 0x10:
        if (HIBYTE(regs.ax) == 0x00) vga_.setMode(LOBYTE(regs.ax) & 0x7F);
        break;
    case 0x16: keyboard_.service16h(regs); break;
    case 0x33: mouse_.service(regs); break;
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

uint64_t Machine::now() {
    if (config_.virtualTime) return virtualNow_;
    return hostNanoseconds() - liveStart_;
}

uint64_t Machine::nextEventTime() const {
    uint64_t next = Vga::retraceStart(retraces_ + 1);
    if (!timers_.empty() && timers_.top().when < next) next = timers_.top().when;
    return next;
}

void Machine::runDue(uint64_t until) {
    for (;;) {
        uint64_t next = nextEventTime();
        if (next > until) break;
        if (config_.virtualTime && next > virtualNow_) virtualNow_ = next;
        if (!timers_.empty() && timers_.top().when == next) {
            std::function<void()> work = std::move(const_cast<Timer&>(timers_.top()).work);
            timers_.pop();
            work();
        } else {
            retraces_++;
            for (auto& frontEnd : frontEnds_) frontEnd->retrace(retraces_);
            if (config_.virtualTime) pollFrontEnds();
        }
        deliverInterrupts();
    }
}

void Machine::advanceTo(uint64_t when) {
    if (config_.virtualTime) {
        if (config_.headlessLimitNs && when > config_.headlessLimitNs) {
            runDue(config_.headlessLimitNs);
            terminate(124, "zarnik: headless run stopped: 10 s of virtual time passed with no more "
                           "scripted input and the program is still waiting");
        }
        runDue(when);
        if (when > virtualNow_) virtualNow_ = when;
        return;
    }
    waitLive(when);
}

void Machine::waitLive(uint64_t until) {
    for (;;) {
        uint64_t current = now();
        runDue(current);
        drainPosted();
        if (current >= until) return;
        uint64_t wake = std::min(until, nextEventTime());
        std::unique_lock<std::mutex> lock(postedMutex_);
        if (!posted_.empty()) continue;
        auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(liveStart_ + wake));
        postedSignal_.wait_until(lock, deadline);
        bool input = !posted_.empty();
        lock.unlock();
        if (input) {
            drainPosted();
            pollFrontEnds();
            return;  // input arrived: let the program look
        }
    }
}

void Machine::idle(Wait what) {
    bool tight = servicesSinceIdle_ <= kTightLoopServices;
    servicesSinceIdle_ = 0;
    uint64_t current = now();
    if (what == Wait::Retrace || tight) {
        uint64_t next = nextEventTime();
        if (!config_.virtualTime && next > current + kLiveIdleCapNs) next = current + kLiveIdleCapNs;
        advanceTo(next);
    } else if (config_.virtualTime) {
        advanceTo(current + kVirtualPollStepNs);
    }
    pollFrontEnds();
}

void Machine::schedule(uint64_t when, std::function<void()> work) {
    timers_.push(Timer{when, timerOrder_++, std::move(work)});
}

void Machine::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        posted_.push_back(std::move(work));
    }
    postedSignal_.notify_one();
}

void Machine::drainPosted() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        if (posted_.empty()) return;
        work.swap(posted_);
    }
    for (auto& item : work) item();
}

void Machine::pollFrontEnds() {
    for (auto& frontEnd : frontEnds_) frontEnd->poll();
}

void Machine::addFrontEnd(std::unique_ptr<FrontEnd> frontEnd) { frontEnds_.push_back(std::move(frontEnd)); }

void Machine::notifyModeSet(uint8_t mode) {
    for (auto& frontEnd : frontEnds_) frontEnd->modeSet(mode);
}

void Machine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (auto& frontEnd : frontEnds_) frontEnd->shutdown();
}

void Machine::terminate(int status, const std::string& message) {
    shutdown();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(status);
}

}  // namespace pc
