/*
 * Relays TCP links from a loopback port to a backend port, with one accepting thread and a pump
 * thread per link. The accepting thread connects onward, adds a pair to the shared list and starts
 * its pump, which copies bytes both ways until either side ends. A pump only shuts its sockets
 * down and sets a flag; reap() or stop() joins it and then closes them. The mutex guards the list,
 * the refusal state and the port map; pumps do not take it, so they can be joined while it is
 * held.
 */
#include "ConnectionProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include "LoopbackListener.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace {

// The shutdown wakes a pump blocked on the socket in another thread. The descriptor stays open, so
// its number cannot be reused until the owner closes it.
void endSocket(int fd) {
    linger l{1, 0};  // an abortive close when the descriptor goes
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd, SHUT_RDWR);
}

void pump(int a, int b, std::atomic<bool>& done) {
    char buffer[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    bool end = false;
    while (!end) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        for (int i = 0; i < 2 && !end; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                end = true;
                break;
            }
            int to = fds[1 - i].fd;
            // send() may take less than asked: if it takes 10000 of 16384 bytes, the next round
            // sends the other 6384. MSG_NOSIGNAL makes a broken link an error here instead of a
            // SIGPIPE.
            for (ssize_t sent = 0; sent < n;) {
                ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
                if (m < 0 && errno == EINTR) continue;
                if (m <= 0) {
                    end = true;
                    break;
                }
                sent += m;
            }
        }
    }
    ::shutdown(a, SHUT_RDWR);
    ::shutdown(b, SHUT_RDWR);
    done = true;
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

}  // namespace

ConnectionProxy::ConnectionProxy(int port, int backendPort) : backendPort_(backendPort) {
    const simnet::Listener listener = simnet::listenOnLoopback(static_cast<std::uint16_t>(port), "connection proxy");
    listenFd_ = listener.fd;
    port_ = listener.port;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ConnectionProxy::~ConnectionProxy() { stop(); }

void ConnectionProxy::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Nothing reads the eventfd, so once stop() has written to it the loop ends here even if a
        // client is waiting.
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        reap();
        int backend = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = loopback(backendPort_);
        if (::connect(backend, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(backend);
            endSocket(client);
            ::close(client);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(backend, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        // Told under the same lock as a drop: no connection slips past a restart's drop.
        if (refusing_) {
            endSocket(client);
            ::close(client);
            endSocket(backend);
            ::close(backend);
            continue;
        }
        sockaddr_in relay{};
        socklen_t relayLength = sizeof relay;
        // The server sees this local port as its peer's port. It is recorded before the pump
        // starts, so no client byte reaches the server ahead of the entry.
        if (::getsockname(backend, reinterpret_cast<sockaddr*>(&relay), &relayLength) == 0)
            madeAfter_[ntohs(relay.sin_port)] = refusals_;
        // The pump keeps a reference to its pair, which stays valid because a list does not move
        // its elements.
        auto& pair = pairs_.emplace_back();
        pair.client = client;
        pair.backend = backend;
        pair.pump = std::thread([&pair] { pump(pair.client, pair.backend, pair.done); });
    }
}

void ConnectionProxy::reap() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = pairs_.begin(); it != pairs_.end();) {
        if (it->done) {
            it->pump.join();
            ::close(it->client);
            ::close(it->backend);
            it = pairs_.erase(it);
        } else {
            ++it;
        }
    }
}

void ConnectionProxy::refuse(bool refusing) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the change to refusing counts. A link recorded at 0 predates the refusal once the count
    // is 1; one made afterwards records 1, and 1 < 1 is false.
    if (refusing && !refusing_) ++refusals_;
    refusing_ = refusing;
}

bool ConnectionProxy::madeBeforeRefusal(int relayPort) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = madeAfter_.find(relayPort);
    return it != madeAfter_.end() && it->second < refusals_;
}

int ConnectionProxy::dropAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    int dropped = 0;
    for (auto& p : pairs_) {
        if (p.done) continue;
        endSocket(p.client);
        endSocket(p.backend);
        ++dropped;
    }
    return dropped;
}

void ConnectionProxy::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    // The accepting thread must end before dropAll(), or it could still add a link that misses the
    // drop. Both it and dropAll() lock the mutex, so neither step may run with it held.
    acceptor_.join();
    dropAll();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& p : pairs_) {
        p.pump.join();
        ::close(p.client);
        ::close(p.backend);
    }
    pairs_.clear();
    ::close(listenFd_);
    ::close(wakeFd_);
}
