// tcp:HOST:PORT, raw bytes to a TCP server, reconnecting while it is away;
// tcp-listen:PORT, raw bytes from one client at a time on the loopback
// interface.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "machine.h"
#include "serial_transport.h"

namespace host {

namespace {

// Two transports give the serial line's pump a connected TCP socket, one by dialling out and one
// by accepting. Both put the socket in fd_ and set connected_ once it carries data, and the pump
// calls lost() when the peer is gone. Each turn, prepare() adds the descriptor the transport
// itself waits on to the round, and handle() acts on what the poll reported, so no step blocks the
// line's thread. The dialling side also keeps host times for its next attempt and for giving up on
// a pending one.
constexpr uint64_t kConnectNs = 5000000000;  // a TCP connect that gets no answer

// Turns off Nagle's algorithm, so a few typed bytes leave at once and do not wait for earlier ones
// to be acknowledged. A failure is ignored: it costs delay, not data.
void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// An empty fd_ means idle until nextAttemptNs_. While connecting_ is set, fd_ holds a socket but
// connected_ stays false, so connected() does not yet offer it for reading and writing.
class TcpTransport : public LineTransport {
public:
    explicit TcpTransport(const LineSetting& setting) : host_(setting.path), port_(setting.port) {}

    // Resolved once, here: the line's thread never waits on a resolver.
    bool open(std::string& error) override {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found) {
            error = "cannot resolve " + host_;
            return false;
        }
        // Each result is copied, since freeaddrinfo releases the list; sockaddr_storage is large
        // enough for any address family.
        for (addrinfo* a = found; a; a = a->ai_next) {
            Address address{};
            std::memcpy(&address.address, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            address.family = a->ai_family;
            addresses_.push_back(address);
        }
        freeaddrinfo(found);
        return true;
    }

    void prepare(LineRound& round) override {
        if (!fd_ && round.now >= nextAttemptNs_) connect(round.now);
        if (connecting_ && round.now >= connectDeadlineNs_) {
            fd_.reset();
            connecting_ = false;
        }
        connectIndex_ = connecting_ ? round.add(fd_.get(), POLLOUT) : -1;
        if (connecting_) round.atMostUntil(connectDeadlineNs_);
        if (!fd_) round.atMostUntil(nextAttemptNs_);
    }

    void handle(const LineRound& round) override {
        if (connecting_ && round.revents(connectIndex_)) finishConnect();
    }

    void lost() override {
        fd_.reset();
        connecting_ = false;
        connected_ = false;
        nextAttemptNs_ = pc::Clock::hostNanoseconds() + kRetryNs;
    }

private:
    // Starts a connect without waiting for it; the pump's poll sees its end.
    void connect(uint64_t now) {
        // Set before anything can fail, so that every early return still leaves 0.5 s between
        // attempts.
        nextAttemptNs_ = now + kRetryNs;
        if (addresses_.empty()) return;
        // Attempts rotate through the addresses: with two of them, 0, 1, 0, 1. An unreachable
        // first address thus does not block the second.
        const Address& address = addresses_[nextAddress_++ % addresses_.size()];
        Fd fd(socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) return;
        int result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length);
        if (result != 0 && errno != EINPROGRESS) return;
        fd_ = std::move(fd);
        connecting_ = true;
        connectDeadlineNs_ = now + kConnectNs;
        if (result == 0) finishConnect();
    }

    void finishConnect() {
        int failure = 0;
        socklen_t length = sizeof failure;
        connecting_ = false;
        // The poll also wakes for a refused connect, so SO_ERROR decides: 0 means connected, and
        // any other value drops the socket until the next attempt.
        if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0 || failure != 0) {
            fd_.reset();
            return;
        }
        NoDelay(fd_.get());
        connected_ = true;
    }

    struct Address {
        sockaddr_storage address;
        socklen_t length;
        int family;
    };
    std::string host_;
    uint16_t port_;
    std::vector<Address> addresses_;
    size_t nextAddress_ = 0;
    bool connecting_ = false;
    uint64_t nextAttemptNs_ = 0;
    uint64_t connectDeadlineNs_ = 0;
    int connectIndex_ = -1;
};

class ListenTransport : public LineTransport {
public:
    explicit ListenTransport(const LineSetting& setting) : port_(setting.port) {}

    // Loopback only: a serial line is no service for the network.
    bool open(std::string& error) override {
        listen_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        // Must come before bind: it lets a restarted program take the port while old connections
        // linger in TIME_WAIT.
        if (listen_) setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (!listen_ || bind(listen_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listen_.get(), 1) != 0) {
            error = "cannot listen on port " + std::to_string(port_) + ": " + Errno();
            return false;
        }
        return true;
    }

    void close() override {
        fd_.reset();
        listen_.reset();
    }

    // With a client on the line the listening socket is not polled, so a second client waits in
    // the kernel's queue until lost() empties fd_. Index -1 makes revents() return 0 in handle().
    void prepare(LineRound& round) override { acceptIndex_ = fd_ ? -1 : round.add(listen_.get(), POLLIN); }

    void handle(const LineRound& round) override {
        if (!(round.revents(acceptIndex_) & POLLIN)) return;
        Fd fd(accept4(listen_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // The client may have gone between poll and accept; the socket is non-blocking, so this
        // returns and the next turn polls again.
        if (!fd) return;
        NoDelay(fd.get());
        fd_ = std::move(fd);
        connected_ = true;
    }

    void lost() override {
        fd_.reset();
        connected_ = false;
    }

private:
    uint16_t port_;
    Fd listen_;
    int acceptIndex_ = -1;
};

}  // namespace

std::unique_ptr<LineTransport> MakeTcpTransport(const LineSetting& setting) {
    return std::make_unique<TcpTransport>(setting);
}

std::unique_ptr<LineTransport> MakeListenTransport(const LineSetting& setting) {
    return std::make_unique<ListenTransport>(setting);
}

}  // namespace host
