#include "machine.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <algorithm>
#include <thread>

#include <cerrno>
#include <csignal>
#ifdef __EMSCRIPTEN__
// WEB: no signals, timers or threads in a page; waits sleep with emscripten_sleep.
#include <emscripten.h>
#else
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
constexpr uint64_t kLiveSpinNs = 150000;

// The BIOS's handler for a hardware interrupt nobody claimed: acknowledge it.
void UnclaimedIrq() { outportb(0x20, 0x20); }

}  // namespace

Machine::Machine() : vga_(*this), bios_(*this), keyboard_(*this), mouse_(*this) {
    static constexpr uint16_t kBases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr int kIrqs[4] = {4, 3, 4, 3};
    for (int i = 0; i < 4; i++) uarts_[i] = std::make_unique<Uart>(*this, i, kBases[i], kIrqs[i]);
    // The BIOS data area as after POST already before the first entry boots
    // the machine: a program may read the serial port list first.
    bios_.reset();
}

// A machine that was reset but never booted (as in tests) has no exit
// handler: the line timer's signal must find it shut before its parts go.
Machine::~Machine() { shutdown(); }

void Machine::reset(const Config& config) {
    // Inside the machine until the end, for the signal handler.
    depth_ = 1;
    frontEnds_.clear();
    config_ = config;
    booted_ = true;
    shutDown_ = false;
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
        uarts_[i]->setPresent(config_.comPresent[i]);
        uarts_[i]->reset();
        if (!config_.comPresent[i]) bios_.setComAddress(i, 0);
    }
    vga_.reset();
    keyboard_.reset();
    mouse_.reset(config_.mouseDriver);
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
    if (depth_ > 1) {
        depth_--;
        return;
    }
    // Interrupts are delivered while still inside, so that the signal
    // handler cannot start a second delivery beside this one.
    if (signalPending_.exchange(false)) serviceLines(now());
    deliverInterrupts();
    depth_--;
    if (!asyncEnabled_ || config_.virtualTime) return;
    armLineTimer();
    // A signal that came after the check above found us inside.
    while (signalPending_.exchange(false)) asyncService();
}

namespace {
int AsyncSignalNumber() { return SIGRTMIN + 2; }
}  // namespace

void Machine::enableAsyncInterrupts() {
#ifndef __EMSCRIPTEN__  // WEB: no asynchronous path; the lines are serviced at every entry and wait
    if (asyncEnabled_) return;
    programThread_ = pthread_self();
    // Timed waits of this thread end within a microsecond of their time:
    // at 115200 baud a character takes 95 us.
    prctl(PR_SET_TIMERSLACK, 1000ul, 0, 0, 0);
    struct sigaction action {};
    action.sa_handler = &Machine::asyncSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(AsyncSignalNumber(), &action, nullptr);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = AsyncSignalNumber();
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (timer_create(CLOCK_MONOTONIC, &event, &lineTimer_) != 0) return;
    lineTimerAt_ = UINT64_MAX;
    asyncEnabled_ = true;
#endif
}

void Machine::wakeFromHost() {
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        hostInput_ = true;
    }
    postedSignal_.notify_one();
    if (asyncEnabled_) pthread_kill(programThread_, AsyncSignalNumber());
}

// The signal handler. It touches the UARTs, the PIC, the interrupt vectors
// and the line timer, and runs the program's interrupt routine; all of that
// is machine state that only this thread changes, and only while depth_ is
// above 0, so a signal that finds depth_ at 0 finds it consistent.
void Machine::asyncSignal(int) {
    int savedErrno = errno;
    machine.asyncService();
    errno = savedErrno;
}

void Machine::asyncService() {
    if (!asyncEnabled_ || shutDown_ || config_.virtualTime) return;
    if (depth_ > 0 || inInterrupt_) {
        signalPending_ = true;
        return;
    }
    depth_++;
    serviceLines(now());
    deliverInterrupts();
    depth_--;
    armLineTimer();
}

void Machine::serviceLines(uint64_t until) {
    for (;;) {
        noticeLines();
        deliverInterrupts();
        Uart* due = nullptr;
        uint64_t next = UINT64_MAX;
        for (auto& uart : uarts_) {
            if (uart->nextDue() < next) {
                next = uart->nextDue();
                due = uart.get();
            }
        }
        if (!due || next > until) return;
        due->service(next);
    }
}

void Machine::armLineTimer() {
    if (config_.virtualTime) return;
    uint64_t next = UINT64_MAX;
    for (auto& uart : uarts_) next = std::min(next, uart->nextDue());
    uint64_t current = now();
    // A timer whose time has come has fired, or its signal is on its way.
    if (lineTimerAt_ != UINT64_MAX && lineTimerAt_ <= current) lineTimerAt_ = UINT64_MAX;
    if (next == UINT64_MAX || next == lineTimerAt_) return;
    if (lineTimerAt_ != UINT64_MAX && lineTimerAt_ < next) return;  // it fires first; rearmed then
#ifndef __EMSCRIPTEN__  // WEB: no line timer (the asynchronous path is never enabled)
    uint64_t at = liveStart_ + std::max(next, current + 1);
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(at / 1000000000ull);
    when.it_value.tv_nsec = static_cast<long>(at % 1000000000ull);
    timer_settime(lineTimer_, TIMER_ABSTIME, &when, nullptr);
#endif
    lineTimerAt_ = next;
}

uint8_t Machine::in(uint16_t port) {
    uint8_t value = 0xFF;
    Uart* polled = nullptr;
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
            if (port >= uart->base() && port < uart->base() + 8) {
                value = uart->read(port - uart->base());
                polled = uart->takePollIdle() ? uart.get() : nullptr;
            }
        }
    }
    if (trace_) trace_->push_back({port, value, false});
    // An interrupt routine that polls does not wait: time stands still in it.
    if (polled && !inInterrupt_) idle(Wait::Serial);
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
    for (auto& uart : uarts_) next = std::min(next, uart->nextDue());
    return next;
}

void Machine::noticeLines() {
    uint64_t current = now();
    for (auto& uart : uarts_) uart->notice(current);
}

void Machine::runDue(uint64_t until) {
    for (;;) {
        noticeLines();
        deliverInterrupts();
        uint64_t next = nextEventTime();
        if (next > until) break;
        if (config_.virtualTime && next > virtualNow_) virtualNow_ = next;
        Uart* due = nullptr;
        for (auto& uart : uarts_) {
            if (!due && uart->nextDue() == next) due = uart.get();
        }
        if (due) {
            due->service(next);
        } else if (!timers_.empty() && timers_.top().when == next) {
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
        // A UART's next character is waited for precisely: sleep to a little
        // before it, then spin, since a sleep ends late by about as much as
        // a character takes at 115200 baud.
        uint64_t lineDue = UINT64_MAX;
        for (auto& uart : uarts_) lineDue = std::min(lineDue, uart->nextDue());
        if (wake == lineDue) {
            if (wake <= current + kLiveSpinNs) {
                std::this_thread::yield();
                continue;
            }
            wake -= kLiveSpinNs;
        }
        std::unique_lock<std::mutex> lock(postedMutex_);
        if (!posted_.empty()) continue;
#ifdef __EMSCRIPTEN__
        // WEB: the page's input is taken at service points, so a wait is a
        // sleep that gives the browser its turn until the deadline.
        lock.unlock();
        emscripten_sleep(static_cast<unsigned>((wake - current + 999999) / 1000000));
        lock.lock();
#else
        if (!hostInput_) {
            auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(liveStart_ + wake));
            postedSignal_.wait_until(lock, deadline);
        }
#endif
        bool lineInput = hostInput_;
        hostInput_ = false;
        bool posted = !posted_.empty();
        lock.unlock();
        if (lineInput) {
            runDue(now());
            return;  // a serial line brought something: let the program look
        }
        if (posted) {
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

void Machine::bell() {
    for (auto& frontEnd : frontEnds_) frontEnd->bell();
}

void Machine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
#ifndef __EMSCRIPTEN__  // WEB: no line timer
    if (asyncEnabled_.exchange(false)) timer_delete(lineTimer_);
#endif
    for (auto& frontEnd : frontEnds_) frontEnd->shutdown();
}

void Machine::terminate(int status, const std::string& message) {
    shutdown();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(status);
}

}  // namespace pc
