// What the VPN control tests share: the daemon simulator as a process with the real daemon
// client connected to it, the real settings repository in the test's private folders, the
// services VPN control is given (both of them among them), and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SimDaemon.h"
#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/VpnServices.h"

namespace vpntest {

using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes; true when it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

class DaemonTest : public ::testing::Test {
 protected:
    void SetUp() override;
    void TearDown() override;

    // The simulator's arguments; the firewall-program mode adds the staged folder.
    virtual std::vector<std::string> simArgs() const;

    // A daemon client that asks the daemon's service again when the daemon moved (a restarted
    // simulator), with a 5 s call deadline, in place of the fixture's one.
    void useHandshakingClient();
    // The calls the daemon received, in order, of those named (all when empty).
    std::vector<std::string> calls(const std::set<std::string>& methods = {});
    // Waits until the daemon has received `count` calls of those named; returns them.
    std::vector<std::string> awaitCalls(const std::set<std::string>& methods, std::size_t count);
    nlohmann::json state() { return sim.get("/state"); }

    SimDaemon sim;
    LogCapture log;
    std::shared_ptr<Tkxd> tkxd;
    std::shared_ptr<ISettingsRepository> settings;
    std::atomic<int> logouts{0};
    // What VPN control is given: the daemon client and settings above, an event-loop thread
    // for the GUI thread, a sign-out funnel that counts, no API addresses.
    VpnServices services;
};

// The daemon simulator running the real firewall programs of the staged application folder,
// on a machine with one Ethernet adapter, and a browser outside that folder to ask the
// filtering engine about.
class FirewallProgramsTest : public DaemonTest {
 protected:
    void SetUp() override;
    std::vector<std::string> simArgs() const override;

    // Whether the engine blocks the browser's connection to a web server on the internet.
    bool internetBlocked();
    // Waits (bounded) until the engine's answer is `blocked`.
    bool awaitInternetBlocked(bool blocked);
    // The firewall program's process while the simulator runs it, else 0 (key "kill_switch"
    // or "dns_leak").
    int programPid(const std::string& key);
};

// The kill-switch calls of the daemon's protocol.
inline const std::set<std::string> kKillSwitchCalls{"EnableKillswitch", "DisableKillswitch"};

}  // namespace vpntest
