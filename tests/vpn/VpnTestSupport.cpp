/*
 * Starts a daemon simulator for each test, points a real daemon client at its port and collects
 * both into the services handed to VPN control. Checks work by polling: the await helpers repeat a
 * fresh query of the simulator's request log or of the filtering engine through waitUntil until it
 * holds or time runs out. The firewall fixture prepares its machine first and only then runs the
 * base setup, which starts the simulator with the arguments of the most derived fixture.
 */
#include "VpnTestSupport.h"

#include <fstream>
#include <thread>

#include <QDir>
#include <QFile>

#include "CoreTestEnvironment.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "winshim/fwpm.h"
#include "winshim/testing.h"

namespace vpntest {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the last sleep. A slow condition can overrun the timeout, since nothing
    // interrupts it.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> DaemonTest::simArgs() const {
    return {"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"};
}

void DaemonTest::SetUp() {
    coretest::resetState();
    // The virtual call reaches a derived fixture's override because gtest runs SetUp after
    // construction; from a constructor it would not.
    sim.start(simArgs());
    service::CredsPair creds;
    creds.port = sim.grpcPort();
    tkxd = std::make_shared<Tkxd>(makeDaemonChannel(creds), std::chrono::seconds(10));
    settings = std::make_shared<ProdSettingsRepository>();
    services.tkxd = tkxd;
    services.settings = settings;
    services.mainThread = rx::observe_on_event_loop();
    services.rethrowLogout = [this](std::exception_ptr) { ++logouts; };
    services.apiAddresses = [] { return std::vector<std::string>(); };
}

void DaemonTest::useHandshakingClient() {
    // Blocks until the first credentials arrive. It runs once below for the initial channel and is
    // also handed to the connection for later use.
    const auto handshake = [] { return ServiceExecuter::getCreds().as_blocking().first(); };
    tkxd = std::make_shared<Tkxd>(std::make_shared<DaemonConnection>(makeDaemonChannel(handshake()), handshake),
                                  std::chrono::seconds(5));
    // The services hold their own pointer, so it must be replaced too; whoever already copied the
    // old one keeps the old client.
    services.tkxd = tkxd;
}

void DaemonTest::TearDown() {
    // Work still running uses the services (and counts sign-outs here) until its threads have ended.
    rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(15));
}

std::vector<std::string> DaemonTest::calls(const std::set<std::string>& methods) {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) {
        const std::string method = r.at("method").get<std::string>();
        if (methods.empty() || methods.count(method)) out.push_back(method);
    }
    return out;
}

// The wait's result is dropped: on a timeout this returns what the last poll saw. Asked for 2
// calls when only 1 came, it gives back 1 after ten seconds, so callers must check the size. It
// may also return more than `count`.
std::vector<std::string> DaemonTest::awaitCalls(const std::set<std::string>& methods, std::size_t count) {
    std::vector<std::string> out;
    waitUntil([&] {
        out = calls(methods);
        return out.size() >= count;
    });
    return out;
}

namespace {

const DWORD kEthernetIndex = 3;

std::string browserPath(const SimDaemon& sim) { return sim.root() + "/elsewhere/browser.exe"; }

}  // namespace

std::vector<std::string> FirewallProgramsTest::simArgs() const {
    // Extends the base arguments instead of replacing them, so the zero delays stay in force.
    auto args = DaemonTest::simArgs();
    args.insert(args.end(), {"--firewall-programs", tkxtest::appDir()});
    return args;
}

void FirewallProgramsTest::SetUp() {
    winshim::testing::TestAdapter ethernet;
    ethernet.index = kEthernetIndex;
    ethernet.friendlyName = "Ethernet";
    ethernet.description = "Intel Ethernet";
    ethernet.ipv4 = {{"192.168.1.10", "255.255.255.0"}};
    winshim::testing::setAdapters({ethernet});
    QDir().mkpath(QString::fromStdString(sim.root() + "/elsewhere"));
    // The DNS-leak program's single-instance lock lives there: one per test, not per user.
    const std::string runtime = sim.root() + "/runtime";
    QDir().mkpath(QString::fromStdString(runtime));
    QFile::setPermissions(QString::fromStdString(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // simulator starts.
    std::ofstream(browserPath(sim)) << "MZ";
    // Comes last because a process takes its environment when it starts: a runtime folder set
    // afterwards would not reach the simulator.
    DaemonTest::SetUp();
}

// Describes one outgoing connection whose local address and interface match the adapter set up
// above. Any action other than a block counts as not blocked.
bool FirewallProgramsTest::internetBlocked() {
    NET_LUID luid{};
    ConvertInterfaceIndexToLuid(kEthernetIndex, &luid);
    winshim::testing::Connection c;
    c.appPath = QString::fromStdString(browserPath(sim)).toStdWString();
    c.localAddress = "192.168.1.10";
    c.remoteAddress = "93.184.216.34";
    c.localPort = 50123;
    c.remotePort = 443;
    c.localInterface = luid.Value;
    return winshim::testing::classify(FWPM_LAYER_ALE_AUTH_CONNECT_V4, c).action == FWP_ACTION_BLOCK;
}

// Returns at once if the answer already matches, so waiting for `false` before a block has risen
// proves nothing about its later release.
bool FirewallProgramsTest::awaitInternetBlocked(bool blocked) {
    return waitUntil([&] { return internetBlocked() == blocked; });
}

// A key absent from the state throws a JSON type error here, as null does not convert to int; it
// does not read as 0.
int FirewallProgramsTest::programPid(const std::string& key) { return state()[key]["pid"].get<int>(); }

}  // namespace vpntest
