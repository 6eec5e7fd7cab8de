#include "serial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "report.h"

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

constexpr uint64_t kRetryNs = 500000000;      // a TCP server or a device that is not there
constexpr uint64_t kConnectNs = 5000000000;   // a TCP connect that gets no answer
constexpr int kHungUpPollMs = 100;            // a pty with no peer: look again
// Sent bytes go out in batches of at most this long: at the line's rate a
// thread wake and a write for every byte cost the host more than the byte.
constexpr uint64_t kTxBatchNs = 1000000;
constexpr int kModemPollMs = 50;              // a device's modem lines
constexpr int kBacklogPollMs = 2;             // the UART's queue was full
constexpr uint64_t kFlushNs = 500000000;      // at the end, for the last bytes out
constexpr size_t kReadSize = 4096;

int Milliseconds(uint64_t ns) { return static_cast<int>(ns / 1000000 + 1); }

std::string Errno() { return std::strerror(errno); }

// The name a pty gets from openpty: a link to one is a link of ours.
bool IsPtyName(const std::string& path) { return path.rfind("/dev/pts/", 0) == 0; }

// Makes `link` point at `target`. A name that exists is taken over only when
// it is a symlink to a pty, as an earlier run leaves behind when killed.
bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    if (errno != EEXIST) {
        error = "cannot make the link " + link + ": " + Errno();
        return false;
    }
    struct stat status {};
    char old[256] = {};
    ssize_t n = -1;
    if (::lstat(link.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
        n = ::readlink(link.c_str(), old, sizeof old - 1);
    if (n <= 0 || !IsPtyName(old)) {
        error = link + " exists and is not a link to a pty; it is left as it is";
        return false;
    }
    // A stale link of ours: the new one replaces it in one step.
    std::string fresh = link + ".zarnik-new";
    if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link.c_str()) != 0) {
        error = "cannot replace the link " + link + ": " + Errno();
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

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

size_t LineBacklog::limitFor(uint16_t divisor) {
    // Ten bits a character is near enough for every format.
    size_t perSecond = 115200u / (divisor ? divisor : 65536u) / 10;
    return std::max(perSecond, kReadSize);
}

void LineBacklog::take(const uint8_t* data, size_t length, bool marked, bool parityEnabled) {
    if (marked) {
        parmrk_.feed(data, length, parityEnabled, entries_);
    } else {
        entries_.insert(entries_.end(), data, data + length);
    }
}

bool LineBacklog::feed(pc::Uart& uart, pc::InputRecord* record, int index) {
    bool fed = false;
    while (!entries_.empty() && uart.lineInput(entries_.front() & 0xFF, entries_.front() >> 8)) {
        if (record) record->lineInput(index, static_cast<uint8_t>(entries_.front() & 0xFF));
        entries_.pop_front();
        fed = true;
    }
    return fed;
}

SerialLine::SerialLine(pc::Machine& machine, int uart, const LineSetting& setting)
    : machine_(machine), uart_(machine.uart(uart)), setting_(setting), index_(uart) {}

SerialLine::~SerialLine() { stop(); }

bool SerialLine::open(std::string& error) {
    wakeFd_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wakeFd_) {
        error = "eventfd: " + Errno();
        return false;
    }
    switch (setting_.kind) {
    case LineSetting::Kind::Pty: {
        int master = -1, slave = -1;
        char name[256] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            error = "openpty: " + Errno();
            return false;
        }
        fd_.reset(master);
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
        ptyPath_ = name;
        // A pty with no peer reports a hang-up at all times; a peer's open
        // of the slave is what wakes the line then.
        opensFd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (opensFd_ && inotify_add_watch(opensFd_.get(), name, IN_OPEN | IN_CLOSE) < 0) opensFd_.reset();
        if (!setting_.path.empty()) {
            if (!MakeLink(setting_.path, ptyPath_, error)) return false;
            linked_ = true;
        }
        break;
    }
    case LineSetting::Kind::Tty:
        if (!openTty()) {
            error = "cannot open " + setting_.path + ": " + Errno();
            return false;
        }
        connected_ = true;
        break;
    case LineSetting::Kind::TcpListen: {
        // Loopback only: a serial line is no service for the network.
        listenFd_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(setting_.port);
        if (listenFd_) setsockopt(listenFd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (!listenFd_ || bind(listenFd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd_.get(), 1) != 0) {
            error = "cannot listen on port " + std::to_string(setting_.port) + ": " + Errno();
            return false;
        }
        break;
    }
    case LineSetting::Kind::Tcp: {
        // Resolved once, here: the line's thread never waits on a resolver.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(setting_.path.c_str(), std::to_string(setting_.port).c_str(), &hints, &found) != 0 || !found) {
            error = "cannot resolve " + setting_.path;
            return false;
        }
        for (addrinfo* a = found; a; a = a->ai_next) {
            Address address{};
            std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            address.family = a->ai_family;
            addresses_.push_back(address);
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

bool SerialLine::openTty() {
    fd_.reset(::open(setting_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) return false;
    struct termios tio;
    if (tcgetattr(fd_.get(), &tio) != 0) {
        fd_.reset();
        errno = ENOTTY;
        return false;
    }
    // A device opened again takes the UART's settings afresh.
    appliedFormat_ = UINT32_MAX;
    appliedBreak_ = false;
    appliedOutputs_ = -1;
    modemIoctls_ = true;
    return true;
}

void SerialLine::start() { thread_ = std::thread([this] { run(); }); }

void SerialLine::stop() {
    if (attached_) uart_.finishTransmit();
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
    if (linked_) {
        char target[256] = {};
        ssize_t n = ::readlink(setting_.path.c_str(), target, sizeof target - 1);
        if (n > 0 && ptyPath_ == target) ::unlink(setting_.path.c_str());
        linked_ = false;
    }
    fd_.reset();
    listenFd_.reset();
}

// ---- the machine's side: no allocation, no lock ----

void SerialLine::wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_.get(), &one, sizeof one);
    (void)ignored;
}

void SerialLine::transmit(uint8_t value) {
    size_t head = txHead_.load(std::memory_order_relaxed);
    if (head - txTail_.load(std::memory_order_acquire) >= kTxSize) return;  // the peer stopped reading
    txRing_[head % kTxSize] = value;
    txHead_.store(head + 1, std::memory_order_release);
    uint64_t now = MonotonicNs();
    if (now - txWokeAt_ >= kTxBatchNs) {
        txWokeAt_ = now;
        wake();
    }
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
    nextAttemptNs_ = MonotonicNs() + kRetryNs;
    switch (setting_.kind) {
    case LineSetting::Kind::Tcp:
    case LineSetting::Kind::TcpListen:
        fd_.reset();
        connecting_ = false;
        break;
    case LineSetting::Kind::Tty:
        fd_.reset();
        Say("COM" + std::to_string(index_ + 1) + ": " + setting_.path +
            " went away; it is opened again when it is back");
        break;
    default: break;
    }
    if (connected_) setConnected(false);
}

void SerialLine::reopenTty() {
    nextAttemptNs_ = MonotonicNs() + kRetryNs;
    if (!openTty()) return;
    Say("COM" + std::to_string(index_ + 1) + ": " + setting_.path + " is back");
    applyControls();
    setConnected(true);
    pollModemLines();
}

// Starts a connect without waiting for it; run() polls for its end.
void SerialLine::connectTcp() {
    nextAttemptNs_ = MonotonicNs() + kRetryNs;
    if (addresses_.empty()) return;
    const Address& address = addresses_[nextAddress_++ % addresses_.size()];
    Fd fd(socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return;
    int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length);
    if (result != 0 && errno != EINPROGRESS) return;
    fd_ = std::move(fd);
    connecting_ = true;
    connectDeadlineNs_ = MonotonicNs() + kConnectNs;
    if (result == 0) finishConnect();
}

void SerialLine::finishConnect() {
    int failure = 0;
    socklen_t length = sizeof failure;
    connecting_ = false;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
        fd_.reset();
        return;
    }
    int one = 1;
    setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setConnected(true);
}
void SerialLine::applyControls() {
    if (setting_.kind != LineSetting::Kind::Tty || !fd_) return;
    uint32_t format = format_;
    if (format != appliedFormat_) {
        appliedFormat_ = format;
        uint16_t divisor = static_cast<uint16_t>(format >> 8);
        uint8_t lcr = format & 0xFF;
        struct termios tio;
        if (tcgetattr(fd_.get(), &tio) == 0) {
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
            tcsetattr(fd_.get(), TCSANOW, &tio);
        }
    }
    bool breakOn = break_;
    if (breakOn != appliedBreak_) {
        appliedBreak_ = breakOn;
        ioctl(fd_.get(), breakOn ? TIOCSBRK : TIOCCBRK);
    }
    int outputs = outputs_;
    if (outputs != appliedOutputs_ && modemIoctls_) {
        appliedOutputs_ = outputs;
        int set = 0, clear = 0;
        (outputs & 0x01 ? set : clear) |= TIOCM_DTR;
        (outputs & 0x02 ? set : clear) |= TIOCM_RTS;
        if ((set && ioctl(fd_.get(), TIOCMBIS, &set) != 0) || (clear && ioctl(fd_.get(), TIOCMBIC, &clear) != 0))
            modemIoctls_ = false;
    }
}

void SerialLine::pollModemLines() {
    if (setting_.kind != LineSetting::Kind::Tty || !fd_) return;
    int bits = 0;
    if (!modemIoctls_ || ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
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
    uint8_t buffer[kReadSize];
    size_t limit = LineBacklog::limitFor(static_cast<uint16_t>(format_ >> 8));
    // Only as much as the backlog has room for: the rest stays with the
    // host side, whose buffers then hold the sender back.
    for (size_t room; (room = backlog_.room(limit)) > 0;) {
        ssize_t n = ::read(fd_.get(), buffer, std::min(room, sizeof buffer));
        if (n > 0) {
            backlog_.take(buffer, static_cast<size_t>(n), setting_.kind == LineSetting::Kind::Tty,
                          (format_ & 0x08) != 0);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of file, or EIO from a pty master whose peer closed the slave
        // (after what the peer wrote has been read) or from a device gone.
        disconnect();
        return;
    }
}

void SerialLine::writeOutput() {
    size_t tail = txTail_.load(std::memory_order_relaxed);
    size_t head = txHead_.load(std::memory_order_acquire);
    if (connected_ && fd_) {
        for (; tail != head; tail++) outPending_.push_back(txRing_[tail % kTxSize]);
    } else {
        tail = head;  // nobody on the line: the bytes go nowhere
    }
    if (tail != txTail_.load(std::memory_order_relaxed)) outputAt_ = MonotonicNs();
    txTail_.store(tail, std::memory_order_release);
    if (!connected_ || !fd_ || outPending_.empty()) return;
    ssize_t n = ::write(fd_.get(), outPending_.data(), outPending_.size());
    if (n > 0) {
        outPending_.erase(outPending_.begin(), outPending_.begin() + n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        disconnect();
    }
}

void SerialLine::feedUart() {
    if (backlog_.feed(uart_, machine_.inputRecord(), index_)) machine_.wakeFromHost();
    backlogSize_ = backlog_.size();
}

void SerialLine::run() {
    using Kind = LineSetting::Kind;
    const Kind kind = setting_.kind;
    if (kind == Kind::Tty) pollModemLines();
    while (!stopping_) {
        applyControls();
        uint64_t now = MonotonicNs();
        size_t room = backlog_.room(LineBacklog::limitFor(static_cast<uint16_t>(format_ >> 8)));
        // A pty with no peer reports a hang-up at all times, so it is not
        // polled: a peer's open wakes the line (and, should the watch be
        // missing, it is looked at now and then). What a peer wrote before
        // it closed is still there to read.
        if (kind == Kind::Pty && !connected_) {
            pollfd probe{fd_.get(), POLLIN, 0};
            if (::poll(&probe, 1, 0) >= 0) {
                if (!(probe.revents & POLLHUP)) {
                    setConnected(true);
                } else if ((probe.revents & POLLIN) && room > 0) {
                    readInput();
                }
            }
        }
        if (kind == Kind::Tcp && !fd_ && now >= nextAttemptNs_) connectTcp();
        if (kind == Kind::Tcp && connecting_ && now >= connectDeadlineNs_) {
            fd_.reset();
            connecting_ = false;
        }
        if (kind == Kind::Tty && !fd_ && now >= nextAttemptNs_) reopenTty();

        pollfd fds[4];
        int count = 0;
        fds[count++] = {wakeFd_.get(), POLLIN, 0};
        int dataIndex = -1, listenIndex = -1, opensIndex = -1;
        if (opensFd_) {
            opensIndex = count;
            fds[count++] = {opensFd_.get(), POLLIN, 0};
        }
        short events = 0;
        if (connecting_) {
            events = POLLOUT;
        } else if (fd_ && connected_) {
            events = static_cast<short>((room > 0 ? POLLIN : 0) | (outPending_.empty() ? 0 : POLLOUT));
        }
        if (events) {
            dataIndex = count;
            fds[count++] = {fd_.get(), events, 0};
        }
        if (listenFd_ && !fd_) {
            listenIndex = count;
            fds[count++] = {listenFd_.get(), POLLIN, 0};
        }
        int timeout = -1;
        auto atMost = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
        if (!backlog_.empty()) atMost(kBacklogPollMs);
        if (now - outputAt_ < 2 * kTxBatchNs) atMost(Milliseconds(kTxBatchNs));
        if (kind == Kind::Pty && !connected_) atMost(opensFd_ ? kHungUpPollMs * 10 : kHungUpPollMs);
        if (kind == Kind::Tcp && !fd_) atMost(Milliseconds(nextAttemptNs_ > now ? nextAttemptNs_ - now : 0));
        if (connecting_) atMost(Milliseconds(connectDeadlineNs_ > now ? connectDeadlineNs_ - now : 0));
        if (kind == Kind::Tty && !fd_) atMost(Milliseconds(kRetryNs));
        if (kind == Kind::Tty && modemIoctls_) atMost(kModemPollMs);

        int ready = ::poll(fds, count, timeout);
        if (stopping_) break;
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            uint64_t value;
            ssize_t ignored = ::read(wakeFd_.get(), &value, sizeof value);
            (void)ignored;
        }
        if (opensIndex >= 0 && (fds[opensIndex].revents & POLLIN)) {
            char events[4096];
            while (::read(opensFd_.get(), events, sizeof events) > 0) {
            }
        }
        if (listenIndex >= 0 && (fds[listenIndex].revents & POLLIN)) {
            Fd fd(accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd) {
                int one = 1;
                setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                fd_ = std::move(fd);
                setConnected(true);
            }
        }
        if (dataIndex >= 0) {
            short revents = fds[dataIndex].revents;
            if (connecting_) {
                if (revents) finishConnect();
            } else if (revents & (POLLIN | POLLHUP | POLLERR)) {
                readInput();
            }
        }
        writeOutput();
        feedUart();
        pollModemLines();
    }
    // What the UART sent before the end still goes out, as far as the peer
    // takes it within a short while.
    auto until = MonotonicNs() + kFlushNs;
    for (writeOutput(); connected_ && fd_ && !outPending_.empty() && MonotonicNs() < until; writeOutput()) {
        pollfd p{fd_.get(), POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    // Closing a pty master hangs the slave up, and what its reader has not
    // read yet is lost: wait until its input queue stays empty.
    if (kind == Kind::Pty && connected_) {
        Fd slave(::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        for (int empty = 0; slave && empty < 2 && MonotonicNs() < until;) {
            int queued = 0;
            if (ioctl(slave.get(), TIOCINQ, &queued) != 0) break;
            empty = queued == 0 ? empty + 1 : 0;
            ::poll(nullptr, 0, 10);
        }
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

std::string SameFile(const std::string& path) {
    std::error_code code;
    return std::filesystem::absolute(path, code).lexically_normal().string();
}

}  // namespace

bool AttachSerialLines(pc::Machine& machine, pc::Config& config, const std::function<const char*(const char*)>& getenv, bool& live,
                       std::string& error) {
    live = false;
    LineSetting settings[4];
    for (int i = 0; i < 4; i++) {
        std::string name = "ZARNIK_COM" + std::to_string(i + 1);
        const char* value = getenv(name.c_str());
        if (!value) continue;
        if (!ParseLineSetting(value, settings[i], error)) {
            error = name + "=" + value + ": " + error;
            return false;
        }
        for (int j = 0; j < i; j++) {
            if (settings[i].kind == LineSetting::Kind::Pty && settings[j].kind == LineSetting::Kind::Pty &&
                !settings[i].path.empty() && SameFile(settings[i].path) == SameFile(settings[j].path)) {
                error = name + "=" + value + ": ZARNIK_COM" + std::to_string(j + 1) + " has that link already";
                return false;
            }
        }
    }
    // Lines opened before one that fails close again as `lines` goes.
    auto lines = std::make_unique<SerialLines>();
    for (int i = 0; i < 4; i++) {
        config.comPresent[i] = settings[i].kind != LineSetting::Kind::Absent;
        if (settings[i].kind == LineSetting::Kind::None || settings[i].kind == LineSetting::Kind::Absent) continue;
        auto line = std::make_unique<SerialLine>(machine, i, settings[i]);
        if (!line->open(error)) {
            error = "ZARNIK_COM" + std::to_string(i + 1) + ": " + error;
            return false;
        }
        if (!line->ptyPath().empty()) {
            std::string where = "COM" + std::to_string(i + 1) + " is on " + line->ptyPath();
            Say(settings[i].path.empty() ? where : where + " (" + settings[i].path + ")");
        }
        lines->lines.push_back(std::move(line));
    }
    if (lines->lines.empty()) return true;
    live = true;
    machine.enableAsyncInterrupts();
    for (auto& line : lines->lines) line->start();
    machine.addFrontEnd(std::move(lines));
    return true;
}

}  // namespace host
