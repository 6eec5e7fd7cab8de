#include "terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cp866.h"
#include "frame.h"
#include "machine.h"
#include "terminal_keys.h"
#include "terminal_render.h"

namespace host {

namespace {

// What the restore on every exit path needs, reachable from a signal
// handler: the saved terminal mode and the bytes that undo the takeover.
struct TerminalRestore {
    volatile sig_atomic_t active = 0;  // a front-end holds the terminal
    volatile sig_atomic_t taken = 0;   // the terminal is in its mode now (not while the program is stopped)
    volatile sig_atomic_t mouse = 0;   // mouse reporting is part of that mode
    int fd = -1;        // the terminal whose mode was changed
    int outFd = 1;
    termios saved{};
    termios raw{};
};
TerminalRestore gRestore;
std::atomic<bool> gResized{false};

// Cancel a sequence that a signal cut short, colours off, mouse reporting
// off, autowrap and cursor on, back to the main screen.
constexpr char kLeave[] = "\x18\x1b[0m\x1b[?1003l\x1b[?1006l\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
// Every motion reported, with SGR coordinates; the cursor hidden.
constexpr char kMouseOn[] = "\x1b[?1003h\x1b[?1006h\x1b[?25l";
constexpr char kMouseOff[] = "\x1b[?1003l\x1b[?1006l";

// Async-signal-safe.
void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // someone made the terminal non-blocking
            pollfd out{fd, POLLOUT, 0};
            if (poll(&out, 1, 1000) <= 0) return;
            continue;
        }
        if (n <= 0) return;
        data += n;
        size -= n;
    }
}

// Async-signal-safe: the terminal into the program's mode, and back.
void TakeTerminal() {
    WriteAll(gRestore.outFd, kEnter, sizeof kEnter - 1);
    if (gRestore.mouse) WriteAll(gRestore.outFd, kMouseOn, sizeof kMouseOn - 1);
    tcsetattr(gRestore.fd, TCSANOW, &gRestore.raw);
    gRestore.taken = 1;
}

void GiveTerminalBack() {
    if (!gRestore.taken) return;
    gRestore.taken = 0;
    WriteAll(gRestore.outFd, kLeave, sizeof kLeave - 1);
    tcsetattr(gRestore.fd, TCSANOW, &gRestore.saved);
}

void RestoreTerminal() {
    gRestore.active = 0;
    GiveTerminalBack();
}

void OnFatalSignal(int number) {
    RestoreTerminal();
    signal(number, SIG_DFL);
    raise(number);
}

void OnStop(int) {
    int savedErrno = errno;
    GiveTerminalBack();
    // Stopped as by default; SIGCONT's handler takes the terminal again.
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &action, nullptr);
    errno = savedErrno;
}

// Continued: in the foreground the terminal is taken again and redrawn
// (a shell's `fg`); in the background (`bg`) it is left alone.
void OnContinue(int) {
    int savedErrno = errno;
    if (gRestore.active && !gRestore.taken && tcgetpgrp(gRestore.fd) == getpgrp()) {
        TakeTerminal();
        gResized = true;
    }
    errno = savedErrno;
}

void OnResize(int) { gResized = true; }

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RestoreTerminal);
    auto install = [](int number, void (*handler)(int), int flags) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        sigaction(number, &action, nullptr);
    };
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) install(number, OnFatalSignal, 0);
    install(SIGTSTP, OnStop, SA_RESTART);
    install(SIGCONT, OnContinue, SA_RESTART);
    install(SIGWINCH, OnResize, SA_RESTART);
}

// The bytes for the terminal, written by a thread of their own: a slow
// terminal holds up that thread, never the machine. While the program is
// stopped (the terminal given back) what is queued is dropped; the
// terminal is redrawn whole when it is taken again.
class TerminalWriter {
public:
    explicit TerminalWriter(int fd) : state_(std::make_shared<State>()) { state_->fd = fd; }
    ~TerminalWriter() { finish(std::chrono::seconds(1)); }
    TerminalWriter(const TerminalWriter&) = delete;
    TerminalWriter& operator=(const TerminalWriter&) = delete;

    // Nothing waiting to be written: the terminal took everything.
    bool idle() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->pending.empty() && !state_->writing;
    }

    void write(const std::string& bytes) {
        if (bytes.empty()) return;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->pending += bytes;
        }
        state_->signal.notify_all();
        if (!thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                state_->stop = false;
            }
            thread_ = std::thread(run, state_);
        }
    }

    // Waits until everything is written, at most `limit` (a terminal that
    // takes nothing must not hold up the end).
    bool drain(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->signal.wait_for(lock, limit,
                                       [&] { return state_->pending.empty() && !state_->writing; });
    }

    // Drains, then stops the thread; one stuck in a write is left to the
    // process's end, holding the state it shares.
    void finish(std::chrono::milliseconds limit) {
        if (!thread_.joinable()) return;
        bool drained = drain(limit);
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->stop = true;
        }
        state_->signal.notify_all();
        if (drained) {
            thread_.join();
        } else {
            thread_.detach();
            int fd = state_->fd;
            state_ = std::make_shared<State>();
            state_->fd = fd;
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable signal;
        std::string pending;
        bool writing = false;
        bool stop = false;
        int fd = -1;
    };

    static void run(std::shared_ptr<State> state) {
        // The program's signals are handled on its own threads.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        constexpr size_t kChunk = 4096;
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->signal.wait(lock, [&] { return state->stop || !state->pending.empty(); });
            if (state->pending.empty()) return;
            std::string bytes;
            bytes.swap(state->pending);
            state->writing = true;
            lock.unlock();
            for (size_t at = 0; at < bytes.size() && gRestore.taken; at += kChunk) {
                WriteAll(state->fd, bytes.data() + at, std::min(kChunk, bytes.size() - at));
            }
            lock.lock();
            state->writing = false;
            state->signal.notify_all();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// The INT 33h driver's fixed ratios: 8 mickeys per 8 pixels across (two
// driver pixels to a screen pixel) and 16 per 8 down (one driver pixel to
// a screen row): two mickeys per screen pixel either way.
constexpr int kMickeysPerPixelX = 2, kMickeysPerPixelY = 2;
// The BIOS key buffer at 0040:001E holds 15 words.
constexpr int kBiosBufferKeys = 15;

class TerminalFrontEnd : public pc::FrontEnd {
public:
    enum class Shown { None, Text, Picture };

    TerminalFrontEnd(pc::Machine& machine, int inFd, int outFd, bool fullDisplay, TerminalColours colours)
        : machine_(machine), inFd_(inFd), outFd_(outFd), fullDisplay_(fullDisplay), writer_(outFd),
          picture_(colours), frame_(PictureRenderer::kWidth * PictureRenderer::kHeight) {
        ttyFd_ = isatty(inFd) ? inFd : outFd;
        if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    }

    ~TerminalFrontEnd() override {
        stopReader();
        deactivate();
        for (int fd : wake_)
            if (fd >= 0) close(fd);
    }

    void modeSet(uint8_t mode) override {
        if (mode == 0x03) {
            wanted_ = Shown::Text;
        } else if (mode == 0x13 && fullDisplay_) {
            wanted_ = Shown::Picture;
        } else {
            wanted_ = Shown::None;
            deactivate();
        }
    }

    void retrace(uint64_t number) override {
        if (wanted_ != Shown::None && !active_) activate();
        if (!active_) return;
        if (shown_ != wanted_) show(wanted_);
        takeSize();
        if (shown_ == Shown::Text) {
            drawText();
        } else if (shown_ == Shown::Picture) {
            // At the start of retrace k the frame buffer holds the picture
            // scanned out after retrace k-1, as the window shows it. Late
            // on the host's clock (busy past the next retrace): skip this frame.
            bool late = !machine_.config().virtualTime && machine_.hostNow() >= pc::Vga::retraceStart(number + 1);
            if (!late) drawPicture();
        }
    }

    // Text mode with nothing new on the screen leaves the machine asleep.
    bool needsRetrace() const override {
        if (wanted_ == Shown::None) return false;
        if (!active_ || shown_ != Shown::Text || wanted_ != Shown::Text || gResized) return true;
        int column, row;
        cursor(column, row);
        return column != drawnColumn_ || row != drawnRow_ || !std::equal(drawnText_.begin(), drawnText_.end(), page());
    }

    void bell() override {
        if (active_) {
            writer_.write("\a");
        } else {
            WriteAll(outFd_, "\a", 1);
        }
    }

    void shutdown() override {
        stopReader();
        bool leftover = machine_.vga().textModeSerial() != 0 && machine_.vga().mode() == 0x03;
        deactivate();
        if (leftover) printScreen();
    }

private:
    const uint8_t* page() const { return reinterpret_cast<const uint8_t*>(machine_.memory() + pc::Vga::kTextMemory); }

    void cursor(int& column, int& row) const {
        uint16_t word = machine_.bios().word(0x50);
        column = word & 0xFF;
        row = word >> 8;
    }

    void activate() {
        if (tcgetattr(ttyFd_, &gRestore.saved) != 0) {
            wanted_ = Shown::None;  // not a terminal after all
            return;
        }
        InstallHandlers();
        termios raw = gRestore.saved;
        raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_oflag &= ~OPOST;
        raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
        // Ctrl+C is a key like any other, unless no keys can be read:
        // it then still ends the program.
        if (isatty(inFd_)) raw.c_lflag &= ~ISIG;
        raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        gRestore.raw = raw;
        gRestore.fd = ttyFd_;
        gRestore.outFd = outFd_;
        gRestore.mouse = 0;
        gRestore.active = 1;
        TakeTerminal();
        active_ = true;
        shown_ = Shown::None;
        gResized = true;  // take the size now
        startReader();
    }

    void deactivate() {
        if (!active_) return;
        active_ = false;
        show(Shown::None);
        send("");
        writer_.finish(std::chrono::seconds(1));
        RestoreTerminal();
    }

    // From one mode's drawing to the other's, on the alternate screen. The
    // bytes that switch go out ahead of the next frame.
    void show(Shown what) {
        if (shown_ == Shown::Picture) {
            releaseButtons();
            gRestore.mouse = 0;
            switching_ += kMouseOff;
        }
        shown_ = what;
        if (what == Shown::Picture) {
            gRestore.mouse = 1;
            switching_ += kMouseOn;
            lastPixel_ = false;
        }
        text_.invalidate();
        picture_.invalidate();
    }

    // A frame, after what switched modes.
    void send(std::string frame) {
        writer_.write(switching_ + frame);
        switching_.clear();
    }

    // A resize (or a redraw asked for) since the last frame.
    void takeSize() {
        if (!gResized.exchange(false)) return;
        winsize size{};
        if (ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
            text_.resize(size.ws_col, size.ws_row);
            picture_.resize(size.ws_col, size.ws_row);
        }
        lastPixel_ = false;  // the cells stand for other pixels now
        text_.invalidate();
        picture_.invalidate();
        changed_ = true;
    }

    void drawText() {
        if (!writer_.idle()) return;  // the terminal has not taken the last frame: skip this one
        takeSize();
        int column, row;
        cursor(column, row);
        send(text_.render(page(), column, row));
        std::copy_n(page(), drawnText_.size(), drawnText_.begin());
        drawnColumn_ = column;
        drawnRow_ = row;
    }

    void drawPicture() {
        if (!writer_.idle()) return;
        takeSize();
        const uint8_t* screen = reinterpret_cast<const uint8_t*>(machine_.memory()) + pc::Vga::kFrameBuffer;
        std::copy_n(screen, frame_.size(), frame_.begin());
        drawPointer();
        const auto& dac = machine_.vga().dac();
        if (!changed_ && frame_ == lastFrame_ && dac == lastDac_ && switching_.empty()) return;
        changed_ = false;
        lastFrame_ = frame_;
        lastDac_ = dac;
        send(picture_.render(frame_.data(), dac.data()));
    }

    // The driver's pointer over the picture, as the window draws it.
    void drawPointer() { DrawPointer(machine_.mouse(), frame_.data()); }

    // The last text screen, as lines on the main screen: what DOS leaves
    // behind, closing messages included. Glyphs only, no control bytes.
    void printScreen() {
        const uint8_t* cells = page();
        auto blank = [](uint8_t ch) { return ch == 0 || ch == ' ' || ch == 0xFF; };
        int lastRow = -1;
        for (int y = 0; y < 25; y++)
            for (int x = 0; x < 80; x++)
                if (!blank(cells[(y * 80 + x) * 2])) lastRow = y;
        std::string out;
        for (int y = 0; y <= lastRow; y++) {
            int end = 80;
            while (end > 0 && blank(cells[(y * 80 + end - 1) * 2])) end--;
            for (int x = 0; x < end; x++) out += cp866::GlyphUtf8(cells[(y * 80 + x) * 2]);
            out += "\n";
        }
        WriteAll(outFd_, out.data(), out.size());
    }

    void startReader() {
        if (reader_.joinable() || !isatty(inFd_) || wake_[0] < 0) return;
        reader_ = std::thread([this] { readInput(); });
    }

    void stopReader() {
        if (!reader_.joinable()) return;
        WriteAll(wake_[1], "x", 1);
        reader_.join();
    }

    // The reader thread: bytes from the terminal, keys and mouse reports
    // to the machine.
    void readInput() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        KeyDecoder decoder;
        std::vector<TypedKey> keys;
        std::vector<MouseReport> reports;
        for (;;) {
            pollfd fds[2] = {{inFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int timeout = -1;
            if (uint64_t deadline = decoder.deadline()) {
                uint64_t now = pc::Clock::hostNanoseconds();
                timeout = deadline > now ? int((deadline - now) / 1000000 + 1) : 0;
            }
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            uint64_t now = pc::Clock::hostNanoseconds();
            if (fds[0].revents & POLLIN) {
                unsigned char bytes[256];
                ssize_t n = read(inFd_, bytes, sizeof bytes);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)) return;
                for (ssize_t i = 0; i < n; i++) decoder.feed(bytes[i], now, keys);
            } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return;
            }
            decoder.expire(now, keys);
            decoder.takeMouse(reports);
            for (TypedKey& key : keys) machine_.post([this, key] { type(key); });
            for (MouseReport& report : reports) machine_.post([this, report] { mouse(report); });
            keys.clear();
            reports.clear();
        }
    }

    // ---- on the machine's thread from here on ----

    // Keys go to the keyboard in the order typed. A character for the BIOS
    // buffer waits until the keyboard has sent the scan codes before it.
    void type(const TypedKey& key) {
        typed_.push_back(key);
        typeNext();
    }

    void typeNext() {
        while (!typed_.empty()) {
            TypedKey& key = typed_.front();
            if (key.word) {
                releaseHeld();
                uint64_t now = machine_.now();
                if (now < keyboardBusyUntil_) {
                    if (!typingScheduled_) {
                        typingScheduled_ = true;
                        machine_.schedule(keyboardBusyUntil_, [this] {
                            typingScheduled_ = false;
                            typeNext();
                        });
                    }
                    return;
                }
                storeWord(key.word);
            } else {
                press(key);
            }
            typed_.pop_front();
        }
    }

    void press(const TypedKey& key) {
        releaseHeld();
        for (uint8_t code : key.press) sendCode(code);
        held_ = key.release;
        uint64_t generation = ++heldGeneration_;
        machine_.schedule(machine_.now() + kReleaseDelayNs, [this, generation] {
            if (generation == heldGeneration_) releaseHeld();
        });
    }

    void releaseHeld() {
        for (uint8_t code : held_) sendCode(code);
        held_.clear();
    }

    // The keyboard sends its queued bytes a gap apart, each once the last
    // was read: when they are all through, give or take a gap.
    void sendCode(uint8_t code) {
        machine_.keyboard().scanCode(code);
        keyboardBusyUntil_ = std::max(keyboardBusyUntil_, machine_.now()) + 2 * pc::Keyboard::kByteGapNs;
    }

    // Into the BIOS key buffer as its INT 9 handler stores a key; a full
    // buffer loses it, as it loses any key.
    void storeWord(uint16_t word) {
        pc::Bios& bios = machine_.bios();
        if (machine_.keyboard().bufferedKeys() >= kBiosBufferKeys) return;
        uint16_t start = bios.word(0x80), end = bios.word(0x82);
        uint16_t tail = bios.word(0x1C);
        uint16_t next = tail + 2 >= end ? start : tail + 2;
        if (next == bios.word(0x1A)) return;
        bios.setWord(tail, word);
        bios.setWord(0x1C, next);
    }

    // A mouse report: the pixel the cell stands for, reached by the
    // driver as motion in mickeys; its position then is that pixel.
    void mouse(const MouseReport& report) {
        if (shown_ != Shown::Picture) return;
        const PictureFit& fit = picture_.fit();
        if (fit.columns < 1) return;
        auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        // The centre of the cell, in pixels of the picture.
        int x = floorDiv((2 * (report.column - 1 - fit.left) + 1) * PictureRenderer::kWidth, 2 * fit.columns);
        int y = floorDiv((2 * (report.row - 1 - fit.top) + 1) * PictureRenderer::kHeight, 2 * fit.rows);
        pc::Mouse& driver = machine_.mouse();
        if (lastPixel_ && (x != lastX_ || y != lastY_)) {
            driver.move((x - lastX_) * kMickeysPerPixelX, (y - lastY_) * kMickeysPerPixelY);
        }
        lastPixel_ = true;
        lastX_ = x;
        lastY_ = y;
        driver.setPosition(std::clamp(x, 0, PictureRenderer::kWidth - 1) * 2,
                           std::clamp(y, 0, PictureRenderer::kHeight - 1));
        // The terminal's buttons are left, middle, right; the driver's left, right, middle.
        static constexpr int kDriverButton[3] = {0, 2, 1};
        if (report.kind == MouseReport::Kind::Press && report.button >= 0) {
            buttons_[kDriverButton[report.button]] = true;
            driver.setButton(kDriverButton[report.button], true);
        } else if (report.kind == MouseReport::Kind::Release) {
            for (int terminal = 0; terminal < 3; terminal++) {
                if (report.button >= 0 && report.button != terminal) continue;
                int button = kDriverButton[terminal];
                if (buttons_[button]) driver.setButton(button, false);
                buttons_[button] = false;
            }
        }
    }

    void releaseButtons() {
        for (int button = 0; button < 3; button++) {
            if (buttons_[button]) machine_.mouse().setButton(button, false);
            buttons_[button] = false;
        }
    }

    pc::Machine& machine_;
    int inFd_, outFd_, ttyFd_;
    bool fullDisplay_;
    int wake_[2] = {-1, -1};
    Shown wanted_ = Shown::None;
    Shown shown_ = Shown::None;
    bool active_ = false;
    TerminalWriter writer_;
    TextRenderer text_;
    PictureRenderer picture_;
    std::vector<uint8_t> frame_, lastFrame_;
    std::array<uint8_t, 80 * 25 * 2> drawnText_{};  // page 0 as last drawn, and the cursor
    int drawnColumn_ = -1, drawnRow_ = -1;
    std::array<uint8_t, 768> lastDac_{};
    bool changed_ = true;
    std::string switching_;  // mode switch bytes not sent yet
    std::thread reader_;
    std::deque<TypedKey> typed_;
    bool typingScheduled_ = false;
    uint64_t keyboardBusyUntil_ = 0;
    std::vector<uint8_t> held_;
    uint64_t heldGeneration_ = 0;
    bool lastPixel_ = false;
    int lastX_ = 0, lastY_ = 0;
    bool buttons_[3] = {};
};

}  // namespace

std::unique_ptr<pc::FrontEnd> MakeTerminalFrontEnd(pc::Machine& machine, int inFd, int outFd, bool fullDisplay,
                                                   TerminalColours colours) {
    return std::make_unique<TerminalFrontEnd>(machine, inFd, outFd, fullDisplay, colours);
}

bool AttachTerminal(pc::Machine& machine, bool fullDisplay) {
    if (!isatty(1)) return false;
    machine.addFrontEnd(
        MakeTerminalFrontEnd(machine, 0, 1, fullDisplay, ColoursFromEnvironment(std::getenv("COLORTERM"))));
    return true;
}

}  // namespace host
