// What the tunnel back-ends' tests share: the daemon simulator with the real daemon client (as
// for every VPN control test), the GUI thread's run loop for the back-ends' timers and
// results, a tunnel adapter table, the account's templates with keys made by wg, and ways to
// wait on the GUI thread and to read what the daemon was asked to run.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VpnTestSupport.h"
#include "records/Config.h"
#include "rx/rxqt.h"
#include "rx/testing.h"
#include "vpn/StatusPack.h"
#include "vpn/backends/TunnelBackendSetup.h"
#include "vpn/control/VpnBackendRegistry.h"

namespace tunneltest {

using namespace std::chrono_literals;

// Runs the GUI thread's events until `done` holds or `timeout` passes; true when it held.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s);
// Runs the GUI thread's events for `period`.
void spinFor(std::chrono::milliseconds period);
// Runs the GUI thread's events until every thread started for the rx schedulers' new-thread
// work (the back-ends' requests among them) has ended; true when none is left.
bool awaitWorkersEnded(std::chrono::milliseconds timeout = 15s);

// The WireGuard, AmneziaWG and TLS-tunnel templates (keys from wg), check URL, DNS and MTU.
Config tunnelConfig();
// "de" at 203.0.113.7, with a TLS server name and port and nothing else of its own.
ServerLocation tunnelLocation();
ConnectionPreset tunnelPreset(int implementationId, int port, const std::string& dns = "10.254.254.254");
// tunnelConfig() with the presets of every protocol ("Auto" on VexLink TLS Plus) and the
// protocols in the order the account data gives them.
Config tunnelConfigWithPresets();
// The program's three back-ends (VexLink, VexLink Random, VexLink TLS Plus) on `setup`.
std::map<int, VpnBackendFactory> realBackends(const TunnelBackendSetup& setup);

class TunnelTest : public vpntest::DaemonTest {
 protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> simArgs() const override;

    // The folders of the test's own user, this machine as an x64 Windows 10.
    TunnelBackendSetup backendSetup() const;
    // The command lines the daemon was asked to run, in order (kill requests left out), and
    // whether each was to be kept out of the daemon's log.
    std::vector<std::string> commandLines();
    std::vector<bool> commandNoLogs();
    // Waits (on the GUI thread) for the last value of `statuses` to be `status`.
    bool awaitStatus(const rx::testing::recorder<StatusPack>& statuses, int status,
                     std::chrono::milliseconds timeout = 15s);
    std::string dataDir() const;

    std::unique_ptr<rxqt::run_loop> runLoop;
};

// The status values a recorder received, in order.
std::vector<int> statusValues(const rx::testing::recorder<StatusPack>& statuses);
// The same with each repeat left out (a back-end reports every answer, also one that repeats the
// last): a value is kept when its status or its error's text differs from the one before.
std::vector<int> statusChanges(const rx::testing::recorder<StatusPack>& statuses);
// The text of the error a status carries, or "".
std::string errorText(const StatusPack& pack);

}  // namespace tunneltest
