// The kill switch's promise watched end to end. Beside the running program a thread asks the
// emulated filtering engine every 20 ms whether an ordinary browser's web connections would go
// out (IPv4 and IPv6, TCP to a public address on port 443 over the Ethernet adapter, not the
// tunnel's), and reads what the daemon simulator holds (its tunnels and when each is up, the
// firewall programs); the test adds what the program shows and what the user did. On that
// timeline `check` finds the moments the promise broke: the browser let out while the user wants
// a protected connection that is not up (a kill switch turned on during an attempt, and a daemon
// that restarted, have 1 s to put the block up), and a block still up more than 1 s after the user
// let go. The rules themselves, which judge a fixed timeline too, are in BlockRules.h.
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

#include "BlockRules.h"

class SimDaemon;

namespace e2e {

class BlockMonitor {
 public:
    using Mark = blocks::Mark;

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
    // The test takes the tunnel from under the program: `change` asks the daemon simulator for
    // it. Marked Lost from before the request until the daemon has answered it: a look that read
    // the daemon meanwhile may have seen the tunnel still there.
    void lose(const std::string& what, const std::function<void()>& change);
    // Every link to the daemon drops (the test does it), what the daemon holds stays: the calls
    // on their way fail, and the daemon may still carry each out. Returns the moment of the drop.
    std::int64_t dropLinks();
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
    void run();
    void stopLooking();  // ends the looks and waits for the thread
    blocks::Sample look();
    void readRequests();

    const Setup setup_;
    QPointer<QTimer> pageTimer_;

    mutable std::mutex mutex_;         // guards the records below
    std::condition_variable stopped_;  // told when stop_ is set
    // Its requests: of daemons already stopped, then of the running one.
    blocks::Record record_;
    std::int64_t requestsFrom_;  // the running daemon's requests since then are still to read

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
