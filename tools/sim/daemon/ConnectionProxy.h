// A TCP relay on 127.0.0.1 in front of the simulator's gRPC server, so that a fault can
// drop every client connection at once (the client sees its connection end), and a restart
// can turn new connections away while the daemon is down.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <thread>

class ConnectionProxy {
 public:
    // Listens on 127.0.0.1:`port` (0 = any free port) and relays to 127.0.0.1:`backendPort`.
    ConnectionProxy(int port, int backendPort);
    ~ConnectionProxy();
    ConnectionProxy(const ConnectionProxy&) = delete;
    ConnectionProxy& operator=(const ConnectionProxy&) = delete;

    int port() const { return port_; }
    // Ends every open connection; new connections are taken as before. Returns how many it
    // ended.
    int dropAll();
    // While refusing, a new connection is reset as soon as it is made, as by a port nobody
    // listens on (the listening socket is kept, so the port stays the daemon's).
    void refuse(bool refusing);
    // Whether the link whose relay to the server leaves from local port `relayPort` was made
    // before the proxy last began to refuse (a restart): what the server reads from it now was
    // sent to a process that has ended. False for a port it does not know.
    bool madeBeforeRefusal(int relayPort);
    void stop();

 private:
    struct Pair {
        int client;
        int backend;
        std::thread pump;
        std::atomic<bool> done{false};
    };
    void acceptLoop();
    void reap();

    int listenFd_ = -1;
    int wakeFd_ = -1;
    int port_ = 0;
    int backendPort_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<Pair> pairs_;
    bool stopped_ = false;
    bool refusing_ = false;
    std::uint64_t refusals_ = 0;              // times it began to refuse
    std::map<int, std::uint64_t> madeAfter_;  // each relay's local port: refusals before it
};
