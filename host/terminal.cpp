#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
#include "machine_input.h"
#include "terminal_keys.h"
#include "terminal_render.h"
#include "text_raster.h"

namespace host {

namespace {

// What the restore on every exit path needs, reachable from a signal
// handler: the saved terminal mode and the bytes that undo the takeover.
// The flags and descriptors are read by other threads too (the writer, a
// signal handled on the end-signal thread): lock-free atomics, safe both
// in a signal handler and across threads.
using RestoreFlag = std::atomic<int>;
static_assert(RestoreFlag::is_always_lock_free);
struct TerminalRestore {
    RestoreFlag active = 0;   // a front-end holds the terminal
    RestoreFlag taken = 0;    // the terminal is in its mode now (not while the program is stopped)
    RestoreFlag mouse = 0;    // mouse reporting is part of that mode
    RestoreFlag stalled = 0;  // the terminal did not take the last bytes that take or give it back
    RestoreFlag fd = -1;      // the terminal whose mode was changed
    RestoreFlag outFd = 1;    // where those bytes go: the terminal opened anew, non-blocking, if it could be
    termios saved{};
    termios raw{};
};
TerminalRestore gRestore;
std::atomic<bool> gResized{false};

// How long the end, a stop and a continue wait for a terminal that takes
// nothing (its reader stopped): one that took nothing in this time is
// taken to be not reading.
constexpr uint64_t kTerminalWaitNs = 500'000'000;

// Cancel a sequence that a signal cut short, colours off, mouse reporting
// off, autowrap and cursor on, back to the main screen.
constexpr char kLeave[] = "\x18\x1b[0m\x1b[?1003l\x1b[?1006l\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";
// Every motion reported, with SGR coordinates; the cursor hidden.
constexpr char kMouseOn[] = "\x1b[?1003h\x1b[?1006h\x1b[?25l";
constexpr char kMouseOff[] = "\x1b[?1003l\x1b[?1006l";

// Async-signal-safe. On a descriptor that does not block, waits for the
// terminal to take the bytes until `deadline` at most; false when it did
// not take them all.
bool WriteBefore(int fd, const char* data, size_t size, uint64_t deadline) {
    bool roomSeen = false;
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            uint64_t now = pc::Clock::hostNanoseconds();
            if (now >= deadline) return false;
            // Room, and yet refused: another thread is in the middle of a
            // write to the terminal. Give it a moment.
            if (roomSeen) {
                timespec pause{0, 5'000'000};
                nanosleep(&pause, nullptr);
            }
            pollfd out{fd, POLLOUT, 0};
            roomSeen = poll(&out, 1, int((deadline - now) / 1'000'000) + 1) > 0;
            continue;
        }
        if (n <= 0) return false;
        roomSeen = false;
        data += n;
        size -= n;
    }
    return true;
}

// Async-signal-safe; blocks as the descriptor does, and waits a second at
// most on one that does not.
bool WriteAll(int fd, const char* data, size_t size) {
    return WriteBefore(fd, data, size, pc::Clock::hostNanoseconds() + 1'000'000'000);
}

// Async-signal-safe: bytes that take the terminal or give it back, within
// kTerminalWaitNs. The descriptor shared with the shell is made
// non-blocking only for the write when the terminal could not be opened anew.
void WriteToTerminal(const char* data, size_t size) {
    int fd = gRestore.outFd;
    int flags = fcntl(fd, F_GETFL);
    bool blocking = flags >= 0 && !(flags & O_NONBLOCK);
    if (blocking) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    gRestore.stalled = !WriteBefore(fd, data, size, pc::Clock::hostNanoseconds() + kTerminalWaitNs);
    if (blocking) fcntl(fd, F_SETFL, flags);
}

// A descriptor of its own for the terminal at `fd`, non-blocking (the
// shell's stays as it was), or `fd` itself when it cannot be had.
int OpenTerminalAnew(int fd) {
    struct stat given {
    }, opened{};
    if (fstat(fd, &given) != 0 || !S_ISCHR(given.st_mode)) return fd;
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (own < 0) return fd;
    // The same terminal, not a new one (a pty's master opens a new pair).
    if (fstat(own, &opened) != 0 || opened.st_rdev != given.st_rdev) {
        close(own);
        return fd;
    }
    return own;
}

// Async-signal-safe: the terminal into the program's mode, and back.
void TakeTerminal() {
    WriteToTerminal(kEnter, sizeof kEnter - 1);
    if (gRestore.mouse) WriteToTerminal(kMouseOn, sizeof kMouseOn - 1);
    tcsetattr(gRestore.fd, TCSANOW, &gRestore.raw);
    gRestore.taken = 1;
}

void GiveTerminalBack() {
    if (!gRestore.taken) return;
    gRestore.taken = 0;
    // The mode first: it is back even if the bytes wait for the terminal
    // and a second signal ends the run meanwhile.
    tcsetattr(gRestore.fd, TCSANOW, &gRestore.saved);
    WriteToTerminal(kLeave, sizeof kLeave - 1);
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
    // Here again: continued, or never stopped (in a process group that no
    // shell of the session could continue the kernel drops the stop). The
    // terminal is then taken back at once, as for a continue.
    OnContinue(SIGCONT);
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
        wake();
    }

    // The bell: one waits to be written at most, however many ring while
    // the terminal is slow to take it.
    void bell() {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->bell = true;
        }
        wake();
    }

    // Waits until everything is written, at most `limit` (a terminal that
    // takes nothing must not hold up the end).
    bool drain(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->signal.wait_for(lock, limit,
                                       [&] { return state_->pending.empty() && !state_->bell && !state_->writing; });
    }

    // Drains, then stops the thread; one stuck in a write is left to the
    // process's end, holding the state it shares. False when the terminal
    // did not take everything in time.
    bool finish(std::chrono::milliseconds limit) {
        if (!thread_.joinable()) return true;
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
        return drained;
    }

private:
    // The thread sees what came, and is started with the first of it.
    void wake() {
        state_->signal.notify_all();
        if (!thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                state_->stop = false;
            }
            thread_ = std::thread(run, state_);
        }
    }

    struct State {
        std::mutex mutex;
        std::condition_variable signal;
        std::string pending;
        bool bell = false;  // a BEL to write after what is pending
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
            state->signal.wait(lock, [&] { return state->stop || !state->pending.empty() || state->bell; });
            if (state->pending.empty() && !state->bell) return;
            std::string bytes;
            bytes.swap(state->pending);
            if (state->bell) bytes += '\a';
            state->bell = false;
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

class TerminalFrontEnd : public pc::FrontEnd {
public:
    enum class Shown { None, Text, Picture };

    TerminalFrontEnd(pc::Machine& machine, int inFd, int outFd, bool fullDisplay, TerminalColours colours)
        : machine_(machine),
          input_(machine),
          inFd_(inFd),
          outFd_(outFd),
          fullDisplay_(fullDisplay),
          writer_(outFd),
          picture_(colours),
          frame_(PictureRenderer::kWidth * PictureRenderer::kHeight) {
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
            writer_.bell();
        } else {
            WriteAll(outFd_, "\a", 1);
        }
    }

    void shutdown() override {
        stopReader();
        bool leftover = machine_.vga().textModeGeneration() != 0 && machine_.vga().mode() == 0x03;
        if (!deactivate()) {
            silenceStalledTerminal();
            return;
        }
        if (leftover) printScreen();
    }

private:
    const uint8_t* page() const { return reinterpret_cast<const uint8_t*>(machine_.memory() + pc::Vga::kTextMemory); }

    void cursor(int& column, int& row) const {
        uint16_t word = machine_.bios().word(pc::bda::kCursors);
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
        gRestore.outFd = OpenTerminalAnew(outFd_);
        gRestore.mouse = 0;
        gRestore.active = 1;
        TakeTerminal();
        active_ = true;
        shown_ = Shown::None;
        gResized = true;  // take the size now
        startReader();
    }

    // False when the terminal did not take the last frame and the bytes
    // that give it back, each within kTerminalWaitNs: it is not reading.
    bool deactivate() {
        if (!active_) return true;
        active_ = false;
        show(Shown::None);
        send("");
        bool drained = writer_.finish(std::chrono::milliseconds(kTerminalWaitNs / 1'000'000));
        gRestore.stalled = 0;
        RestoreTerminal();
        int own = gRestore.outFd;
        gRestore.outFd = outFd_;
        if (own != outFd_) close(own);
        return drained && !gRestore.stalled;
    }

    // The end of the run would wait forever for a terminal that does not
    // read (the closing message, standard output's last bytes): standard
    // output and error, where they are that terminal, go nowhere instead.
    void silenceStalledTerminal() {
        struct stat terminal {
        }, other{};
        if (fstat(outFd_, &terminal) != 0) return;
        int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0) return;
        for (int fd : {STDOUT_FILENO, STDERR_FILENO})
            if (fstat(fd, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == terminal.st_rdev)
                dup2(nowhere, fd);
        close(nowhere);
    }

    // From one mode's drawing to the other's, on the alternate screen. The
    // bytes that switch go out ahead of the next frame.
    void show(Shown what) {
        if (shown_ == Shown::Picture) {
            input_.releaseButtons();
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

    // The last text screen, as lines on the main screen.
    void printScreen() {
        std::string out = TextScreenLines(page());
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

    // Keys go to the keyboard in the order typed; a character with no key
    // of its own waits in the keyboard for the scan codes before it.
    void type(const TypedKey& key) {
        releaseHeld();
        if (key.word) {
            input_.typeWord(key.word);  // a full buffer loses it, as it loses any key
            return;
        }
        for (const Key& down : key.keys) input_.press(down);
        uint64_t generation = ++heldGeneration_;
        machine_.schedule(machine_.now() + kReleaseDelayNs, [this, generation] {
            if (generation == heldGeneration_) releaseHeld();
        });
    }

    void releaseHeld() { input_.releaseKeys(); }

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
        if (lastPixel_ && (x != lastX_ || y != lastY_)) input_.move(x - lastX_, y - lastY_);
        lastPixel_ = true;
        lastX_ = x;
        lastY_ = y;
        input_.pointAt(x, y);
        // The terminal's buttons are left, middle, right; the driver's left, right, middle.
        static constexpr int kDriverButton[3] = {0, 2, 1};
        if (report.kind == MouseReport::Kind::Press && report.button >= 0) {
            input_.button(kDriverButton[report.button], true);
        } else if (report.kind == MouseReport::Kind::Release) {
            for (int terminal = 0; terminal < 3; terminal++) {
                if (report.button < 0 || report.button == terminal) input_.button(kDriverButton[terminal], false);
            }
        }
    }

    pc::Machine& machine_;
    MachineInput input_;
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
    uint64_t heldGeneration_ = 0;
    bool lastPixel_ = false;
    int lastX_ = 0, lastY_ = 0;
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
