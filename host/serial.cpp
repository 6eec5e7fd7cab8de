#include "serial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

uint64_t MonotonicNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

constexpr uint64_t kRetryNs = 500000000;      // a TCP server that is not there
constexpr int kHungUpPollMs = 100;            // a pty with no peer: look again
constexpr int kModemPollMs = 50;              // a device's modem lines
constexpr int kBacklogPollMs = 2;             // the UART's queue was full
constexpr uint64_t kFlushNs = 500000000;      // at the end, for the last bytes out

speed_t SpeedFor(uint16_t divisor) {
    struct Rate {
        unsigned baud;
        speed_t speed;
    };
    static const Rate rates[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},
                                 {150, B150},     {200, B200},     {300, B300},     {600, B600},
                                 {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
                                 {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600},
                                 {115200, B115200}};
    unsigned baud = 115200u / (divisor ? divisor : 65536u);
    const Rate* best = &rates[0];
    for (const Rate& rate : rates) {
        unsigned a = rate.baud > baud ? rate.baud - baud : baud - rate.baud;
        unsigned b = best->baud > baud ? best->baud - baud : baud - best->baud;
        if (a < b) best = &rate;
    }
    return best->speed;
}

}  // namespace

bool ParseLineSetting(const std::string& text, LineSetting& setting, std::string& error) {
    setting = LineSetting{};
    auto after = [&](const char* prefix) { return text.substr(std::strlen(prefix)); };
    if (text == "none") {
        setting.kind = LineSetting::Kind::None;
    } else if (text == "absent") {
        setting.kind = LineSetting::Kind::Absent;
    } else if (text == "pty") {
        setting.kind = LineSetting::Kind::Pty;
    } else if (text.rfind("pty:", 0) == 0 && text.size() > 4) {
        setting.kind = LineSetting::Kind::Pty;
        setting.path = after("pty:");
    } else if (text.rfind("tty:", 0) == 0 && text.size() > 4) {
        setting.kind = LineSetting::Kind::Tty;
        setting.path = after("tty:");
    } else if (text.rfind("tcp-listen:", 0) == 0) {
        setting.kind = LineSetting::Kind::TcpListen;
        if (!ParsePort(after("tcp-listen:"), setting.port)) {
            error = "the port must be a number from 1 to 65535";
            return false;
        }
    } else if (text.rfind("tcp:", 0) == 0) {
        setting.kind = LineSetting::Kind::Tcp;
        std::string rest = after("tcp:");
        size_t colon = rest.rfind(':');
        if (colon == std::string::npos || colon == 0) {
            error = "expected tcp:HOST:PORT";
            return false;
        }
        setting.path = rest.substr(0, colon);
        if (setting.path.size() > 2 && setting.path.front() == '[' && setting.path.back() == ']')
            setting.path = setting.path.substr(1, setting.path.size() - 2);
        if (!ParsePort(rest.substr(colon + 1), setting.port)) {
            error = "the port must be a number from 1 to 65535";
            return false;
        }
    } else {
        error = "expected none, absent, pty, pty:LINK, tty:DEVICE, tcp:HOST:PORT or tcp-listen:PORT";
        return false;
    }
    return true;
}

void ParmrkDecoder::feed(const uint8_t* data, size_t length, bool parityEnabled, std::deque<uint16_t>& out) {
    for (size_t i = 0; i < length; i++) {
        uint8_t c = data[i];
        switch (state_) {
        case 0:
            if (c == 0xFF) {
                state_ = 1;
            } else {
                out.push_back(c);
            }
            break;
        case 1:
            if (c == 0x00) {
                state_ = 2;
            } else {
                // 0xFF 0xFF is an escaped 0xFF; anything else cannot follow
                // a mark, so the 0xFF stands for itself.
                out.push_back(0xFF);
                state_ = 0;
                if (c != 0xFF) i--;
            }
            break;
        default:
            if (c == 0x00) {
                out.push_back(pc::kLineBreak << 8);
            } else {
                uint8_t error = parityEnabled ? pc::kLineParityError : pc::kLineFramingError;
                out.push_back(static_cast<uint16_t>(error << 8 | c));
            }
            state_ = 0;
            break;
        }
    }
}

SerialLine::SerialLine(pc::Machine& machine, int uart, const LineSetting& setting)
    : machine_(machine), uart_(machine.uart(uart)), setting_(setting) {}

SerialLine::~SerialLine() {
    stop();
    CloseFd(fd_);
    CloseFd(listenFd_);
    CloseFd(wakeFd_);
}

bool SerialLine::open(std::string& error) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    switch (setting_.kind) {
    case LineSetting::Kind::Pty: {
        int master = -1, slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            error = std::string("openpty: ") + std::strerror(errno);
            return false;
        }
        struct termios tio;
        if (tcgetattr(slave, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slave, TCSANOW, &tio);
        }
        // With our own slave descriptor closed, the master sees when a peer
        // opens the slave and when the last one closes it.
        ::close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fd_ = master;
        ptyPath_ = name;
        if (!setting_.path.empty()) {
            ::unlink(setting_.path.c_str());
            if (::symlink(ptyPath_.c_str(), setting_.path.c_str()) != 0) {
                error = "cannot make the link " + setting_.path + ": " + std::strerror(errno);
                return false;
            }
        }
        break;
    }
    case LineSetting::Kind::Tty: {
        fd_ = ::open(setting_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot open " + setting_.path + ": " + std::strerror(errno);
            return false;
        }
        struct termios tio;
        if (tcgetattr(fd_, &tio) != 0) {
            error = setting_.path + " is not a terminal device";
            return false;
        }
        connected_ = true;
        break;
    }
    case LineSetting::Kind::TcpListen: {
        // Loopback only: a serial line is no service for the network.
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(setting_.port);
        if (listenFd_ >= 0) setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd_, 1) != 0) {
            error = "cannot listen on port " + std::to_string(setting_.port) + ": " + std::strerror(errno);
            return false;
        }
        break;
    }
    case LineSetting::Kind::Tcp: {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(setting_.path.c_str(), std::to_string(setting_.port).c_str(), &hints, &found) != 0 || !found) {
            error = "cannot resolve " + setting_.path;
            return false;
        }
        freeaddrinfo(found);
        break;
    }
    default: break;
    }
    uart_.setModemInputs(0);
    uart_.attach(this);
    attached_ = true;
    return true;
}

void SerialLine::start() { thread_ = std::thread([this] { run(); }); }

void SerialLine::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        wake();
        thread_.join();
    }
    if (attached_) {
        uart_.detach(this);
        uart_.setModemInputs(0);
        attached_ = false;
    }
    if (setting_.kind == LineSetting::Kind::Pty && !setting_.path.empty() && !ptyPath_.empty()) {
        char target[256] = {};
        ssize_t n = ::readlink(setting_.path.c_str(), target, sizeof target - 1);
        if (n > 0 && ptyPath_ == target) ::unlink(setting_.path.c_str());
        ptyPath_.clear();
    }
}

// ---- the machine's side: no allocation, no lock ----

void SerialLine::wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
}

void SerialLine::transmit(uint8_t value) {
    size_t head = txHead_.load(std::memory_order_relaxed);
    if (head - txTail_.load(std::memory_order_acquire) >= kTxSize) return;  // the peer stopped reading
    txRing_[head % kTxSize] = value;
    txHead_.store(head + 1, std::memory_order_release);
    wake();
}

void SerialLine::setFormat(uint16_t divisor, uint8_t lcr) {
    format_ = static_cast<uint32_t>(divisor) << 8 | lcr;
    wake();
}

void SerialLine::setBreak(bool on) {
    break_ = on;
    wake();
}

void SerialLine::setModemOutputs(uint8_t mcr) {
    outputs_ = mcr & 0x03;
    wake();
}

// ---- the line's thread ----

void SerialLine::setConnected(bool connected) {
    connected_ = connected;
    uint8_t inputs = 0;
    if (connected) inputs = pc::kModemCts | pc::kModemDsr | pc::kModemDcd;
    uart_.setModemInputs(inputs);
    machine_.wakeFromHost();
}

void SerialLine::disconnect() {
    outPending_.clear();
    if (setting_.kind == LineSetting::Kind::Tcp || setting_.kind == LineSetting::Kind::TcpListen) CloseFd(fd_);
    nextAttemptNs_ = MonotonicNs() + kRetryNs;
    if (connected_) setConnected(false);
}

void SerialLine::connectTcp() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    nextAttemptNs_ = MonotonicNs() + kRetryNs;
    if (getaddrinfo(setting_.path.c_str(), std::to_string(setting_.port).c_str(), &hints, &found) != 0) return;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    if (fd_ >= 0) setConnected(true);
}

void SerialLine::applyControls() {
    if (setting_.kind != LineSetting::Kind::Tty) return;
    uint32_t format = format_;
    if (format != appliedFormat_) {
        appliedFormat_ = format;
        uint16_t divisor = static_cast<uint16_t>(format >> 8);
        uint8_t lcr = format & 0xFF;
        struct termios tio;
        if (tcgetattr(fd_, &tio) == 0) {
            cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
            static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
            tio.c_cflag |= sizes[lcr & 0x03];
            if (lcr & 0x04) tio.c_cflag |= CSTOPB;
            if (lcr & 0x08) {
                tio.c_cflag |= PARENB;
                if (!(lcr & 0x10)) tio.c_cflag |= PARODD;
                if (lcr & 0x20) tio.c_cflag |= CMSPAR;
            }
            // Errors and breaks come marked in the byte stream.
            tio.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF);
            tio.c_iflag |= INPCK | PARMRK;
            tio.c_cc[VMIN] = 1;
            tio.c_cc[VTIME] = 0;
            cfsetispeed(&tio, SpeedFor(divisor));
            cfsetospeed(&tio, SpeedFor(divisor));
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    bool breakOn = break_;
    if (breakOn != appliedBreak_) {
        appliedBreak_ = breakOn;
        ioctl(fd_, breakOn ? TIOCSBRK : TIOCCBRK);
    }
    int outputs = outputs_;
    if (outputs != appliedOutputs_ && modemIoctls_) {
        appliedOutputs_ = outputs;
        int set = 0, clear = 0;
        (outputs & 0x01 ? set : clear) |= TIOCM_DTR;
        (outputs & 0x02 ? set : clear) |= TIOCM_RTS;
        if ((set && ioctl(fd_, TIOCMBIS, &set) != 0) || (clear && ioctl(fd_, TIOCMBIC, &clear) != 0))
            modemIoctls_ = false;
    }
}

void SerialLine::pollModemLines() {
    if (setting_.kind != LineSetting::Kind::Tty) return;
    int bits = 0;
    if (!modemIoctls_ || ioctl(fd_, TIOCMGET, &bits) != 0) {
        // No modem lines (a pty, some adapters): the device counts as there.
        modemIoctls_ = false;
        uart_.setModemInputs(pc::kModemCts | pc::kModemDsr | pc::kModemDcd);
        return;
    }
    uint8_t inputs = 0;
    if (bits & TIOCM_CTS) inputs |= pc::kModemCts;
    if (bits & TIOCM_DSR) inputs |= pc::kModemDsr;
    if (bits & TIOCM_RNG) inputs |= pc::kModemRi;
    if (bits & TIOCM_CAR) inputs |= pc::kModemDcd;
    uart_.setModemInputs(inputs);
}

void SerialLine::readInput() {
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            if (setting_.kind == LineSetting::Kind::Tty) {
                parmrk_.feed(buffer, static_cast<size_t>(n), (format_ & 0x08) != 0, backlog_);
            } else {
                backlog_.insert(backlog_.end(), buffer, buffer + n);
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of file, or EIO from a pty master whose peer closed the slave.
        disconnect();
        return;
    }
}

void SerialLine::writeOutput() {
    size_t tail = txTail_.load(std::memory_order_relaxed);
    size_t head = txHead_.load(std::memory_order_acquire);
    if (connected_) {
        for (; tail != head; tail++) outPending_.push_back(txRing_[tail % kTxSize]);
    } else {
        tail = head;  // nobody on the line: the bytes go nowhere
    }
    txTail_.store(tail, std::memory_order_release);
    if (!connected_ || outPending_.empty()) return;
    ssize_t n = ::write(fd_, outPending_.data(), outPending_.size());
    if (n > 0) {
        outPending_.erase(outPending_.begin(), outPending_.begin() + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        disconnect();
    }
}

void SerialLine::feedUart() {
    bool fed = false;
    while (!backlog_.empty() && uart_.lineInput(backlog_.front() & 0xFF, backlog_.front() >> 8)) {
        backlog_.pop_front();
        fed = true;
    }
    if (fed) machine_.wakeFromHost();
}

void SerialLine::run() {
    if (setting_.kind == LineSetting::Kind::Tty) pollModemLines();
    while (!stopping_) {
        applyControls();
        // Bring the line up where there is no peer yet.
        if (setting_.kind == LineSetting::Kind::Pty && !connected_) {
            pollfd probe{fd_, POLLIN, 0};
            if (::poll(&probe, 1, 0) >= 0 && !(probe.revents & POLLHUP)) setConnected(true);
        }
        if (setting_.kind == LineSetting::Kind::Tcp && fd_ < 0 && MonotonicNs() >= nextAttemptNs_) connectTcp();

        pollfd fds[3];
        int count = 0;
        fds[count++] = {wakeFd_, POLLIN, 0};
        int dataIndex = -1, listenIndex = -1;
        if (fd_ >= 0 && connected_) {
            dataIndex = count;
            fds[count++] = {fd_, static_cast<short>(POLLIN | (outPending_.empty() ? 0 : POLLOUT)), 0};
        }
        if (listenFd_ >= 0 && fd_ < 0) {
            listenIndex = count;
            fds[count++] = {listenFd_, POLLIN, 0};
        }
        int timeout = -1;
        if (!backlog_.empty()) timeout = kBacklogPollMs;
        auto atMost = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (setting_.kind == LineSetting::Kind::Pty && !connected_) atMost(kHungUpPollMs);
        if (setting_.kind == LineSetting::Kind::Tcp && fd_ < 0) atMost(static_cast<int>(kRetryNs / 1000000));
        if (setting_.kind == LineSetting::Kind::Tty && modemIoctls_) atMost(kModemPollMs);

        int ready = ::poll(fds, count, timeout);
        if (stopping_) break;
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t value;
            ssize_t ignored = ::read(wakeFd_, &value, sizeof value);
            (void)ignored;
        }
        if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) {
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd_ = fd;
                setConnected(true);
            }
        }
        if (dataIndex >= 0) {
            short revents = fds[dataIndex].revents;
            if (revents & (POLLIN | POLLHUP | POLLERR)) readInput();
        }
        writeOutput();
        feedUart();
        pollModemLines();
    }
    // What the UART sent before the end still goes out, as far as the peer
    // takes it within a short while.
    auto until = MonotonicNs() + kFlushNs;
    for (writeOutput(); connected_ && !outPending_.empty() && MonotonicNs() < until; writeOutput()) {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    // Closing a pty master hangs the slave up, and what its reader has not
    // read yet is lost: wait until its input queue stays empty.
    if (setting_.kind == LineSetting::Kind::Pty && connected_) {
        int slave = ::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        for (int empty = 0; slave >= 0 && empty < 2 && MonotonicNs() < until;) {
            int queued = 0;
            if (ioctl(slave, TIOCINQ, &queued) != 0) break;
            empty = queued == 0 ? empty + 1 : 0;
            ::poll(nullptr, 0, 10);
        }
        CloseFd(slave);
    }
}

// ---- attaching the lines ----

namespace {

class SerialLines : public pc::FrontEnd {
public:
    std::vector<std::unique_ptr<SerialLine>> lines;
    void shutdown() override {
        for (auto& line : lines) line->stop();
    }
    ~SerialLines() override { shutdown(); }
};

}  // namespace

bool AttachSerialLines(pc::Machine& machine, pc::Config& config) {
    auto lines = std::make_unique<SerialLines>();
    LineSetting settings[4];
    for (int i = 0; i < 4; i++) {
        std::string name = "ZARNIK_COM" + std::to_string(i + 1);
        const char* value = std::getenv(name.c_str());
        if (!value) continue;
        std::string error;
        if (!ParseLineSetting(value, settings[i], error)) {
            std::fprintf(stderr, "zarnik: %s=%s: %s\n", name.c_str(), value, error.c_str());
            std::exit(2);
        }
    }
    bool live = false;
    for (int i = 0; i < 4; i++) {
        config.comPresent[i] = settings[i].kind != LineSetting::Kind::Absent;
        if (settings[i].kind == LineSetting::Kind::None || settings[i].kind == LineSetting::Kind::Absent) continue;
        auto line = std::make_unique<SerialLine>(machine, i, settings[i]);
        std::string error;
        if (!line->open(error)) {
            std::fprintf(stderr, "zarnik: ZARNIK_COM%d: %s\n", i + 1, error.c_str());
            std::exit(2);
        }
        if (!line->ptyPath().empty()) {
            if (settings[i].path.empty()) {
                std::fprintf(stderr, "zarnik: COM%d is on %s\n", i + 1, line->ptyPath().c_str());
            } else {
                std::fprintf(stderr, "zarnik: COM%d is on %s (%s)\n", i + 1, line->ptyPath().c_str(),
                             settings[i].path.c_str());
            }
        }
        lines->lines.push_back(std::move(line));
        live = true;
    }
    if (!live) return false;
    machine.enableAsyncInterrupts();
    for (auto& line : lines->lines) line->start();
    machine.addFrontEnd(std::move(lines));
    return true;
}

}  // namespace host
