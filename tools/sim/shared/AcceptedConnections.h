// Shuts down every connection a listener of this process on 127.0.0.1:<port> has accepted (or
// the one from the client's `peerPort`). The server library spends up to its keep-alive time on
// an idle connection before it notices a stop; cutting the sockets lets it end at once.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>

namespace simnet {

inline void shutdownAcceptedConnections(std::uint16_t port, int peerPort = -1) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int self = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        const int fd = std::atoi(e->d_name);
        if (fd == self) continue;
        sockaddr_storage local{}, peer{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.ss_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&local);
        if (ntohs(in->sin_port) != port || in->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;  // the listener itself
        if (peerPort >= 0 &&
            (peer.ss_family != AF_INET || ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) != peerPort))
            continue;
        ::shutdown(fd, SHUT_RDWR);
    }
    ::closedir(dir);
}

}  // namespace simnet
