#include "serial.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "report.h"
#include "serial_transport.h"

namespace host {

std::string Errno() { return std::strerror(errno); }

namespace {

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

// Sent bytes go out in batches of at most this long: at the line's rate a
// thread wake and a write for every byte cost the host more than the byte.
constexpr uint64_t kTxBatchNs = 1000000;
constexpr int kBacklogPollMs = 2;         // the UART's queue was full
constexpr uint64_t kFlushNs = 500000000;  // at the end, for the last bytes out
constexpr size_t kReadSize = 4096;

uint64_t Now() { return pc::Clock::hostNanoseconds(); }

std::unique_ptr<LineTransport> MakeTransport(const LineSetting& setting, int uart) {
    switch (setting.kind) {
    case LineSetting::Kind::Pty: return MakePtyTransport(setting);
    case LineSetting::Kind::Tty: return MakeTtyTransport(setting, uart);
    case LineSetting::Kind::Tcp: return MakeTcpTransport(setting);
    case LineSetting::Kind::TcpListen: return MakeListenTransport(setting);
    default: return nullptr;
    }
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
    : machine_(machine), uart_(machine.uart(uart)), index_(uart), transport_(MakeTransport(setting, uart)) {}

SerialLine::~SerialLine() { stop(); }

const std::string& SerialLine::ptyPath() const { return transport_->ptyPath(); }

bool SerialLine::open(std::string& error) {
    wakeFd_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wakeFd_) {
        error = "eventfd: " + Errno();
        return false;
    }
    if (!transport_) {
        error = "no line to open";
        return false;
    }
    if (!transport_->open(error)) return false;
    uart_.setModemInputs(0);
    uart_.attach(this);
    attached_ = true;
    return true;
}

void SerialLine::start() {
    thread_ = std::thread([this] { run(); });
}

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
    if (transport_) transport_->close();
}

// ---- the machine's side: no allocation, no lock ----

void SerialLine::wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_.get(), &one, sizeof one);
    (void)ignored;
}

size_t SerialLine::transmitLimit() const {
    size_t limit = LineBacklog::limitFor(static_cast<uint16_t>(format_ >> 8));
    return std::min(limit, txRing_.capacity());
}

// A peer that does not read holds the UART back once the host side's
// buffers and a second of the UART's pace are full. Nobody on the line
// holds nothing back: the bytes go nowhere then.
bool SerialLine::ready() {
    if (!peer_ || txRing_.size() < transmitLimit()) return true;
    // Looked at again after the mark (both in one order with the line
    // thread's): the line thread either sees the mark or has made room
    // that this look sees.
    wantsRoom_ = true;
    return txRing_.size() < transmitLimit();
}

void SerialLine::transmit(uint8_t value) {
    if (!peer_ || !txRing_.push(value)) return;
    uint64_t now = Now();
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

void SerialLine::lost() {
    transport_->lost();
    peer_ = false;
}

void SerialLine::updateModemInputs() {
    uint8_t inputs = transport_->modemInputs();
    peer_ = transport_->connected();
    if (inputs == modemInputs_) return;
    modemInputs_ = inputs;
    uart_.setModemInputs(inputs);
    machine_.wakeFromHost();
}

void SerialLine::readInput() {
    uint8_t buffer[kReadSize];
    size_t limit = LineBacklog::limitFor(static_cast<uint16_t>(format_ >> 8));
    // Only as much as the backlog has room for: the rest stays with the
    // host side, whose buffers then hold the sender back.
    for (size_t room; (room = backlog_.room(limit)) > 0;) {
        ssize_t n = ::read(transport_->fd(), buffer, std::min(room, sizeof buffer));
        if (n > 0) {
            backlog_.take(buffer, static_cast<size_t>(n), transport_->marksErrors(), (format_ & 0x08) != 0);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // End of file, or EIO from a pty master whose peer closed the slave
        // (after what the peer wrote has been read) or from a device gone.
        lost();
        return;
    }
}

void SerialLine::writeOutput() {
    // Nobody on the line: the bytes go nowhere.
    if (!transport_->connected()) txRing_.clear();
    while (!txRing_.empty()) {
        std::span<const uint8_t> bytes = txRing_.contiguous();
        ssize_t n = ::write(transport_->fd(), bytes.data(), bytes.size());
        if (n > 0) {
            txRing_.pop(static_cast<size_t>(n));
            outputAt_ = Now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            lost();
            txRing_.clear();
        }
        break;
    }
    offerRoom();
}

// The UART waits for room in the ring: wake the machine once it is there.
void SerialLine::offerRoom() {
    if (wantsRoom_ && txRing_.size() < transmitLimit() && wantsRoom_.exchange(false)) machine_.wakeFromHost();
}

void SerialLine::feedUart() {
    if (backlog_.feed(uart_, machine_.inputRecord(), index_)) machine_.wakeFromHost();
    backlogSize_ = backlog_.size();
}

void SerialLine::run() {
    while (!stopping_) {
        LineRound round(Now());
        transport_->prepare(round);
        uint32_t format = format_;
        transport_->apply({static_cast<uint16_t>(format >> 8), static_cast<uint8_t>(format), break_, outputs_});
        size_t room = backlog_.room(LineBacklog::limitFor(static_cast<uint16_t>(format >> 8)));
        if (round.readLeft && room > 0) readInput();
        int wakeIndex = round.add(wakeFd_.get(), POLLIN);
        int dataIndex = -1;
        if (transport_->connected()) {
            short events = static_cast<short>((room > 0 ? POLLIN : 0) | (txRing_.empty() ? 0 : POLLOUT));
            if (events) dataIndex = round.add(transport_->fd(), events);
        }
        if (!backlog_.empty()) round.atMost(kBacklogPollMs);
        if (round.now - outputAt_ < 2 * kTxBatchNs) round.atMost(Milliseconds(kTxBatchNs));
        // A peer found or lost, here or in the last turn, before any wait.
        updateModemInputs();

        bool waited = round.wait();
        if (stopping_ || !waited) break;
        if (round.revents(wakeIndex) & POLLIN) {
            uint64_t value;
            ssize_t ignored = ::read(wakeFd_.get(), &value, sizeof value);
            (void)ignored;
        }
        transport_->handle(round);
        if (round.revents(dataIndex) & (POLLIN | POLLHUP | POLLERR)) readInput();
        writeOutput();
        feedUart();
    }
    // What the UART sent before the end still goes out, as far as the peer
    // takes it within a short while.
    uint64_t until = Now() + kFlushNs;
    for (writeOutput(); transport_->connected() && !txRing_.empty() && Now() < until; writeOutput()) {
        pollfd p{transport_->fd(), POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    transport_->finish(until);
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

bool AttachSerialLines(pc::Machine& machine, pc::Config& config, const std::function<const char*(const char*)>& getenv,
                       bool& live, std::string& error) {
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
