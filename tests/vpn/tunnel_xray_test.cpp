// The TLS tunnel back-end against the daemon simulator: the start request and the file it
// names (read back with jq), the states it reports, each named by its attempt, and its faults
// mended: a refused start fails the attempt, the daemon's ERROR is reported even after
// DISCONNECTED, one status request at a time and none reported or sent once the disconnect has
// ended, no poll before the start was taken, an attached tunnel is watched, a failed stop still ends
// the polling, the file goes with its tunnel, the polls of a connection run on one kept thread and
// need nothing of the GUI thread.
// DNS-leak protection is the controller's: the back-end asks for none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <climits>
#include <mutex>
#include <regex>
#include <set>

#include "TunnelTestSupport.h"
#include "common/network_interface_info.h"
#include "testsupport/Process.h"
#include "vpn/backends/Xray.h"

namespace {

using namespace tunneltest;

class XrayTest : public TunnelTest {
 protected:
    void SetUp() override {
        TunnelTest::SetUp();
        backend = std::make_shared<Xray>(services, backendSetup());
        statuses.subscribe_to(backend->status());
    }
    void TearDown() override {
        backend.reset();
        TunnelTest::TearDown();
    }

    // Subscribes on a worker, as the controller does; the error text, or "" when it emitted true.
    std::string run(const rx::observable<bool>& o) {
        auto result = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        o.subscribe_on(rx::serialize_new_thread())
            .subscribe([result](bool v) { *result = v ? "" : "false"; },
                       [result, done](rx::error_ptr e) {
                           *result = rx::what(e);
                           *done = true;
                       },
                       [done] { *done = true; });
        EXPECT_TRUE(spinUntil([&] { return done->load(); }));
        return *result;
    }
    std::string connect(bool alreadyRunning = false, int port = INT_MAX, const std::string& dns = "") {
        ++attempt;
        return run(backend->connect(tunnelConfig(), "203.0.113.7", tunnelLocation(), tunnelPreset(4, port, dns),
                                    alreadyRunning, attempt));
    }
    // Every report since the `from`th names the attempt given.
    bool reportsName(std::uint64_t expected, std::size_t from = 1) {
        const auto values = statuses.values();
        for (std::size_t i = from; i < values.size(); ++i)
            if (values[i].attempt != expected) return false;
        return true;
    }
    std::size_t requests(const std::string& method) { return sim.requests(method).size(); }
    std::string configPath() { return dataDir() + "/vexlink.json"; }
    std::string jq(const std::string& filter) {
        auto r = tkxtest::runProcess("jq", {"-c", filter, configPath()}, 30s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    }

    std::shared_ptr<Xray> backend;
    rx::testing::recorder<StatusPack> statuses;
    std::uint64_t attempt = 0;
};

TEST_F(XrayTest, ConnectsReportsAndDisconnects) {
    EXPECT_EQ(statusValues(statuses), std::vector<int>{DISCONNECTED}) << "the current state at once";
    ASSERT_EQ(connect(), "");
    auto start = sim.requests("StartVpn").at(0)["request"]["singbox"];
    const std::string iface = start["ifaceName"], address = start["localAddress"];
    EXPECT_TRUE(std::regex_match(iface, std::regex("vexlink[0-9a-z]{8}"))) << iface;
    EXPECT_TRUE(std::regex_match(address, std::regex("198\\.1[89]\\.\\d+\\.\\d+"))) << address;
    EXPECT_EQ(start, nlohmann::json({{"singboxPath", "C:/Program Files/Talvex VPN/tkxtlsplus/amd64/tkxtlsplus.exe"},
                                     {"configFile", configPath()},
                                     {"enableIpv6", true},
                                     {"mtu", 1380},
                                     {"dns1", "10.1.1.1"},
                                     {"endpoint", "203.0.113.7"},
                                     {"localAddress", address},
                                     {"checkConnectionUrl", "https://check.example/"},
                                     {"ifaceName", iface}}));

    // The file the core reads, each edit in place.
    EXPECT_EQ(jq(".inbounds[0]"), R"({"type":"tun","tag":"tun-in","mtu":1280,"tcp_fast_open":true,"interface_name":")" +
                                      iface + R"(","address":[")" + address + R"(/32"]})");
    EXPECT_EQ(jq(".outbounds[0] | [.server, .server_port, .tls.server_name]"), R"(["203.0.113.7",8443,"sni.example"])");
    EXPECT_EQ(jq(".dns.servers[0].address"), R"("10.1.1.1")");
    EXPECT_EQ(jq(".route.rules[0].ip_cidr"), R"(["127.0.0.1/32"])");

    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    // Polls go on while connected, every answer reported.
    const std::size_t connectedAt = requests("GetVpnStatusSingle");
    ASSERT_TRUE(spinUntil([&] { return requests("GetVpnStatusSingle") >= connectedAt + 3; }));
    EXPECT_EQ(statusChanges(statuses), (std::vector<int>{DISCONNECTED, CONNECTING, CONNECTED}));
    EXPECT_TRUE(reportsName(1)) << "every report names the connect's attempt";
    auto adapter = findAdapterByAddress(address);
    ASSERT_TRUE(adapter.has_value());
    EXPECT_EQ(backend->connectionInfo().interfaceName, adapter->adapterName);
    EXPECT_NE(adapter->adapterName, iface) << "the system's name of the adapter, not its friendly name";

    EXPECT_EQ(run(backend->disconnect()), "");
    const std::size_t polls = requests("GetVpnStatusSingle");
    const std::size_t reports = statuses.values().size();
    EXPECT_EQ(statusValues(statuses).back(), DISCONNECTED);
    EXPECT_EQ(backend->connectionInfo().interfaceName, "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(configPath()))) << "its credentials went with the tunnel";
    spinFor(std::chrono::milliseconds(3 * Xray::kStatusIntervalMs));
    ASSERT_TRUE(awaitWorkersEnded());
    EXPECT_EQ(requests("GetVpnStatusSingle"), polls) << "no poll reached the daemon after the disconnect ended";
    EXPECT_EQ(statuses.values().size(), reports) << "nothing reported after the disconnect ended";
    EXPECT_EQ(requests("EnableDnsLeakProtection") + requests("DisableDnsLeakProtection"), 0u)
        << "DNS-leak protection is the controller's";
}

TEST_F(XrayTest, ARefusedStartFailsTheAttempt) {
    sim.post("/state", {{"refuse_start", "the core is missing"}});
    EXPECT_EQ(connect(), "tkxd refused to start the TLS tunnel");
    EXPECT_EQ(statusValues(statuses).back(), CONNECTING);
    EXPECT_EQ(run(backend->disconnect()), "");
}

TEST_F(XrayTest, TheDaemonsErrorIsADisconnectWithItsTextEvenAfterDisconnected) {
    ASSERT_EQ(connect(), "");
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    sim.post("/state", {{"vpn_state", 0}});
    ASSERT_TRUE(awaitStatus(statuses, DISCONNECTED));
    EXPECT_EQ(errorText(statuses.values().back()), "");
    sim.post("/state", {{"vpn_state", 4}, {"vpn_error", "core exited with code 1"}});
    ASSERT_TRUE(spinUntil([&] { return errorText(statuses.values().back()) == "core exited with code 1"; }));
    EXPECT_EQ(statusChanges(statuses),
              (std::vector<int>{DISCONNECTED, CONNECTING, CONNECTED, DISCONNECTED, DISCONNECTED}));
    EXPECT_EQ(run(backend->disconnect()), "");
}

TEST_F(XrayTest, OneStatusRequestAtATimeAndNoneAfterTheDisconnect) {
    ASSERT_EQ(connect(), "");
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    // The daemon answers one request late: CONNECTED, which is no longer true when it arrives.
    // Late by far more than the polls looked for below.
    sim.fault({{"method", "GetVpnStatusSingle"}, {"action", "delay"}, {"delay_ms", 2000}, {"times", 1}});
    const std::size_t before = requests("GetVpnStatusSingle");
    ASSERT_TRUE(spinUntil([&] { return requests("GetVpnStatusSingle") == before + 1; }));
    spinFor(std::chrono::milliseconds(3 * Xray::kStatusIntervalMs));
    EXPECT_EQ(requests("GetVpnStatusSingle"), before + 1) << "no request beside the one outstanding";

    // Stopped, then a new attempt: the late answer comes before the disconnect ends, named by the
    // attempt it was asked for; nothing of the first attempt after.
    EXPECT_EQ(run(backend->disconnect()), "");
    const std::size_t reports = statuses.values().size();
    EXPECT_EQ(connect(), "");
    EXPECT_TRUE(spinUntil([&] { return requests("GetVpnStatusSingle") > before + 1; }))
        << "polling goes on for the new attempt";
    spinFor(std::chrono::milliseconds(2 * Xray::kStatusIntervalMs));
    EXPECT_TRUE(reportsName(2, reports)) << "after the disconnect, only the new attempt's reports";
    EXPECT_EQ(run(backend->disconnect()), "");
}

// A daemon slow to take the start: asked before it took it, the tunnel's state read as a tunnel
// gone, and the controller's attempt failed with it. The first poll waits for the start's answer.
TEST_F(XrayTest, TheFirstPollWaitsForTheStartsAnswer) {
    sim.fault({{"method", "StartVpn"}, {"action", "slow"}, {"delay_ms", 6 * Xray::kStatusIntervalMs}, {"times", 1}});
    ASSERT_EQ(connect(), "");
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    EXPECT_EQ(statusChanges(statuses), (std::vector<int>{DISCONNECTED, CONNECTING, CONNECTED}));
    EXPECT_EQ(run(backend->disconnect()), "");
}

TEST_F(XrayTest, AnAttachedTunnelIsWatched) {
    sim.post("/state", {{"vpn_state", 2}, {"vpn_ip", "198.18.9.9"}});
    ASSERT_EQ(connect(true), "");
    EXPECT_EQ(requests("StartVpn"), 0u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(configPath())));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED)) << "its first answer is published";
    EXPECT_TRUE(reportsName(1));
    sim.post("/state", {{"vpn_state", 0}});
    ASSERT_TRUE(awaitStatus(statuses, DISCONNECTED)) << "its dropping is seen";
    EXPECT_EQ(run(backend->disconnect()), "");
}

TEST_F(XrayTest, AFailedStopStillEndsThePolling) {
    ASSERT_EQ(connect(), "");
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    sim.fault({{"method", "StopVpn"}, {"action", "fail"}, {"code", 14}, {"message", "daemon busy"}});
    EXPECT_EQ(run(backend->disconnect()), "gRPC failed - status: daemon busy, status code: 14");
    EXPECT_EQ(statusValues(statuses).back(), DISCONNECTED);
    const std::size_t polls = requests("GetVpnStatusSingle");
    spinFor(std::chrono::milliseconds(3 * Xray::kStatusIntervalMs));
    EXPECT_EQ(requests("GetVpnStatusSingle"), polls);
}

// While connected the tunnel's state is asked every 500 ms for as long as the connection lasts: a
// thread made for each poll cost a core's 1 % at rest, and a timer and a call on the GUI thread for
// each woke it four times a second. The polls run on one thread the back-end keeps for the
// connection, which ends with it, and go on while the GUI thread runs no event at all.
TEST_F(XrayTest, ThePollsOfAConnectionRunOnOneKeptThreadWithoutTheGuiThread) {
    ASSERT_EQ(connect(), "");
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    const pid_t gui = ::gettid();
    std::mutex m;
    std::vector<pid_t> threads;  // the kernel's ids: never reused while a test runs
    auto reports = backend->status().subscribe([&](const StatusPack&) {
        std::lock_guard<std::mutex> lock(m);
        threads.push_back(::gettid());
    });
    // From here the GUI thread runs no event until the polls have been seen.
    constexpr std::size_t kPolls = 6;
    const auto polled = [&] {
        std::lock_guard<std::mutex> lock(m);
        return std::count_if(threads.begin(), threads.end(), [&](pid_t t) { return t != gui; }) >= long(kPolls);
    };
    const bool went = vpntest::waitUntil(polled, 15s);
    reports.unsubscribe();
    ASSERT_TRUE(went) << "the polls went on while the GUI thread ran no event";
    std::set<pid_t> pollThreads;
    {
        std::lock_guard<std::mutex> lock(m);
        for (pid_t t : threads)
            if (t != gui) pollThreads.insert(t);
    }
    EXPECT_EQ(pollThreads.size(), 1u) << "one thread for all the polls of the connection";

    EXPECT_EQ(run(backend->disconnect()), "");
    EXPECT_TRUE(awaitWorkersEnded()) << "the kept thread ends with the polling";
}

}  // namespace
