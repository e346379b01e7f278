// The kill switch's promise watched end to end. Beside the running program a thread asks the
// emulated filtering engine every 20 ms whether an ordinary browser's web connections would go
// out (IPv4 and IPv6, TCP to a public address on port 443 over the Ethernet adapter, not the
// tunnel's), and reads what the daemon simulator holds (its tunnels and when each is up, the
// firewall programs); the test adds what the program shows and what the user did. On that
// timeline `check` finds the moments the promise broke: the browser let out while the user wants
// a protected connection that is not up (a kill switch turned on during an attempt, and a daemon
// that restarted, have 1 s to put the block up), and a block still up more than 1 s after the user
// let go.
#pragma once

#include <gtest/gtest.h>

#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

class SimDaemon;

namespace e2e {

class BlockMonitor {
 public:
    // What the user did or the test made happen, as the rules read it.
    enum class Mark {
        KillSwitchOn,   // the user's choice from now on
        KillSwitchOff,  //
        Connect,        // the user wants a connection (page, tray, a start that connects)
        Lost,           // the tunnel or the daemon goes away under the program (the test does it)
        Release,        // the user lets go: disconnects, signs out, quits
        Ended,          // the program ended without letting go (killed): nothing is due either way
        Note,           // anything else worth reading in the timeline
    };

    // New lines of what the program shows, each with its system-clock millisecond.
    using StatusLines = std::function<std::vector<std::pair<std::int64_t, std::string>>()>;

    struct Setup {
        std::string scenario;
        SimDaemon* daemon = nullptr;
        std::string browserPath;            // the browser's executable
        std::uint64_t ethernetLuid = 0;     // the adapter its connections leave by
        std::function<std::string()> page;  // read on this (the GUI) thread every 20 ms, if given
        StatusLines statusLines;            // read on the sampling thread, if given
    };

    explicit BlockMonitor(Setup setup);
    ~BlockMonitor();
    BlockMonitor(const BlockMonitor&) = delete;
    BlockMonitor& operator=(const BlockMonitor&) = delete;

    // `at`: a system-clock millisecond when the moment was earlier than the call.
    void mark(Mark kind, const std::string& what, std::int64_t at = 0);
    // What the program shows now; recorded when it changed.
    void status(const std::string& shown);
    // The program has visibly finished the user's last Release (the page it settles on, its end).
    void settled(const std::string& what, std::int64_t at = 0);
    // What the program showed last, of what it showed since `since` (a system-clock millisecond;
    // empty when nothing).
    std::string shown(std::int64_t since = 0) const;
    // When the program first showed `text` since `since`; 0 when it did not.
    std::int64_t whenShown(const std::string& text, std::int64_t since) const;

    // Waits (bounded) for a look taken after the call whose verdicts (IPv4 blocked, IPv6 blocked)
    // satisfy `pred`.
    bool waitForVerdicts(const std::function<bool(bool, bool)>& pred, std::chrono::milliseconds timeout);
    // Whether some look since the latest mark of `kind` found the browser blocked.
    bool blockSeenSince(Mark kind) const;

    // Runs `restart` (the daemon simulator stopped and started again) with the daemon's reading
    // paused; the requests the old one received are kept first.
    void aroundDaemonRestart(const std::function<void()>& restart);

    // Stops looking, reads the daemon's requests and checks the rules. A failure names the
    // scenario and the moment, and gives the timeline.
    ::testing::AssertionResult check();
    // The readable timeline so far (marks, what the program showed, the daemon's requests and
    // state, the engine's verdicts), for the message of a failed step.
    std::string timeline();

    static std::int64_t nowMs();

 private:
    struct Tunnel {
        std::string name;
        bool running = false;
        std::int64_t upFrom = 0;  // its first handshake / CONNECTED (may lie ahead); 0: not on its way
    };
    struct Sample {
        // When the engine was first asked (IPv4), and when its last answer (IPv6) was in: on a
        // loaded machine a look may take hundreds of milliseconds, and each verdict tells of some
        // moment between the two. A rule counts a verdict against it only when the rule's premise
        // held before `asked` and still held at `at` (a tunnel's coming up is read against `at`).
        std::int64_t asked = 0;
        std::int64_t at = 0;
        bool v4Blocked = false, v6Blocked = false;
        bool daemonRead = false;
        std::vector<Tunnel> tunnels;
        int killSwitchPid = 0, dnsLeakPid = 0;
        std::string v4Explain, v6Explain;
    };
    struct Marked {
        std::int64_t at;
        Mark kind;
        std::string what;
    };
    struct Shown {
        std::int64_t at;
        std::string text;
    };
    struct Request {
        std::int64_t at;
        std::string method, detail;
        enum Kind { TunnelChange, Query, Release, Other } kind;
        bool makesTunnel = false;  // a TunnelChange that installs or starts one (else takes one down)
    };
    struct Finding {
        std::int64_t from, to;
        std::string what;
    };

    void run();
    void stopLooking();  // ends the looks and waits for the thread
    Sample look();
    void readRequests();
    std::vector<Finding> findings();
    std::string describe(const std::vector<Finding>& found);
    std::string clock(std::int64_t at) const;
    bool upAt(std::size_t i) const;
    bool upBefore(std::int64_t at) const;

    const Setup setup_;
    const std::int64_t started_;
    QPointer<QTimer> pageTimer_;

    mutable std::mutex mutex_;         // guards the records below
    std::condition_variable stopped_;  // told when stop_ is set
    std::vector<Sample> samples_;
    std::vector<Marked> marks_;
    std::vector<Shown> shown_;
    std::vector<Request> requests_;  // of daemons already stopped, then of the running one
    std::int64_t requestsFrom_;      // the running daemon's requests since then are still to read
    std::vector<std::pair<std::int64_t, std::int64_t>> restarts_;  // when the daemon was stopped and back

    std::mutex daemonMutex_;  // held while the daemon is read or restarted
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The emulated machine as the rows want it: one Ethernet adapter at `ethernetIndex` (the
// network the kill switch closes) and a browser program at `browserPath`, outside the
// application's folder.
void prepareMachine(std::uint32_t ethernetIndex, const std::string& browserPath);

// A row's name as a test name: its letters and digits, the rest one "_".
std::string rowTestName(const char* rowName);

}  // namespace e2e
