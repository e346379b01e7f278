// The WireGuard back-end against the daemon simulator, for both protocols: the file it writes
// (read by wg-quick), the command lines it sends, the states it reports while the tunnel comes
// up, drops and is taken down (none once the disconnect has ended), and its faults mended: an
// attach never makes a tunnel, another tunnel never counts as ours, an endpoint without a real
// port is refused, a hung status tool costs one request, the clean-up never lets a file name into
// a command, key material goes with its tunnel, a failed disconnect still ends the polls, a
// teardown waits for a poll still at the daemon, a late poll of an earlier attempt ends none of the
// next one's polls, the manager's log reaches the logs folder without a shell, a taken file name
// gives the tunnel a new name, and values that would add lines are refused.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <algorithm>
#include <climits>
#include <fstream>
#include <regex>

#include "TunnelTestSupport.h"
#include "WgQuickStrip.h"
#include "testsupport/Process.h"
#include "vpn/backends/Wireguard.h"
#include "winshim/testing.h"

namespace {

using namespace tunneltest;

const std::string kApp = "C:/Program Files/Talvex VPN";

class WireguardTest : public TunnelTest, public ::testing::WithParamInterface<int> {
 protected:
    std::shared_ptr<Wireguard> make(int id) {
        auto backend = std::make_shared<Wireguard>(id, services, backendSetup());
        statuses.subscribe_to(backend->status());
        return backend;
    }
    // Subscribes on a worker, as the controller does, and waits for the value.
    bool connect(Wireguard& backend, const ConnectionPreset& preset,
                 const ServerLocation& location = tunnelLocation()) {
        return backend.connect(tunnelConfig(), "203.0.113.7", location, preset, false, ++attempt)
            .subscribe_on(rx::serialize_new_thread())
            .as_blocking()
            .first();
    }
    bool disconnect(Wireguard& backend) {
        auto done = std::make_shared<std::atomic<int>>(0);
        backend.disconnect()
            .subscribe_on(rx::serialize_new_thread())
            .subscribe([done](bool) { *done = 1; }, [done](rx::error_ptr) { *done = 2; });
        return spinUntil([&] { return *done != 0; }) && *done == 1;
    }
    bool serviceRunning(const std::string& service) {
        auto entry = winshim::testing::service(QString::fromStdString(service).toStdWString());
        return entry && entry->state == SERVICE_RUNNING;
    }
    std::string filePath(const std::string& tunnel) { return dataDir() + "/" + tunnel + ".conf"; }
    std::size_t count(const std::string& line) {
        auto all = commandLines();
        return std::count(all.begin(), all.end(), line);
    }
    // Connects a back-end of its own and expects the connection to fail with `error` before a
    // tunnel file is written.
    void expectFailsBeforeWriting(int protocol, const Config& config, const std::string& server,
                                  const ConnectionPreset& preset, const std::string& error) {
        auto backend = std::make_shared<Wireguard>(protocol, services, backendSetup());
        rx::testing::recorder<StatusPack> published;
        published.subscribe_to(backend->status());
        ASSERT_TRUE(backend->connect(config, server, tunnelLocation(), preset, false, 1)
                        .subscribe_on(rx::serialize_new_thread())
                        .as_blocking()
                        .first());
        ASSERT_TRUE(awaitStatus(published, DISCONNECTED));
        EXPECT_EQ(errorText(published.values().back()), error);
        EXPECT_TRUE(QDir(QString::fromStdString(dataDir())).entryList({"vexlink*.conf"}, QDir::Files).isEmpty());
        EXPECT_TRUE(disconnect(*backend));
    }

    rx::testing::recorder<StatusPack> statuses;
    std::uint64_t attempt = 0;
};

TEST_P(WireguardTest, ConnectsReportsDropsAndDisconnects) {
    const int id = GetParam();
    const bool awg = id == VPN_PROTOCOL_VEXLINK_RANDOM;
    const std::string folder = kApp + (awg ? "/awg/amd64" : "/vexlink/0.5.3/x64");
    const std::string manager = folder + (awg ? "/tkxamneziawg.exe" : "/tkxvexlink.exe");
    const std::string tool = "\"" + folder + (awg ? "/tkxawg.exe\"" : "/tkxvl.exe\"");
    const std::string prefix = awg ? "AmneziaWGTunnel$" : "WireGuardTunnel$";
    auto backend = make(id);
    // No handshake until a poll has reported the tunnel coming up: what the polls see then
    // does not hang on how late a loaded machine runs them.
    sim.post("/state", {{"handshake_ms", 600000}});

    ASSERT_TRUE(connect(*backend, tunnelPreset(id, 51820)));
    const std::string name = backend->tunnelName();
    EXPECT_TRUE(std::regex_match(name, std::regex("vexlink[0-9a-z]{8}"))) << name;
    EXPECT_EQ(backend->serviceName(), prefix + name);
    ASSERT_TRUE(awaitStatus(statuses, CONNECTING)) << sim.get("/requests").dump(1);
    sim.post("/state", {{"handshake_ms", 0}});
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED)) << sim.get("/requests").dump(1);
    // Once connected nothing runs on a timer: the tunnel service's watch follows the service
    // manager's change notifications (the drop below is seen through them).
    EXPECT_TRUE(spinUntil([&] {
        const auto timers = backend->findChildren<QTimer*>();
        return std::none_of(timers.begin(), timers.end(), [](const QTimer* t) { return t->isActive(); });
    })) << "a timer still runs while connected";
    std::vector<int> coming = statusValues(statuses);
    coming.pop_back();
    EXPECT_EQ(coming, std::vector<int>(coming.size(), CONNECTING)) << "each poll before the handshake reports";
    EXPECT_FALSE(coming.empty());
    EXPECT_TRUE(serviceRunning(prefix + name));

    // The file as the tunnel manager reads it: private, and a WireGuard configuration to wg-quick.
    const std::string file = filePath(name);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto strip = vpntest::wgQuickStrip(file);
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    EXPECT_EQ(strip.err, "") << "no warning about who may read it";
    EXPECT_NE(strip.out.find("Endpoint = 203.0.113.7:51820\n"), std::string::npos) << strip.out;
    EXPECT_NE(strip.out.find("AllowedIps = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1\n"), std::string::npos);

    EXPECT_EQ(count("\"" + manager + "\" /installtunnelservice \"" + file + "\""), 1u);
    EXPECT_EQ(count("rm \"/Library/Application Support/TalvexVPN/local_network\""), 1u);
    EXPECT_GE(count(tool), 1u);
    // The manager's log is dumped by the manager itself, never through a script file.
    const std::string dump = "\"" + manager + "\" /dumplog";
    EXPECT_TRUE(spinUntil([&] { return count(dump) == 1; }));
    EXPECT_TRUE(QDir(QString::fromStdString(dataDir())).entryList({"*.bat"}).isEmpty());

    ConnectionInfo info = backend->connectionInfo();
    EXPECT_EQ(info.interfaceName, name);
    EXPECT_EQ(info.ipv4Address, awg ? "10.9.0.3" : "10.8.0.2");
    EXPECT_EQ(info.ipv6Address, awg ? "" : "fd00::2");
    for (const auto& p : statuses.values()) EXPECT_TRUE(p.attempt == 0 || p.attempt == 1) << p.attempt;
    EXPECT_EQ(backend->leakProtectionDelay(), std::chrono::milliseconds(1000)) << "a second after the handshake";

    // The service vanishes: the back-end takes the rest down and reports the tunnel lost.
    sim.post("/state", {{"drop_tunnels", true}});
    ASSERT_TRUE(awaitStatus(statuses, DISCONNECTED));
    EXPECT_EQ(errorText(statuses.values().back()), "tq utils failed");
    EXPECT_TRUE(
        spinUntil([&] { return count("taskkill /f /t /IM \"" + manager.substr(folder.size() + 1) + "\"") == 1; }));
    EXPECT_EQ(count("\"" + manager + "\" /uninstalltunnelservice \"" + name + "\""), 1u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file))) << "its keys went with the tunnel";

    // A new connection, then the user's disconnect.
    sim.post("/state", {{"handshake_ms", 0}});
    ASSERT_TRUE(connect(*backend, tunnelPreset(id, 51820)));
    const std::string second = backend->tunnelName();
    EXPECT_NE(second, name);
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    const std::size_t before = commandLines().size();
    ASSERT_TRUE(disconnect(*backend));
    const std::size_t ended = commandLines().size();
    const std::size_t reports = statuses.values().size();
    std::vector<std::string> teardown, all = commandLines();
    std::vector<bool> noLogs, allNoLogs = commandNoLogs();
    for (std::size_t i = before; i < all.size(); ++i)
        if (all[i].find("/dumplog") == std::string::npos && all[i] != tool) {
            teardown.push_back(all[i]);
            noLogs.push_back(allNoLogs[i]);
        }
    EXPECT_EQ(teardown, (std::vector<std::string>{
                            "\"" + manager + "\" /uninstalltunnelservice \"" + second + "\"",
                            "\"" + manager + "\" /removedriver",
                            "netsh interface delete interface \"" + second + "\"",
                            "taskkill /f /t /IM \"" + manager.substr(folder.size() + 1) + "\"",
                        }));
    EXPECT_EQ(noLogs, (std::vector<bool>{false, true, true, false}));
    EXPECT_FALSE(serviceRunning(prefix + second));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(filePath(second))));
    EXPECT_EQ(backend->connectionInfo().interfaceName, "");
    EXPECT_EQ(state()["mac_drop_dns"], 1);
    spinFor(std::chrono::milliseconds(4 * Wireguard::kConnectingPollIntervalMs));
    ASSERT_TRUE(awaitWorkersEnded());
    EXPECT_EQ(commandLines().size(), ended) << "no tool run reached the daemon after the disconnect ended";
    EXPECT_EQ(statuses.values().size(), reports) << "nothing reported after the disconnect ended";
    EXPECT_EQ(sim.requests("EnableDnsLeakProtection").size() + sim.requests("DisableDnsLeakProtection").size(), 0u)
        << "DNS-leak protection is the controller's";
}

// A tunnel an ended program left running is found by its file whatever its name, attached to
// without a new installation, and taken down by the disconnect. The other protocol's idle
// back-end, asked too, finds nothing and stops nothing. Once it is gone, an attach fails and
// makes no tunnel.
TEST_P(WireguardTest, ATunnelLeftRunningIsFoundWhateverItsName) {
    const int id = GetParam();
    const int other = id == VPN_PROTOCOL_VEXLINK ? VPN_PROTOCOL_VEXLINK_RANDOM : VPN_PROTOCOL_VEXLINK;
    const std::string manager = kApp + (id == VPN_PROTOCOL_VEXLINK_RANDOM ? "/awg/amd64/tkxamneziawg.exe"
                                                                          : "/vexlink/0.5.3/x64/tkxvexlink.exe");
    std::string name;
    {
        auto ended = make(id);
        ASSERT_TRUE(connect(*ended, tunnelPreset(id, 51820)));
        ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
        name = ended->tunnelName();
    }
    ASSERT_TRUE(awaitWorkersEnded());
    const auto check = [](Wireguard& backend) {
        const bool up = backend.checkConnection(tunnelConfig()).as_blocking().first();
        QCoreApplication::processEvents();
        return up;
    };

    EXPECT_FALSE(check(*make(other))) << "not a tunnel of that protocol";
    statuses = rx::testing::recorder<StatusPack>();
    auto started = make(id);
    EXPECT_TRUE(check(*started));
    EXPECT_EQ(started->tunnelName(), name);
    const auto attach = [](Wireguard& backend, std::uint64_t attempt) {
        try {
            return backend
                .connect(tunnelConfig(), "203.0.113.7", tunnelLocation(), tunnelPreset(2, 51820), true, attempt)
                .subscribe_on(rx::serialize_new_thread())
                .as_blocking()
                .first();
        } catch (...) {
            return false;
        }
    };
    ASSERT_TRUE(attach(*started, 7));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    ASSERT_TRUE(awaitWorkersEnded());
    EXPECT_EQ(count("\"" + manager + "\" /installtunnelservice \"" + filePath(name) + "\""), 1u) << "not made again";
    EXPECT_EQ(statuses.values().back().attempt, 7u) << "its reports name the attach's attempt";

    ASSERT_TRUE(disconnect(*started));
    EXPECT_EQ(count("\"" + manager + "\" /uninstalltunnelservice \"" + name + "\""), 1u);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(filePath(name))));

    const std::size_t commands = commandLines().size();
    EXPECT_FALSE(attach(*make(id), 8)) << "no tunnel left to attach to";
    EXPECT_EQ(commandLines().size(), commands) << "an attach makes no tunnel";
}

INSTANTIATE_TEST_SUITE_P(Protocols, WireguardTest,
                         ::testing::Values(VPN_PROTOCOL_VEXLINK, VPN_PROTOCOL_VEXLINK_RANDOM));

using WireguardFaults = WireguardTest;

TEST_F(WireguardFaults, AnotherTunnelsHandshakeIsNotOurs) {
    sim.post("/state", {{"handshake_ms", 600000}, {"foreign_tunnel", "othervpn"}});
    auto backend = make(VPN_PROTOCOL_VEXLINK);
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    const std::string tool = "\"" + kApp + "/vexlink/0.5.3/x64/tkxvl.exe\"";
    // One request at a time: when the third poll is asked, the answers to the two before it
    // have been taken.
    ASSERT_TRUE(spinUntil([&] { return count(tool) >= 3; })) << "three polls";
    for (int v : statusValues(statuses)) EXPECT_EQ(v, CONNECTING);
    EXPECT_EQ(backend->connectionInfo().interfaceName, "");

    sim.post("/state", {{"handshake_ms", 0}});
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    EXPECT_EQ(backend->connectionInfo().interfaceName, backend->tunnelName());
    EXPECT_TRUE(disconnect(*backend));
}

TEST_F(WireguardFaults, TheCleanUpRemovesEarlierConnectionsAndKeepsNamesOutOfCommands) {
    for (const char* name : {"vexlinkold1.conf", "vexlinkold2.conf", "vexlink\" & calc & \".conf", "other.conf"})
        std::ofstream(dataDir() + "/" + name) << "[Interface]\n";
    auto backend = make(VPN_PROTOCOL_VEXLINK);
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));

    // Four calls per earlier file, answered before the new tunnel's file is written.
    std::vector<std::string> lines = commandLines();
    ASSERT_GE(lines.size(), 8u);
    std::vector<std::string> cleanup(lines.begin(), lines.begin() + 8);
    std::sort(cleanup.begin(), cleanup.end());
    EXPECT_EQ(cleanup, (std::vector<std::string>{
                           "sc delete \"AmneziaWGTunnel$vexlinkold1\"",
                           "sc delete \"AmneziaWGTunnel$vexlinkold2\"",
                           "sc delete \"WireGuardTunnel$vexlinkold1\"",
                           "sc delete \"WireGuardTunnel$vexlinkold2\"",
                           "sc stop \"AmneziaWGTunnel$vexlinkold1\"",
                           "sc stop \"AmneziaWGTunnel$vexlinkold2\"",
                           "sc stop \"WireGuardTunnel$vexlinkold1\"",
                           "sc stop \"WireGuardTunnel$vexlinkold2\"",
                       }));
    for (const auto& line : lines) EXPECT_EQ(line.find("calc"), std::string::npos) << line;
    QStringList left = QDir(QString::fromStdString(dataDir())).entryList({"*.conf"}, QDir::Files);
    left.removeAll(QString::fromStdString(backend->tunnelName() + ".conf"));  // the installation's own
    EXPECT_EQ(left, QStringList({"other.conf"}));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));

    // The next connect's clean-up takes the running tunnel's service and file.
    const std::string first = backend->tunnelName();
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    EXPECT_FALSE(serviceRunning("WireGuardTunnel$" + first));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(filePath(first))));
    EXPECT_EQ(count("sc delete \"WireGuardTunnel$" + first + "\""), 1u);
    EXPECT_TRUE(disconnect(*backend));
}

TEST_F(WireguardFaults, AnEndpointWithoutARealPortFailsTheInstallation) {
    auto backend = make(VPN_PROTOCOL_VEXLINK_RANDOM);
    ServerLocation location = tunnelLocation();
    location.port_awg = -1;
    ASSERT_TRUE(connect(*backend, tunnelPreset(3, 51820), location));
    ASSERT_TRUE(awaitStatus(statuses, DISCONNECTED));
    EXPECT_EQ(errorText(statuses.values().back()), "VexLink: no valid server port for the endpoint (-1)");
    for (const auto& line : commandLines()) EXPECT_EQ(line.find("/installtunnelservice"), std::string::npos) << line;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(filePath(backend->tunnelName()))));
    EXPECT_TRUE(disconnect(*backend));
}

// A status tool that answers late holds the next polls back; the back-end can go meanwhile.
TEST_F(WireguardFaults, ASlowStatusToolCostsOneRequestAndTheBackendMayGo) {
    auto backend = make(VPN_PROTOCOL_VEXLINK);
    sim.post("/state", {{"handshake_ms", 600000}});
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    const std::string tool = "\"" + kApp + "/vexlink/0.5.3/x64/tkxvl.exe\"";
    sim.fault({{"method", "Execute"}, {"kill", false}, {"action", "delay"}, {"delay_ms", 8000}});
    ASSERT_TRUE(spinUntil([&] { return count(tool) == 1; }));
    spinFor(std::chrono::milliseconds(4 * Wireguard::kConnectingPollIntervalMs));
    EXPECT_EQ(count(tool), 1u) << "no request beside the one outstanding";
    backend.reset();  // with the reply still to come
    // The reply comes to a back-end that has gone, and is dropped.
    ASSERT_TRUE(awaitWorkersEnded(20s));
    QCoreApplication::processEvents();
}

// A disconnect while a poll is still at the daemon waits for its answer before the tunnel is
// taken down: no poll is left unanswered when the teardown's first request arrives.
TEST_F(WireguardFaults, TheTeardownWaitsForAPollUnderWay) {
    auto backend = make(VPN_PROTOCOL_VEXLINK);
    sim.post("/state", {{"handshake_ms", 600000}});
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTING));
    const int late = 1500;
    sim.fault({{"method", "Execute"},
               {"kill", false},
               {"command", "tkxvl.exe"},
               {"action", "delay"},
               {"delay_ms", late},
               {"times", 1}});
    // The late poll has reached the daemon once its fault is used up.
    ASSERT_TRUE(spinUntil([&] { return sim.get("/faults").at("faults").empty(); }));
    const std::string uninstall = "/uninstalltunnelservice";
    ASSERT_TRUE(disconnect(*backend));

    const std::string tool = "\"" + kApp + "/vexlink/0.5.3/x64/tkxvl.exe\"";
    std::vector<nlohmann::json> polls;
    std::optional<std::int64_t> teardownAt;
    for (const auto& r : sim.requests("Execute")) {
        const std::string line = r.at("request").value("commandLine", std::string());
        if (line == tool && !teardownAt) polls.push_back(r);
        if (line.find(uninstall) != std::string::npos && !teardownAt) teardownAt = r.at("at_ms").get<std::int64_t>();
    }
    ASSERT_TRUE(teardownAt.has_value());
    bool lateOne = false;
    for (const auto& p : polls) {
        ASSERT_TRUE(p.contains("answered_ms")) << p.dump();
        const auto answered = p.at("answered_ms").get<std::int64_t>();
        lateOne = lateOne || answered - p.at("at_ms").get<std::int64_t>() >= late;
        EXPECT_LE(answered, *teardownAt) << "the teardown began with a poll still at the daemon";
    }
    EXPECT_TRUE(lateOne) << "the late poll came before the teardown";
}

// The next attempt connects the back-end again without a teardown (as after a failed attempt)
// while a poll of the one before is still at the daemon; that poll is answered once the new
// tunnel has its handshake. Its report is the old attempt's: it ends none of the new one's polls,
// and the new tunnel is reported up.
TEST_F(WireguardFaults, ALatePollOfAnEarlierAttemptEndsNothingOfTheNext) {
    auto backend = make(VPN_PROTOCOL_VEXLINK);
    sim.post("/state", {{"handshake_ms", 600000}});
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTING));
    // The daemon reads the tunnels for this poll only at the end of its delay.
    sim.fault({{"method", "Execute"},
               {"kill", false},
               {"command", "tkxvl.exe"},
               {"action", "slow"},
               {"delay_ms", 4000},
               {"times", 1}});
    ASSERT_TRUE(spinUntil([&] { return sim.get("/faults").at("faults").empty(); }));
    sim.post("/state", {{"handshake_ms", 0}});
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    const auto upFor = [&](std::uint64_t a) {
        for (const StatusPack& p : statuses.values())
            if (p.attempt == a && p.status == CONNECTED && !p.error) return true;
        return false;
    };
    EXPECT_TRUE(spinUntil([&] { return upFor(2); }, 30s)) << "the new tunnel is reported up";
    EXPECT_FALSE(upFor(1)) << "the old attempt's poll reported the new tunnel as its own";
    EXPECT_TRUE(disconnect(*backend));
}

// A teardown that fails still ends the polls and resets the back-end: the tunnel it could not
// remove comes up afterwards unreported, and DNS-leak protection stays off.
TEST_F(WireguardFaults, AFailedDisconnectEndsThePolls) {
    auto backend = make(VPN_PROTOCOL_VEXLINK);
    sim.post("/state", {{"handshake_ms", 600000}});
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTING));
    sim.fault({{"method", "Execute"},
               {"command", "/uninstalltunnelservice"},
               {"action", "fail"},
               {"message", "daemon busy"},
               {"times", 1}});
    EXPECT_FALSE(disconnect(*backend)) << "the teardown's error reaches the caller";
    const std::string tool = "\"" + kApp + "/vexlink/0.5.3/x64/tkxvl.exe\"";
    const std::size_t polls = count(tool);
    const std::size_t published = statuses.values().size();

    ASSERT_TRUE(serviceRunning(backend->serviceName()));
    sim.post("/state", {{"handshake_ms", 0}});
    spinFor(std::chrono::milliseconds(4 * Wireguard::kConnectingPollIntervalMs));
    EXPECT_EQ(count(tool), polls) << "none after the disconnect ended";
    EXPECT_EQ(statuses.values().size(), published);
    for (int v : statusValues(statuses)) EXPECT_NE(v, CONNECTED);
    EXPECT_EQ(state()["dns_leak"]["enabled"], false);
    EXPECT_EQ(backend->connectionInfo().interfaceName, "");
}

// The tunnel manager's log reaches the logs folder: the daemon starts the dump as a program,
// with no shell to redirect its output, and hands the output back for the back-end to write.
TEST_F(WireguardFaults, TheManagersLogIsDumpedIntoTheLogsFolder) {
    QDir().mkpath(QString::fromStdString(dataDir() + "/logs"));
    auto backend = make(VPN_PROTOCOL_VEXLINK_RANDOM);
    ASSERT_TRUE(connect(*backend, tunnelPreset(3, 51820)));
    const std::string name = backend->tunnelName();
    const auto logText = [this] {
        QFile file(QString::fromStdString(dataDir() + "/logs/tkxawg.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    };
    EXPECT_TRUE(spinUntil([&] {
        return logText().find("Installed tunnel service AmneziaWGTunnel$" + name) != std::string::npos;
    })) << logText();
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
    ASSERT_TRUE(disconnect(*backend));
    EXPECT_TRUE(spinUntil([&] {
        return logText().find("Removed tunnel service AmneziaWGTunnel$" + name) != std::string::npos;
    })) << logText();
    for (const auto& line : commandLines()) EXPECT_EQ(line.find('>'), std::string::npos) << line;
}

// A tunnel whose file name is taken in every folder the file may go to (here by folders of
// that name) gets a new name, not a numbered file: the tunnel manager names the service and
// the interface after the file, and the back-end watches and removes what carries its name.
class TakenNameWireguard : public Wireguard {
 public:
    using Wireguard::Wireguard;
    void writeTunnelConfig(QStringList allowedIps) override {
        if (taken.empty()) {
            taken = tunnelName();
            for (auto location : {QStandardPaths::AppLocalDataLocation, QStandardPaths::TempLocation,
                                  QStandardPaths::CacheLocation, QStandardPaths::GenericDataLocation}) {
                const QDir folder(QStandardPaths::writableLocation(location));
                if (folder.exists()) folder.mkdir(QString::fromStdString(taken + ".conf"));
            }
        }
        Wireguard::writeTunnelConfig(allowedIps);
    }
    std::string taken;
};

TEST_F(WireguardFaults, ATakenFileNameGivesTheTunnelANewName) {
    auto backend = std::make_shared<TakenNameWireguard>(VPN_PROTOCOL_VEXLINK, services, backendSetup());
    statuses.subscribe_to(backend->status());
    ASSERT_TRUE(connect(*backend, tunnelPreset(2, 51820)));
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED)) << sim.get("/requests").dump(1);
    const std::string name = backend->tunnelName();
    EXPECT_NE(name, backend->taken);
    EXPECT_TRUE(std::regex_match(name, std::regex("vexlink[0-9a-z]{8}"))) << name;
    EXPECT_EQ(backend->serviceName(), "WireGuardTunnel$" + name);
    EXPECT_TRUE(serviceRunning(backend->serviceName()));
    EXPECT_EQ(backend->connectionInfo().interfaceName, name);
    EXPECT_EQ(QDir(QString::fromStdString(dataDir())).entryList({"vexlink*"}, QDir::Files),
              QStringList({QString::fromStdString(name + ".conf")}))
        << "no numbered file";

    ASSERT_TRUE(disconnect(*backend));
    EXPECT_FALSE(serviceRunning("WireGuardTunnel$" + name));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(filePath(name)))) << "its keys went with the tunnel";
}

// The service's values go into the file only in the form their keys take: a server address or
// a DNS setting that would add a line to it fails the connection before anything is written.
TEST_F(WireguardFaults, ValuesThatWouldAddLinesFailTheConnection) {
    struct Case {
        const char* name;
        std::string server, dns, error;
    } cases[] = {
        {"server address", "203.0.113.7\nPostUp = calc", "10.254.254.254",
         "VexLink: the server address is neither an IP address nor a host name"},
        {"DNS server", "203.0.113.7", "10.254.254.254\nPostUp = calc",
         "VexLink: the DNS server is not a list of IP addresses and host names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailsBeforeWriting(VPN_PROTOCOL_VEXLINK, tunnelConfig(), c.server, tunnelPreset(2, 51820, c.dns),
                                 c.error);
    }
    for (const auto& line : commandLines()) {
        EXPECT_EQ(line.find("/installtunnelservice"), std::string::npos) << line;
        EXPECT_EQ(line.find("PostUp"), std::string::npos) << line;
    }
}

// The template is the web API's: one whose lines would have the tunnel run a command, or that
// the tunnel would not take, fails the connection before anything is written or installed.
TEST_F(WireguardFaults, ATemplateTheTunnelMustNotTakeFailsTheConnection) {
    struct Case {
        int protocol;
        std::string extra, error;
    } cases[] = {
        {VPN_PROTOCOL_VEXLINK, "PostUp = calc.exe\n",
         "VexLink: the service's template asks the tunnel to run a command (PostUp); such a template is not used"},
        {VPN_PROTOCOL_VEXLINK_RANDOM, "PreDown = cmd /c del x\n",
         "VexLink: the service's template asks the tunnel to run a command (PreDown); such a template is not used"},
        {VPN_PROTOCOL_VEXLINK, "Jc = 4\n",
         "VexLink: the service's template has a key the tunnel does not take (Jc in [Interface])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        Config config = tunnelConfig();
        std::string& tmpl = c.protocol == VPN_PROTOCOL_VEXLINK_RANDOM ? config.awg_template : config.wg_template;
        tmpl.insert(tmpl.find("\n") + 1, c.extra);  // into [Interface]
        expectFailsBeforeWriting(c.protocol, config, "203.0.113.7", tunnelPreset(c.protocol, 51820), c.error);
    }
    for (const auto& line : commandLines()) EXPECT_EQ(line.find("/installtunnelservice"), std::string::npos) << line;
}

}  // namespace
