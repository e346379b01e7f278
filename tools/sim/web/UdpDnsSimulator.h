// A plain DNS server on 127.0.0.1 (UDP) that answers A questions from a table, for
// host resolution tests: unknown names get a name error, AAAA-only names no A answer. Given a
// round trip, each answer leaves that long after its question came, as from a server far away.
#pragma once

#include "LatencyLine.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace websim {

class UdpDnsSimulator {
 public:
    explicit UdpDnsSimulator(uint16_t port = 0);
    ~UdpDnsSimulator();
    UdpDnsSimulator(const UdpDnsSimulator&) = delete;
    UdpDnsSimulator& operator=(const UdpDnsSimulator&) = delete;

    uint16_t port() const { return port_; }
    // "host" -> addresses; an empty list means the name exists without A records.
    void setRecord(const std::string& host, std::vector<std::string> addresses);
    // Questions for this name are never answered.
    void setSilent(const std::string& host);
    // Set before the first question.
    void setRoundTrip(std::shared_ptr<const simnet::RoundTrip> roundTrip) { roundTrip_ = std::move(roundTrip); }
    int questionCount() const { return questions_.load(); }
    void stop();

 private:
    void loop();

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> records_;
    std::map<std::string, bool> silent_;
    std::shared_ptr<const simnet::RoundTrip> roundTrip_;
    struct Answer {
        std::chrono::steady_clock::time_point due;
        std::string peer;  // the sockaddr_in it goes to
        std::string bytes;
    };
    std::deque<Answer> answers_;  // the server's own thread only
};

}  // namespace websim
