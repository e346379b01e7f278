// The daemon as a process, apart from its calls: it comes up and goes down as a service,
// its links to clients drop, and it restarts. A restart ends what a real restart ends (every
// link, the calls under way, the kill-switch and DNS-leak programs) and keeps what runs apart
// from the daemon (the tunnel services in the shared service table, the TLS core); while it is
// away its port turns connections away and its pipe is gone. Each of these joins the timeline.
#pragma once

#include <atomic>
#include <string>

class ConnectionProxy;
class DaemonService;
class DaemonState;
class SimService;

class DaemonLife {
 public:
    // Follows `daemon` coming up and going down from now on.
    DaemonLife(DaemonState& state, SimService& calls, ConnectionProxy& proxy, DaemonService& daemon);

    // Every client connection ends; the state stays. Returns how many ended.
    int dropLinks();
    // Down now, up again after `awayMs`.
    void restart(int awayMs);
    // Whether a call from gRPC peer `peer` ("ipv4:127.0.0.1:port") came over a link a restart
    // ended: it was sent to the process before, which never read it.
    bool sentToAnEndedProcess(const std::string& peer);

 private:
    void serviceChanged(bool running);

    DaemonState& state_;
    SimService& calls_;
    ConnectionProxy& proxy_;
    DaemonService& daemon_;
    std::atomic<bool> restarting_{false};
};
