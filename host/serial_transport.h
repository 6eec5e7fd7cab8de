// What a serial line's bytes travel over on the host: a pty, a tty device,
// a TCP connection out, or one taken in on a listening socket. The line's
// pump (SerialLine) reads and writes the transport's descriptor while a
// peer is there; the transport finds and loses peers on its own, in the
// pump's thread, between the pump's polls.
#pragma once

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "fd.h"
#include "serial.h"

namespace host {

// One turn of the pump: the descriptors it waits on, and for how long.
class LineRound {
public:
    explicit LineRound(uint64_t now) : now(now) {}

    const uint64_t now;  // host monotonic time, ns
    // Bytes are there to read although no peer is on the line (a pty whose
    // peer wrote and closed): the pump reads them if it has room.
    bool readLeft = false;

    // Waits on `fd` for `events`; returns the entry's index.
    int add(int fd, short events) {
        fds_[count_] = {fd, events, 0};
        return count_++;
    }
    short revents(int index) const { return index < 0 ? 0 : fds_[index].revents; }
    // Looks again within `ms`, or by host time `deadline`.
    void atMost(int ms) { timeout_ = timeout_ < 0 ? ms : std::min(timeout_, ms); }
    void atMostUntil(uint64_t deadline) {
        atMost(static_cast<int>((deadline > now ? deadline - now : 0) / 1000000 + 1));
    }
    // False on a failed poll.
    bool wait() { return ::poll(fds_, count_, timeout_) >= 0 || errno == EINTR; }

private:
    pollfd fds_[4] = {};
    int count_ = 0;
    int timeout_ = -1;
};

// The UART's side of the line's controls, as the machine last set them.
struct LineControls {
    uint16_t divisor;
    uint8_t lcr;
    bool breakOn;
    uint8_t outputs;  // DTR (bit 0) and RTS (bit 1)
};

class LineTransport {
public:
    virtual ~LineTransport() = default;

    // Makes the endpoint: the pty (and its link), the device, the listening
    // socket, the TCP server's addresses.
    virtual bool open(std::string& error) = 0;
    // The end: the descriptors close and the pty's link goes.
    virtual void close() { fd_.reset(); }

    // A peer is on the line: the pump reads and writes fd().
    bool connected() const { return connected_; }
    int fd() const { return fd_.get(); }
    // The pty's own path; empty for the other transports.
    const std::string& ptyPath() const { return ptyPath_; }

    // Before the poll: what the transport does by itself (connect, open a
    // device again, look for a peer), with its own descriptors and times.
    virtual void prepare(LineRound& round) = 0;
    // After the poll: the events on its own descriptors.
    virtual void handle(const LineRound& round) { (void)round; }
    // Reading or writing fd() found the peer gone.
    virtual void lost() { connected_ = false; }
    // The UART's format, break and modem outputs, at every turn.
    virtual void apply(const LineControls& controls) { (void)controls; }
    // What the UART's modem inputs show (kModemCts ... kModemDcd).
    virtual uint8_t modemInputs() { return connected_ ? pc::kModemCts | pc::kModemDsr | pc::kModemDcd : 0; }
    // Received bytes come PARMRK-marked (ParmrkDecoder).
    virtual bool marksErrors() const { return false; }
    // The end, once the last bytes are written: waits, until host time
    // `deadline`, for what the peer has still to take.
    virtual void finish(uint64_t deadline) { (void)deadline; }

protected:
    Fd fd_;
    bool connected_ = false;
    std::string ptyPath_;
};

// The transport for a pty, tty, tcp or tcp-listen setting; `uart` (0-3)
// names the port in messages.
std::unique_ptr<LineTransport> MakePtyTransport(const LineSetting& setting);
std::unique_ptr<LineTransport> MakeTtyTransport(const LineSetting& setting, int uart);
std::unique_ptr<LineTransport> MakeTcpTransport(const LineSetting& setting);
std::unique_ptr<LineTransport> MakeListenTransport(const LineSetting& setting);

// ---- shared by the transports ----

constexpr uint64_t kRetryNs = 500000000;  // a TCP server or a device that is not there
inline int Milliseconds(uint64_t ns) { return static_cast<int>(ns / 1000000 + 1); }
std::string Errno();

}  // namespace host
