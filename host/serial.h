// Serial line backends: what ZARNIK_COM1..4 put on the UARTs' lines.
//
//   none            a UART with nothing on its line (the default)
//   absent          no UART there, and the BIOS does not list the port
//   pty[:LINK]      a pseudo-terminal; its path is printed on standard error
//                   (LINK, when given, becomes a symlink to it)
//   tty:DEVICE      a real serial device: speed and format follow the UART
//   tcp:HOST:PORT   raw bytes to a TCP server
//   tcp-listen:PORT raw bytes from one TCP client at a time
//
// Each live line has a thread that reads the host side and queues the bytes
// for the UART, which takes them at its own line rate; nothing is dropped
// between the two. The queue holds about a second of the UART's pace: past
// that the thread stops reading, and the host side's own buffers hold the
// sender back. The other way, what the UART sends waits in a ring of as
// much; a peer that does not read fills it, and the UART's transmitter is
// then held until the peer reads again. What a peer wrote reaches the UART
// even when the peer has gone already. A peer that goes away leaves the line quiet with DCD and
// DSR low, until a peer comes back; a tty device that goes away is opened
// again when it is back under its path.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fd.h"
#include "machine.h"
#include "ring.h"

namespace host {

struct LineSetting {
    enum class Kind { None, Absent, Pty, Tty, Tcp, TcpListen };
    Kind kind = Kind::None;
    std::string path;  // pty: the link; tty: the device; tcp: the host
    uint16_t port = 0;
};

// Parses one ZARNIK_COMn value; on failure `error` says why.
bool ParseLineSetting(const std::string& text, LineSetting& setting, std::string& error);

// Undoes the PARMRK marking of a termios input stream: 0xFF 0xFF is a 0xFF
// byte, 0xFF 0x00 0x00 a break, 0xFF 0x00 c a byte c received with a
// framing or parity error. Keeps its state between reads.
class ParmrkDecoder {
public:
    // Appends (errors << 8 | byte) entries, errors in LSR bit positions.
    void feed(const uint8_t* data, size_t length, bool parityEnabled, std::deque<uint16_t>& out);

private:
    int state_ = 0;
};

// The bytes from the line waiting for the UART, as (errors << 8 | byte),
// at most `limit` of them.
class LineBacklog {
public:
    // About a second of the UART's pace at `divisor`, and never less than
    // one read.
    static size_t limitFor(uint16_t divisor);
    size_t room(size_t limit) const { return entries_.size() < limit ? limit - entries_.size() : 0; }
    // Raw bytes from the host side; a tty's come PARMRK-marked.
    void take(const uint8_t* data, size_t length, bool marked, bool parityEnabled);
    // Hands the UART what it has room for, in order; true when any went.
    // Each byte the UART takes is also handed to `record` (when there is
    // one) as line `index`'s input.
    bool feed(pc::Uart& uart, pc::InputRecord* record = nullptr, int index = 0);
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }

private:
    std::deque<uint16_t> entries_;
    ParmrkDecoder parmrk_;
};

class LineTransport;

// The pump between a UART and its transport: a thread that moves what the
// UART sent out to the host side, and what the host side brought in to
// the UART at its pace, and keeps the UART's modem inputs and the
// transport's controls in step.
class SerialLine : public pc::SerialWire {
public:
    SerialLine(pc::Machine& machine, int uart, const LineSetting& setting);
    ~SerialLine() override;

    // Creates the pty (and its link), opens the device or the listening
    // socket, resolves the TCP server. A LINK that exists is taken over only
    // when it is a symlink to a pty (one left by an earlier run).
    bool open(std::string& error);
    void start();
    // Stops the thread and detaches from the UART; the pty link goes away.
    void stop();

    const std::string& ptyPath() const;
    // Entries read from the host side and not yet taken by the UART.
    size_t backlog() const { return backlogSize_; }

    bool ready() override;
    void transmit(uint8_t value) override;
    void setFormat(uint16_t divisor, uint8_t lcr) override;
    void setBreak(bool on) override;
    void setModemOutputs(uint8_t mcr) override;

private:
    void run();
    void wake();
    void lost();
    void readInput();
    void writeOutput();
    size_t transmitLimit() const;
    void offerRoom();
    void feedUart();
    void updateModemInputs();

    pc::Machine& machine_;
    pc::Uart& uart_;
    int index_;  // 0 for COM1
    std::unique_ptr<LineTransport> transport_;
    bool attached_ = false;

    Fd wakeFd_;  // eventfd: the machine has something for the line
    std::atomic<size_t> backlogSize_{0};

    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // The machine's side, written from its thread (maybe in a signal
    // handler): a lock-free ring, and atomics. The ring holds what the UART
    // sent until the host side takes it, at most about a second of the
    // UART's pace (transmitLimit): past that the UART's transmitter waits.
    pc::SpscRing<uint8_t, 16384> txRing_;
    std::atomic<bool> wantsRoom_{false};  // the UART waits for the ring
    std::atomic<bool> peer_{false};       // the transport's connected(), for the machine
    // Sent bytes wake the line thread at most once a kTxBatchNs (on the
    // machine's thread); the thread looks again that often while they flow.
    uint64_t txWokeAt_ = 0;
    uint64_t outputAt_ = 0;  // on the line thread: when it last wrote
    std::atomic<uint32_t> format_{12u << 8 | 0x03};
    std::atomic<bool> break_{false};
    std::atomic<uint8_t> outputs_{0};

    // The line thread's own.
    int modemInputs_ = -1;  // as last given to the UART
    LineBacklog backlog_;
};

// Reads ZARNIK_COM1..4 through `getenv`: marks absent ports in `config` and
// attaches the live lines to the machine, as a front-end that stops them
// at shutdown. `live` tells whether a live line is attached (the machine's
// clock must then be live). On a bad value, or a line that cannot be
// opened, returns false with a message that names the variable; no line
// is left open then, and no link made.
bool AttachSerialLines(pc::Machine& machine, pc::Config& config, const std::function<const char*(const char*)>& getenv,
                       bool& live, std::string& error);

}  // namespace host
