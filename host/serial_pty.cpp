// pty[:LINK]: a pseudo-terminal whose slave a peer opens, with a symlink
// to it at LINK.
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "machine.h"
#include "serial_transport.h"

namespace host {

namespace {

constexpr int kHungUpPollMs = 100;  // a pty with no peer: look again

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

class PtyTransport : public LineTransport {
public:
    explicit PtyTransport(const LineSetting& setting) : link_(setting.path) {}

    bool open(std::string& error) override {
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
        opens_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (opens_ && inotify_add_watch(opens_.get(), name, IN_OPEN | IN_CLOSE) < 0) opens_.reset();
        if (!link_.empty()) {
            if (!MakeLink(link_, ptyPath_, error)) return false;
            linked_ = true;
        }
        return true;
    }

    void close() override {
        if (linked_) {
            char target[256] = {};
            ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
            if (n > 0 && ptyPath_ == target) ::unlink(link_.c_str());
            linked_ = false;
        }
        fd_.reset();
    }

    // A pty with no peer reports a hang-up at all times, so it is not polled:
    // a peer's open wakes the line (and, should the watch be missing, it is
    // looked at now and then). What a peer wrote before it closed is still
    // there to read.
    void prepare(LineRound& round) override {
        if (!connected_) {
            pollfd probe{fd_.get(), POLLIN, 0};
            if (::poll(&probe, 1, 0) >= 0) {
                if (!(probe.revents & POLLHUP)) {
                    connected_ = true;
                } else if (probe.revents & POLLIN) {
                    round.readLeft = true;
                }
            }
        }
        opensIndex_ = opens_ ? round.add(opens_.get(), POLLIN) : -1;
        if (!connected_) round.atMost(opens_ ? kHungUpPollMs * 10 : kHungUpPollMs);
    }

    void handle(const LineRound& round) override {
        if (!(round.revents(opensIndex_) & POLLIN)) return;
        char events[4096];
        while (::read(opens_.get(), events, sizeof events) > 0) {
        }
    }

    // Closing a pty master hangs the slave up, and what its reader has not
    // read yet is lost: wait until its input queue stays empty.
    void finish(uint64_t deadline) override {
        if (!connected_) return;
        Fd slave(::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        for (int empty = 0; slave && empty < 2 && pc::Clock::hostNanoseconds() < deadline;) {
            int queued = 0;
            if (ioctl(slave.get(), TIOCINQ, &queued) != 0) break;
            empty = queued == 0 ? empty + 1 : 0;
            ::poll(nullptr, 0, 10);
        }
    }

private:
    std::string link_;
    bool linked_ = false;
    Fd opens_;  // inotify on the slave: a peer opened or closed it
    int opensIndex_ = -1;
};

}  // namespace

std::unique_ptr<LineTransport> MakePtyTransport(const LineSetting& setting) {
    return std::make_unique<PtyTransport>(setting);
}

}  // namespace host
