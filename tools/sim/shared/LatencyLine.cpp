#include "LatencyLine.h"

#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace simnet {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for one direction before the line stops reading from its sender.
constexpr std::size_t kHeldLimit = 4 << 20;
// What a client may send after its server closed without sending a request: its own goodbye as
// it closes the connection too (a TLS close alert is one record of 24 to 31 bytes), far less
// than any request.
constexpr std::size_t kGoodbyeBytes = 64;

struct Chunk {
    Clock::time_point due;
    std::string bytes;  // empty: the sender's end of stream
};

// One direction of a connection: what was read from `from` and is on its way to `to`.
struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> onTheWay;
    std::size_t written = 0;  // of the first chunk
    std::size_t held = 0;
    bool ended = false;    // `from` has closed its side
    bool shut = false;     // and that has reached `to`
    bool blocked = false;  // `to` takes no more bytes for now
};

struct Connection {
    Clock::time_point open;  // when the client's bytes may start on their way: the handshake done
    Direction up, down;      // client to server, server to client
    bool broken = false;
    bool toldClosed = false;    // the server's end reached the client and was counted
    std::size_t lateBytes = 0;  // the client's bytes read after the server had closed its end
    bool sentLate = false;      // more than a goodbye among them, counted
};

// Non-blocking, and each chunk sent at once: the line adds its round trip and no waiting of
// its own for acknowledgements (Nagle's algorithm).
void prepareSocket(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A connection that broke ends with a reset at both ends, as the far side's failure would.
void resetAndClose(int fd) {
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

int connectToServer(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    prepareSocket(fd);
    return fd;
}

// Sends what is due; false when the receiving end is gone.
bool deliver(Direction& d, Clock::time_point now) {
    d.blocked = false;
    while (!d.onTheWay.empty() && d.onTheWay.front().due <= now) {
        Chunk& chunk = d.onTheWay.front();
        if (chunk.bytes.empty()) {
            ::shutdown(d.to, SHUT_WR);
            d.shut = true;
            d.onTheWay.pop_front();
            continue;
        }
        const ssize_t n = ::send(d.to, chunk.bytes.data() + d.written, chunk.bytes.size() - d.written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.blocked = true;
                return true;
            }
            if (errno == EINTR) continue;
            return false;
        }
        d.written += std::size_t(n);
        if (d.written == chunk.bytes.size()) {
            d.held -= chunk.bytes.size();
            d.written = 0;
            d.onTheWay.pop_front();
        }
    }
    return true;
}

// Reads what the sender has sent and puts it on its way; false when the sender's end broke.
bool take(Direction& d, Clock::time_point due) {
    char buffer[64 * 1024];
    const ssize_t n = ::recv(d.from, buffer, sizeof buffer, 0);
    if (n > 0) {
        d.onTheWay.push_back({due, std::string(buffer, std::size_t(n))});
        d.held += std::size_t(n);
        return true;
    }
    if (n == 0) {
        d.ended = true;
        d.onTheWay.push_back({due, std::string()});
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

struct LatencyLine::Impl {
    std::uint16_t serverPort = 0;
    std::shared_ptr<const RoundTrip> roundTrip;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> dropAll{false};
    std::list<Connection> connections;  // the line's own thread only

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void closeAll(bool reset) {
        for (Connection& c : connections) {
            if (reset) {
                resetAndClose(c.up.from);
                resetAndClose(c.down.from);
            } else {
                ::close(c.up.from);
                ::close(c.down.from);
            }
        }
        connections.clear();
    }

    bool accept() {
        const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return false;
        prepareSocket(client);
        const int server = connectToServer(serverPort);
        if (server < 0) {
            resetAndClose(client);
            return true;
        }
        Connection c;
        c.open = Clock::now() + std::chrono::microseconds(roundTrip->ms() * 1000);
        c.up.from = c.down.to = client;
        c.up.to = c.down.from = server;
        connections.push_back(std::move(c));
        return true;
    }
};

LatencyLine::LatencyLine(std::uint16_t serverPort, std::shared_ptr<const RoundTrip> roundTrip, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->serverPort = serverPort;
    impl_->roundTrip = roundTrip ? std::move(roundTrip) : std::make_shared<RoundTrip>();
    const Listener listener = listenOnLoopback(port, "latency line", 256);
    impl_->listenFd = listener.fd;
    port_ = listener.port;
    impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ::fcntl(impl_->listenFd, F_SETFL, ::fcntl(impl_->listenFd, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { loop(); });
}

LatencyLine::~LatencyLine() { stop(); }

void LatencyLine::dropConnections() {
    impl_->dropAll = true;
    impl_->wake();
}

void LatencyLine::stop() {
    if (impl_->stopping.exchange(true)) return;
    impl_->wake();
    if (thread_.joinable()) thread_.join();
    impl_->closeAll(false);
    ::close(impl_->listenFd);
    ::close(impl_->wakeFd);
}

void LatencyLine::loop() {
    Impl& s = *impl_;
    std::vector<pollfd> fds;
    std::vector<Connection*> owners;  // the connection of each polled socket (null: the line's own)
    while (!s.stopping) {
        if (s.dropAll.exchange(false)) s.closeAll(false);
        const auto now = Clock::now();
        for (auto it = s.connections.begin(); it != s.connections.end();) {
            Connection& c = *it;
            if (!c.broken) c.broken = !deliver(c.up, now) || !deliver(c.down, now);
            if (c.down.shut && !c.toldClosed) {
                c.toldClosed = true;
                closedByServer_++;
            }
            const bool done = c.up.shut && c.down.shut && c.up.onTheWay.empty() && c.down.onTheWay.empty();
            if (c.broken) {
                resetAndClose(c.up.from);
                resetAndClose(c.down.from);
            } else if (done) {
                ::close(c.up.from);
                ::close(c.down.from);
            }
            it = c.broken || done ? s.connections.erase(it) : std::next(it);
        }

        fds.assign({{s.wakeFd, POLLIN, 0}, {s.listenFd, POLLIN, 0}});
        owners.assign(2, nullptr);
        auto next = now + std::chrono::seconds(1);
        for (Connection& c : s.connections) {
            for (Direction* d : {&c.up, &c.down}) {
                // A socket polled for nothing would still report its hang-up at once, again and again.
                if (!d->ended && d->held < kHeldLimit) fds.push_back({d->from, POLLIN, 0}), owners.push_back(&c);
                if (d->blocked) fds.push_back({d->to, POLLOUT, 0}), owners.push_back(&c);
                else if (!d->onTheWay.empty()) next = std::min(next, d->onTheWay.front().due);
            }
        }
        const auto wait = std::max(std::chrono::nanoseconds(0), next - now);
        const timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) <= 0) continue;

        if (fds[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(s.wakeFd, &count, sizeof count);
        }
        if ((fds[1].revents & POLLIN) && s.accept()) accepted_++;
        const auto readAt = Clock::now();
        const auto half = s.roundTrip->half();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].events & POLLIN) || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Connection& c = *owners[i];
            if (c.broken) continue;
            Direction& d = fds[i].fd == c.up.from ? c.up : c.down;
            // The client's bytes wait for the handshake first; the server's were sent after it.
            const auto due = (&d == &c.up ? std::max(readAt, c.open) : readAt) + half;
            const std::size_t heldBefore = d.held;
            if (!take(d, due)) c.broken = true;
            if (&d == &c.up && c.down.ended) c.lateBytes += d.held - heldBefore;
            if (c.lateBytes > kGoodbyeBytes && !c.sentLate) {
                c.sentLate = true;
                sendsAfterClose_++;
            }
        }
    }
}

}  // namespace simnet
