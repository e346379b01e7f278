// A stretch of network between the clients and a server on 127.0.0.1, for the simulators that
// play a service far away: it listens on a port of its own and relays every connection to the
// server's port, each byte arriving half a round trip after it was sent, in both directions,
// and a new connection's first bytes one round trip later still (the TCP handshake the client
// would have waited for). So whatever the client and the server say to each other pays its
// real round trips: a TLS 1.3 handshake one, each request and its reply one. With a round trip
// of 0 the bytes go through as they come. The round trip may change while it runs; bytes
// already on the way keep theirs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace simnet {

// The round trip the simulators of one process share, in milliseconds.
class RoundTrip {
 public:
    explicit RoundTrip(int ms = 0) : ms_(ms) {}
    int ms() const { return ms_.load(); }
    void set(int ms) { ms_.store(ms < 0 ? 0 : ms); }
    std::chrono::microseconds half() const { return std::chrono::microseconds(ms_.load() * 500); }

 private:
    std::atomic<int> ms_;
};

class LatencyLine {
 public:
    // Listens on 127.0.0.1:`port` (0: any free port) and relays to 127.0.0.1:`serverPort`.
    // Throws std::runtime_error when it cannot listen.
    LatencyLine(std::uint16_t serverPort, std::shared_ptr<const RoundTrip> roundTrip, std::uint16_t port = 0);
    ~LatencyLine();
    LatencyLine(const LatencyLine&) = delete;
    LatencyLine& operator=(const LatencyLine&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    int connections() const { return accepted_.load(); }
    // Connections whose server closed its end, once that end has reached the client.
    int closedByServer() const { return closedByServer_.load(); }
    // Connections on which the client sent more than a goodbye (its own close alert) after its
    // server had closed its end: requests that went out into a connection the server no longer
    // kept, and failed there.
    int sendsAfterServerClosed() const { return sendsAfterClose_.load(); }
    // Closes every open connection at both ends, as a server that drops its idle connections.
    void dropConnections();
    // Closes every connection and stops listening; idempotent.
    void stop();

 private:
    struct Impl;
    void loop();

    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> closedByServer_{0};
    std::atomic<int> sendsAfterClose_{0};
    std::thread thread_;
};

}  // namespace simnet
