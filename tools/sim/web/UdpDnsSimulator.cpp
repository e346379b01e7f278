/*
 * Answers DNS questions on a loopback UDP socket from one background thread. That thread
 * alternates between sending the queued answers that are due and waiting briefly for the next
 * question, which it looks up in tables that other threads may change under the mutex. The answer
 * queue needs no lock because only loop touches it.
 */
#include "UdpDnsSimulator.h"

#include "DnsWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace websim {

UdpDnsSimulator::UdpDnsSimulator(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("DNS simulator: cannot bind");
    }
    // With port 0 the system chooses the port, and only the bound socket can tell which; port_
    // must be set before the thread starts.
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
    // Only the first call does the work, so the destructor may follow an explicit stop.
    if (stopping_.exchange(true)) return;
    // The thread must end before the socket closes, or loop could use a descriptor number already
    // given to something else. It notices the flag within about 50 ms, the longest poll; answers
    // still queued are dropped.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
}

void UdpDnsSimulator::loop() {
    using Clock = std::chrono::steady_clock;
    char buf[1500];
    while (!stopping_) {
        // Answers leave in the order their questions came, each when its round trip is over.
        auto wait = std::chrono::milliseconds(50);
        while (!answers_.empty()) {
            const Answer& a = answers_.front();
            const auto now = Clock::now();
            if (a.due > now) {
                // Rounded up: with 0.4 ms left, rounding down would give a wait of 0 and make the
                // loop spin until the answer is due.
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(a.due - now));
                break;
            }
            ::sendto(fd_, a.bytes.data(), a.bytes.size(), 0, reinterpret_cast<const sockaddr*>(a.peer.data()),
                     socklen_t(a.peer.size()));
            answers_.pop_front();
        }
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, int(wait.count())) <= 0) continue;
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &peerLen);
        if (n <= 0) continue;
        // Counted before parsing and lookup, so malformed questions and those for silent names
        // count too.
        questions_++;
        const DnsQuestion q = parseQuestion(std::string(buf, size_t(n)));
        if (!q.valid) continue;
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Silence is checked first and wins over a record of the same name.
            if (silent_.count(q.name)) continue;
            auto it = records_.find(q.name);
            // Code 3 is the name error. Type 1 is an A question; another type for a known name
            // gets code 0 without answers.
            if (it == records_.end()) reply = buildEmptyReply(q, 3);
            else if (q.qtype == 1) reply = buildAReply(q, it->second);
            else reply = buildEmptyReply(q, 0);
        }
        const int roundTripMs = roundTrip_ ? roundTrip_->ms() : 0;
        // Sent at once only when nothing is queued. If the round trip drops to 0 while answers
        // wait, the new one joins the queue instead of overtaking them.
        if (roundTripMs == 0 && answers_.empty()) {
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLen);
            continue;
        }
        // The peer's address is copied as bytes because the local variable is gone by the time the
        // answer leaves.
        answers_.push_back({Clock::now() + std::chrono::milliseconds(roundTripMs),
                            std::string(reinterpret_cast<const char*>(&peer), peerLen), std::move(reply)});
    }
}

}  // namespace websim
