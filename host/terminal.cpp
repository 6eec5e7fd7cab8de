#include "terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cp866.h"
#include "machine.h"
#include "terminal_keys.h"
#include "terminal_render.h"

namespace host {

namespace {

// What the restore on every exit path needs, reachable from a signal
// handler: the saved terminal mode and the bytes that undo the takeover.
struct TerminalRestore {
    volatile sig_atomic_t active = 0;
    int fd = -1;        // the terminal whose mode was changed
    int outFd = 1;
    termios saved{};
};
TerminalRestore gRestore;
std::atomic<bool> gResized{false};

// Colours off, autowrap and cursor on, back to the main screen.
constexpr char kLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kEnter[] = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[2J";

void WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= n;
    }
}

// Async-signal-safe.
void RestoreTerminal() {
    if (!gRestore.active) return;
    gRestore.active = 0;
    WriteAll(gRestore.outFd, kLeave, sizeof kLeave - 1);
    tcsetattr(gRestore.fd, TCSANOW, &gRestore.saved);
}

void OnFatalSignal(int number) {
    RestoreTerminal();
    signal(number, SIG_DFL);
    raise(number);
}

void OnResize(int) { gResized = true; }

void InstallHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(RestoreTerminal);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        sigaction(number, &action, nullptr);
    }
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, nullptr);
}

uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + now.tv_nsec;
}

class TerminalFrontEnd : public pc::FrontEnd {
public:
    TerminalFrontEnd(pc::Machine& machine, int inFd, int outFd) : machine_(machine), inFd_(inFd), outFd_(outFd) {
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
            wanted_ = true;
        } else {
            wanted_ = false;
            deactivate();
        }
    }

    void retrace(uint64_t) override {
        if (wanted_ && !active_) activate();
        if (active_) draw();
    }

    void bell() override { WriteAll(outFd_, "\a", 1); }

    void shutdown() override {
        stopReader();
        bool leftover = machine_.vga().textModeSerial() != 0 && machine_.vga().mode() == 0x03;
        deactivate();
        if (leftover) printScreen();
    }

private:
    const uint8_t* page() { return reinterpret_cast<const uint8_t*>(machine_.memory() + pc::Vga::kTextMemory); }

    void cursor(int& column, int& row) {
        uint16_t word = machine_.bios().word(0x50);
        column = word & 0xFF;
        row = word >> 8;
    }

    void activate() {
        if (tcgetattr(ttyFd_, &gRestore.saved) != 0) {
            wanted_ = false;  // not a terminal after all
            return;
        }
        InstallHandlers();
        termios raw = gRestore.saved;
        raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_oflag &= ~OPOST;
        raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        gRestore.fd = ttyFd_;
        gRestore.outFd = outFd_;
        WriteAll(outFd_, kEnter, sizeof kEnter - 1);
        gRestore.active = 1;
        tcsetattr(ttyFd_, TCSANOW, &raw);
        active_ = true;
        gResized = true;  // take the size now
        startReader();
    }

    void deactivate() {
        if (!active_) return;
        active_ = false;
        RestoreTerminal();
    }

    void draw() {
        if (gResized.exchange(false)) {
            winsize size{};
            if (ioctl(outFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
                renderer_.resize(size.ws_col, size.ws_row);
            }
            renderer_.invalidate();
        }
        int column, row;
        cursor(column, row);
        std::string out = renderer_.render(page(), column, row);
        if (!out.empty()) WriteAll(outFd_, out.data(), out.size());
    }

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
        reader_ = std::thread([this] { readKeys(); });
    }

    void stopReader() {
        if (!reader_.joinable()) return;
        WriteAll(wake_[1], "x", 1);
        reader_.join();
    }

    // The reader thread: bytes from the terminal, keys to the machine.
    void readKeys() {
        KeyDecoder decoder;
        std::vector<TypedKey> keys;
        for (;;) {
            pollfd fds[2] = {{inFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            int timeout = -1;
            if (uint64_t deadline = decoder.deadline()) {
                uint64_t now = MonotonicNs();
                timeout = deadline > now ? int((deadline - now) / 1000000 + 1) : 0;
            }
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            uint64_t now = MonotonicNs();
            if (fds[0].revents & POLLIN) {
                unsigned char bytes[256];
                ssize_t n = read(inFd_, bytes, sizeof bytes);
                if (n <= 0 && errno != EINTR) return;
                for (ssize_t i = 0; i < n; i++) decoder.feed(bytes[i], now, keys);
            } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                return;
            }
            decoder.expire(now, keys);
            for (TypedKey& key : keys) {
                machine_.post([this, key] { press(key); });
            }
            keys.clear();
        }
    }

    // On the machine's thread.
    void press(const TypedKey& key) {
        releaseHeld();
        for (uint8_t code : key.press) machine_.keyboard().scanCode(code);
        held_ = key.release;
        uint64_t generation = ++heldGeneration_;
        machine_.schedule(machine_.now() + kReleaseDelayNs, [this, generation] {
            if (generation == heldGeneration_) releaseHeld();
        });
    }

    void releaseHeld() {
        for (uint8_t code : held_) machine_.keyboard().scanCode(code);
        held_.clear();
    }

    pc::Machine& machine_;
    int inFd_, outFd_, ttyFd_;
    int wake_[2] = {-1, -1};
    bool wanted_ = false;
    bool active_ = false;
    TextRenderer renderer_;
    std::thread reader_;
    std::vector<uint8_t> held_;
    uint64_t heldGeneration_ = 0;
};

}  // namespace

std::unique_ptr<pc::FrontEnd> MakeTerminalFrontEnd(pc::Machine& machine, int inFd, int outFd) {
    return std::make_unique<TerminalFrontEnd>(machine, inFd, outFd);
}

bool AttachTerminal(pc::Machine& machine) {
    const char* display = std::getenv("ZARNIK_DISPLAY");
    if (display && std::strcmp(display, "headless") == 0) return false;
    if (!isatty(1)) return false;
    machine.addFrontEnd(MakeTerminalFrontEnd(machine, 0, 1));
    return true;
}

}  // namespace host
