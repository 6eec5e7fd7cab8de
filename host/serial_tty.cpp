// tty:DEVICE: a real serial device. Its speed and format follow the UART,
// DTR, RTS and break are passed on, the modem inputs read back, and line
// errors come PARMRK-marked. A device that goes away is opened again when
// it is back under its path.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "machine.h"
#include "report.h"
#include "serial_transport.h"

namespace host {

namespace {

constexpr int kModemPollMs = 50;  // the device's modem lines

// Takes the table rate nearest to 115200 over the divisor; a divisor of 0 counts as 65536, which
// divides to 1 baud and ends at B50. Divisor 5 gives 23040: 19200 is 3840 away and 38400 is 15360
// away, so B19200 wins. The strict comparison keeps the slower of two equally near rates.
speed_t SpeedFor(uint16_t divisor) {
    struct Rate {
        unsigned baud;
        speed_t speed;
    };
    static const Rate rates[] = {{50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
                                 {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
                                 {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
                                 {57600, B57600}, {115200, B115200}};
    unsigned baud = 115200u / (divisor ? divisor : 65536u);
    const Rate* best = &rates[0];
    for (const Rate& rate : rates) {
        unsigned a = rate.baud > baud ? rate.baud - baud : baud - rate.baud;
        unsigned b = best->baud > baud ? best->baud - baud : baud - best->baud;
        if (a < b) best = &rate;
    }
    return best->speed;
}

class TtyTransport : public LineTransport {
public:
    TtyTransport(const LineSetting& setting, int uart) : path_(setting.path), name_("COM" + std::to_string(uart + 1)) {}

    bool open(std::string& error) override {
        if (!openDevice()) {
            error = "cannot open " + path_ + ": " + Errno();
            return false;
        }
        connected_ = true;
        return true;
    }

    // Tries a closed device again once its time has come, then limits the round's wait: to the
    // retry interval while closed, to kModemPollMs while open, since a change on a modem line does
    // not make a descriptor readable.
    void prepare(LineRound& round) override {
        if (!fd_ && round.now >= nextAttemptNs_) reopen(round.now);
        if (!fd_) round.atMost(Milliseconds(kRetryNs));
        if (fd_ && modemIoctls_) round.atMost(kModemPollMs);
    }

    void lost() override {
        fd_.reset();
        connected_ = false;
        nextAttemptNs_ = pc::Clock::hostNanoseconds() + kRetryNs;
        Say(name_ + ": " + path_ + " went away; it is opened again when it is back");
    }

    void apply(const LineControls& controls) override {
        if (!fd_) return;
        // Divisor 12 with lcr 0x03 packs to 0xC03. A 16-bit divisor and an 8-bit lcr fill 24 bits,
        // so UINT32_MAX equals no real format and the first call after an open sets the device.
        uint32_t format = static_cast<uint32_t>(controls.divisor) << 8 | controls.lcr;
        if (format != appliedFormat_) {
            appliedFormat_ = format;
            setFormat(controls.divisor, controls.lcr);
        }
        if (controls.breakOn != appliedBreak_) {
            appliedBreak_ = controls.breakOn;
            ioctl(fd_.get(), controls.breakOn ? TIOCSBRK : TIOCCBRK);
        }
        if (controls.outputs != appliedOutputs_ && modemIoctls_) {
            appliedOutputs_ = controls.outputs;
            // Outputs 0x01 put DTR in set and RTS in clear. Each call changes only the lines it
            // names; one that fails stops the modem calls until the device is opened again.
            int set = 0, clear = 0;
            (controls.outputs & 0x01 ? set : clear) |= TIOCM_DTR;
            (controls.outputs & 0x02 ? set : clear) |= TIOCM_RTS;
            if ((set && ioctl(fd_.get(), TIOCMBIS, &set) != 0) || (clear && ioctl(fd_.get(), TIOCMBIC, &clear) != 0))
                modemIoctls_ = false;
        }
    }

    // A closed device reads as all inputs off. Once a modem call has failed, the device is not
    // asked again: CTS, DSR and DCD read as on, RI as off.
    uint8_t modemInputs() override {
        if (!fd_) return 0;
        int bits = 0;
        if (!modemIoctls_ || ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
            // No modem lines (a pty, some adapters): the device counts as there.
            modemIoctls_ = false;
            return pc::kModemCts | pc::kModemDsr | pc::kModemDcd;
        }
        uint8_t inputs = 0;
        if (bits & TIOCM_CTS) inputs |= pc::kModemCts;
        if (bits & TIOCM_DSR) inputs |= pc::kModemDsr;
        if (bits & TIOCM_RNG) inputs |= pc::kModemRi;
        if (bits & TIOCM_CAR) inputs |= pc::kModemDcd;
        return inputs;
    }

    bool marksErrors() const override { return true; }

private:
    bool openDevice() {
        // O_NONBLOCK keeps the open from waiting for carrier; O_NOCTTY keeps the device from
        // becoming the controlling terminal.
        fd_.reset(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (!fd_) return false;
        struct termios tio;
        if (tcgetattr(fd_.get(), &tio) != 0) {
            fd_.reset();
            // Set after the reset, whose close may change errno.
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

    void reopen(uint64_t now) {
        // Set before the attempt, so that a failed one also waits kRetryNs before the next.
        nextAttemptNs_ = now + kRetryNs;
        if (!openDevice()) return;
        Say(name_ + ": " + path_ + " is back");
        connected_ = true;
    }

    // Changes the device's current mode in place. An lcr of 0x1B gives 8 data bits, one stop bit
    // and even parity; 0x20 with parity on fixes the parity bit, at mark when 0x10 is clear and at
    // space when it is set.
    void setFormat(uint16_t divisor, uint8_t lcr) {
        struct termios tio;
        if (tcgetattr(fd_.get(), &tio) != 0) return;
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
        // A bad byte arrives as FF 00 and the byte, a break as FF 00 00, and a real FF doubled,
        // which needs ISTRIP off. cfmakeraw clears PARMRK, so this has to come after it.
        tio.c_iflag |= INPCK | PARMRK;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        cfsetispeed(&tio, SpeedFor(divisor));
        cfsetospeed(&tio, SpeedFor(divisor));
        tcsetattr(fd_.get(), TCSANOW, &tio);
    }

    std::string path_;
    std::string name_;
    uint64_t nextAttemptNs_ = 0;
    bool modemIoctls_ = true;
    uint32_t appliedFormat_ = UINT32_MAX;
    bool appliedBreak_ = false;
    int appliedOutputs_ = -1;
};

}  // namespace

std::unique_ptr<LineTransport> MakeTtyTransport(const LineSetting& setting, int uart) {
    return std::make_unique<TtyTransport>(setting, uart);
}

}  // namespace host
