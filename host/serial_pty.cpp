// pty[:LINK]: a pseudo-terminal whose slave a peer opens, with a symlink
// to it at LINK.
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "machine.h"
#include "serial_transport.h"

namespace host {

namespace {

constexpr int kHungUpPollMs = 100;  // a pty with no peer: look again

// Whether a link's target names a pty, as openpty names them (/dev/pts/N),
// once resolved: a target that only starts so (/dev/pts/../../home/...)
// is no pty.
bool IsPtyTarget(const std::string& link, const std::string& target) {
    namespace fs = std::filesystem;
    fs::path path = target;
    if (path.is_relative()) path = fs::path(link).parent_path() / path;
    std::error_code code;
    fs::path resolved = fs::weakly_canonical(path, code);
    std::string name = resolved.filename().string();
    return !code && resolved.parent_path() == "/dev/pts" && !name.empty() &&
           name.find_first_not_of("0123456789") == std::string::npos;
}

// What a link is to: empty when it is no symlink.
std::string LinkTarget(const std::string& link) {
    struct stat status {};
    char target[4096] = {};
    if (::lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return {};
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, n) : std::string();
}

// The abstract socket that stands for LINK while a program uses it: named
// after the link's folder, resolved, and its name (FNV-1a, so that every
// build of the library names it alike). The kernel lets it go when the
// program ends, however it ends.
sockaddr_un LockAddress(const std::string& link, socklen_t& length) {
    namespace fs = std::filesystem;
    std::error_code code;
    fs::path absolute = fs::absolute(link, code);
    std::string name = (fs::weakly_canonical(absolute.parent_path(), code) / absolute.filename()).string();
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char text[64];
    int size = std::snprintf(text, sizeof text, "zarnik-pty-link-%016llx", static_cast<unsigned long long>(hash));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, text, size);  // sun_path[0] 0: abstract
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// Takes LINK for this program; a link another running program holds is
// refused, and the message names that program.
bool LockLink(const std::string& link, Fd& lock, std::string& error) {
    socklen_t length = 0;
    sockaddr_un address = LockAddress(link, length);
    lock.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (lock && bind(lock.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(lock.get(), 1) == 0)
        return true;
    bool taken = errno == EADDRINUSE;
    error = taken ? link + " is in use by another program" : "cannot lock the link " + link + ": " + Errno();
    lock.reset();
    if (!taken) return false;
    // The holder listens on the socket: its credentials say which it is.
    Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ucred holder{};
    socklen_t size = sizeof holder;
    if (probe && connect(probe.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &holder, &size) == 0 && holder.pid > 0)
        error += " (process " + std::to_string(holder.pid) + ")";
    error += "; it is left as it is";
    return false;
}

// Makes `link` point at `target`, with the link locked. A name that exists
// is taken over only when it is a symlink to a pty, as an earlier run
// leaves behind when killed; so is the temporary name of a replacement
// that such a run left half done.
bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
    if (::symlink(target.c_str(), link.c_str()) == 0) return true;
    if (errno != EEXIST) {
        error = "cannot make the link " + link + ": " + Errno();
        return false;
    }
    if (!IsPtyTarget(link, LinkTarget(link))) {
        error = link + " exists and is not a link to a pty; it is left as it is";
        return false;
    }
    // A stale link of ours: the new one replaces it in one step.
    std::string fresh = link + ".zarnik-new";
    if (IsPtyTarget(fresh, LinkTarget(fresh))) ::unlink(fresh.c_str());
    if (::symlink(target.c_str(), fresh.c_str()) != 0) {
        error = "cannot make the link " + fresh + ": " + Errno();
        return false;
    }
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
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
            if (!LockLink(link_, lock_, error) || !MakeLink(link_, ptyPath_, error)) return false;
            linked_ = true;
        }
        return true;
    }

    // The link goes while it is still locked: no other program has made it
    // point elsewhere meanwhile.
    void close() override {
        if (linked_ && LinkTarget(link_) == ptyPath_) ::unlink(link_.c_str());
        linked_ = false;
        lock_.reset();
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
    Fd lock_;  // the link's lock (LockLink)
    bool linked_ = false;
    Fd opens_;  // inotify on the slave: a peer opened or closed it
    int opensIndex_ = -1;
};

}  // namespace

std::unique_ptr<LineTransport> MakePtyTransport(const LineSetting& setting) {
    return std::make_unique<PtyTransport>(setting);
}

}  // namespace host
