// A listening TCP socket on 127.0.0.1 for the simulators and the tests' peers: on the
// given port (0: any free one), reporting the port it got.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace simnet {

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
};

// Throws std::runtime_error "<who>: cannot listen on 127.0.0.1:<port>" when it cannot.
inline Listener listenOnLoopback(std::uint16_t port, const std::string& who, int backlog = 64) {
    Listener l;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (l.fd >= 0) {
        int one = 1;
        ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(l.fd, backlog) != 0 || ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (l.fd >= 0) ::close(l.fd);
        throw std::runtime_error(who + ": cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    l.port = ntohs(addr.sin_port);
    return l;
}

}  // namespace simnet
