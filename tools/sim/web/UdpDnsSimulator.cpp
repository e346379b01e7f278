#include "UdpDnsSimulator.h"

#include "DnsWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace websim {

UdpDnsSimulator::UdpDnsSimulator(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("DNS simulator: cannot bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
}

UdpDnsSimulator::~UdpDnsSimulator() { stop(); }

void UdpDnsSimulator::setRecord(const std::string& host, std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[host] = std::move(addresses);
}

void UdpDnsSimulator::setSilent(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_[host] = true;
}

void UdpDnsSimulator::stop() {
    if (stopping_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void UdpDnsSimulator::loop() {
    char buf[1500];
    while (!stopping_) {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (n <= 0) continue;
        questions_++;
        const DnsQuestion q = parseQuestion(std::string(buf, size_t(n)));
        if (!q.valid) continue;
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (silent_.count(q.name)) continue;
            auto it = records_.find(q.name);
            if (it == records_.end()) reply = buildEmptyReply(q, 3);
            else if (q.qtype == 1) reply = buildAReply(q, it->second);
            else reply = buildEmptyReply(q, 0);
        }
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLen);
    }
}

}  // namespace websim
