// The daemon simulator itself, as VPN control's tests will lean on it: the calls the
// client never makes, tunnel services that come and go with command lines, command lines
// started as programs without a shell, the TLS tunnel's states over time, the timeline of
// what it holds, the answers in its request log, the faults it shows (slow steps, kill-switch
// answers, dropped links, a restart that keeps the tunnels), and leaving the service table
// tidy when it stops.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "SimDaemon.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "daemon/Tkxd.h"
#include "testsupport/SpinUntil.h"
#include "tkxd.grpc.pb.h"
#include "winshim/lasterror.h"
#include "winshim/testing.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The timeline's entries of `what` (with that event or state, when given), oldest first.
std::vector<json> entriesOf(const std::vector<json>& timeline, const std::string& what, const std::string& which = {}) {
    std::vector<json> out;
    for (const auto& e : timeline)
        if (e.at("what") == what &&
            (which.empty() || e.value("event", std::string()) == which || e.value("state", std::string()) == which))
            out.push_back(e);
    return out;
}

// The timeline as short words, without the changes that came due by time: what happened in
// the order it happened.
std::vector<std::string> story(const std::vector<json>& timeline) {
    std::vector<std::string> out;
    for (const auto& e : timeline) {
        const std::string what = e.at("what");
        if (e.value("event", "") == "handshake" || e.value("state", "") == "CONNECTED" ||
            e.value("state", "") == "DISCONNECTED")
            continue;
        if (what == "kill_switch" || what == "dns_leak")
            out.push_back(what + (e.at("up").get<bool>() ? " up" : " down"));
        else if (what == "dns") out.push_back("dns " + e.at("server").get<std::string>());
        else if (what == "tunnel") out.push_back("tunnel " + e.at("event").get<std::string>());
        else if (what == "vpn") out.push_back("vpn " + e.at("state").get<std::string>());
        else if (what == "daemon") out.push_back("daemon " + e.at("state").get<std::string>());
        else out.push_back(what);
    }
    return out;
}

// The adapter of that name in the shared adapter table, if any.
std::optional<winshim::testing::TestAdapter> adapterNamed(const std::string& name) {
    for (const auto& a : winshim::testing::adapterTable().value_or(std::vector<winshim::testing::TestAdapter>{}))
        if (a.friendlyName == name) return a;
    return std::nullopt;
}

// A tunnel configuration as the tunnel manager accepts it.
const char* const kWireguardFile =
    "[Interface]\nPrivateKey = aNnhPaSYzV+S8JsDb/cfZyb927FRypOpKb/9wX32n3I=\nAddress = 10.8.0.2/32, fd00::2/128\n"
    "DNS = 10.254.254.254\n\n[Peer]\nPublicKey = WiEkG+nche4gvnO3RUlIfMhKv6p2hmi1Al12lYYsAWo=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.7:51820\n";

// A TLS tunnel start whose configuration file (written into `folder`) matches it.
SingBoxSettings tlsSettings(const std::string& folder) {
    SingBoxSettings settings;
    settings.singbox_path = "C:/app/tkxtlsplus/amd64/tkxtlsplus.exe";
    settings.config_file = folder + "/vexlink.json";
    settings.endpoint = "203.0.113.9";
    settings.local_address = "198.18.4.5";
    settings.iface_name = "vexlinktls";
    std::ofstream(settings.config_file)
        << R"({"inbounds": [{"type": "tun", "interface_name": "vexlinktls", "address": ["198.18.4.5/32"]}],)"
        << R"( "outbounds": [{"tag": "proxy", "server": "203.0.113.9", "server_port": 443}]})";
    return settings;
}

class Simulator : public ::testing::Test {
 protected:
    void SetUp() override {
        sim.start({"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"});
        channel = makeDaemonChannel(ServiceExecuter::getCreds().as_blocking().first());
        stub = tkxd::TkxdService::NewStub(channel);
        client = std::make_unique<Tkxd>(channel, std::chrono::seconds(5));
    }

    std::unique_ptr<grpc::ClientContext> context(std::chrono::milliseconds deadline = 5s) {
        auto c = std::make_unique<grpc::ClientContext>();
        c->set_deadline(std::chrono::system_clock::now() + deadline);
        return c;
    }

    // One Execute of `line`, as the client sends it.
    grpc::Status execute(const std::string& line, std::chrono::milliseconds deadline = 5s) {
        tkxd::TaskRequest q;
        q.set_id("task-" + std::to_string(++tasks));
        q.set_command_line(line);
        tkxd::TaskReply reply;
        return stub->Execute(context(deadline).get(), q, &reply);
    }

    // The tunnel manager's install line of a tunnel `name` (its file written first).
    std::string installLine(const std::string& manager, const std::string& name) {
        const std::string config = sim.root() + "/" + name + ".conf";
        std::ofstream(config) << kWireguardFile;
        return "\"" + manager + "\" /installtunnelservice \"" + config + "\"";
    }

    grpc::Status engage(bool* result = nullptr) {
        tkxd::EnableKillSwitchRequest q;
        q.set_ks_exec("C:/app/tkxkillswitch.exe");
        tkxd::EnableKillSwitchReply reply;
        const grpc::Status status = stub->EnableKillswitch(context().get(), q, &reply);
        if (result) *result = reply.result();
        return status;
    }

    grpc::Status release(bool* result = nullptr) {
        tkxd::DisableKillSwitchReply reply;
        const grpc::Status status = stub->DisableKillswitch(context().get(), {}, &reply);
        if (result) *result = reply.result();
        return status;
    }

    bool blockHeld() { return sim.get("/state?tasks=0")["kill_switch"]["enabled"].get<bool>(); }

    static constexpr const char* kManager = "C:/app/vexlink/0.5.3/x64/tkxvexlink.exe";
    static constexpr const char* kRandomManager = "C:/app/awg/amd64/tkxamneziawg.exe";
    int tasks = 0;

    SimDaemon sim;
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<tkxd::TkxdService::Stub> stub;
    std::unique_ptr<Tkxd> client;
};

}  // namespace

TEST_F(Simulator, ServesTheCallsTheClientNeverMakes) {
    tkxd::KillSwitchEnabledReply ks;
    ASSERT_TRUE(stub->IsKillswitchEnabled(context().get(), {}, &ks).ok());
    EXPECT_FALSE(ks.result());
    client->enableKillSwitch("", {}).as_blocking().first();
    ASSERT_TRUE(stub->IsKillswitchEnabled(context().get(), {}, &ks).ok());
    EXPECT_TRUE(ks.result());

    tkxd::EnableLockDownReply on;
    tkxd::LockDownEnabledReply locked;
    tkxd::DisableLockDownReply off;
    ASSERT_TRUE(stub->EnableLockDown(context().get(), {}, &on).ok());
    ASSERT_TRUE(stub->IsLockDownEnabled(context().get(), {}, &locked).ok());
    EXPECT_TRUE(on.result() && locked.result());
    ASSERT_TRUE(stub->DisableLockDown(context().get(), {}, &off).ok());
    ASSERT_TRUE(stub->IsLockDownEnabled(context().get(), {}, &locked).ok());
    EXPECT_FALSE(locked.result());

    tkxd::SetDnsRequest dns;
    dns.set_dns("10.254.254.254");
    tkxd::SetDnsReply dnsReply;
    ASSERT_TRUE(stub->SetDns(context().get(), dns, &dnsReply).ok());
    EXPECT_TRUE(dnsReply.ok());
    EXPECT_EQ(sim.get("/state")["dns"], "10.254.254.254");

    client->enableRouteSplit({"5.8.0.0/16", "2.60.0.0/14"}).as_blocking().first();
    tkxd::IsRouteSplitActiveReply split;
    ASSERT_TRUE(stub->IsRouteSplitActive(context().get(), {}, &split).ok());
    EXPECT_TRUE(split.enabled());
    EXPECT_EQ(split.active_route_count(), 2u);

    sim.post("/state", {{"vpn_state", 2}, {"vpn_ip", "172.19.0.2"}});
    auto ctx = context();
    auto stream = stub->GetVpnStatus(ctx.get(), {});
    tkxd::VpnStatus item;
    ASSERT_TRUE(stream->Read(&item));
    EXPECT_EQ(item.state(), tkxd::CONNECTED);
    EXPECT_FALSE(stream->Read(&item));
    EXPECT_TRUE(stream->Finish().ok());
}

TEST_F(Simulator, TunnelServicesComeAndGoWithTheirCommandLines) {
    const std::string manager = "\"C:/app/vexlink/0.5.3/x64/tkxvexlink.exe\"";
    const std::string tool = "\"C:/app/vexlink/0.5.3/x64/tkxvl.exe\"";
    auto run = [&](const std::string& line) { return client->execute(line, false).as_blocking().first().message; };
    auto install = [&](const std::string& managerPath, const std::string& name) {
        const std::string config = sim.root() + "/" + name + ".conf";
        std::ofstream(config) << kWireguardFile;
        return run(managerPath + " /installtunnelservice \"" + config + "\"");
    };
    EXPECT_EQ(run(tool), "");
    winshim::testing::setAdapters({});

    EXPECT_EQ(install(manager, "vexlinkab12cd34"), "");
    auto adapter = adapterNamed("vexlinkab12cd34");
    ASSERT_TRUE(adapter.has_value());
    ASSERT_EQ(adapter->ipv4.size(), 1u);
    EXPECT_EQ(adapter->ipv4[0].first, "10.8.0.2");
    auto service = winshim::testing::service(L"WireGuardTunnel$vexlinkab12cd34");
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->state, SERVICE_RUNNING);
    std::string status = run(tool);
    EXPECT_NE(status.find("interface: vexlinkab12cd34\n"), std::string::npos) << status;
    EXPECT_NE(status.find("latest handshake: 2 seconds ago"), std::string::npos) << status;

    run(manager + " /uninstalltunnelservice \"vexlinkab12cd34\"");
    EXPECT_FALSE(winshim::testing::service(L"WireGuardTunnel$vexlinkab12cd34").has_value());
    EXPECT_FALSE(adapterNamed("vexlinkab12cd34").has_value());
    EXPECT_EQ(run(tool), "");

    // An earlier connection's service, stopped and deleted by the clean-up.
    const std::string awgManager = "\"C:/app/awg/amd64/tkxamneziawg.exe\"";
    install(awgManager, "vexlinkold");
    run("sc stop \"AmneziaWGTunnel$vexlinkold\"");
    EXPECT_EQ(winshim::testing::service(L"AmneziaWGTunnel$vexlinkold")->state, SERVICE_STOPPED);
    EXPECT_EQ(run("\"C:/app/awg/amd64/tkxawg.exe\""), "");  // a stopped tunnel is not reported
    run("sc delete \"AmneziaWGTunnel$vexlinkold\"");
    EXPECT_FALSE(winshim::testing::service(L"AmneziaWGTunnel$vexlinkold").has_value());

    // The interface deletion takes the adapter; ending a manager ends its own tunnels only.
    install(manager, "vexlinkwg");
    install(awgManager, "vexlinkawg");
    run("netsh interface delete interface \"vexlinkwg\"");
    EXPECT_FALSE(adapterNamed("vexlinkwg").has_value());
    EXPECT_TRUE(adapterNamed("vexlinkawg").has_value());
    run("taskkill /f /t /IM \"tkxvexlink.exe\"");
    EXPECT_FALSE(winshim::testing::service(L"WireGuardTunnel$vexlinkwg").has_value());
    EXPECT_TRUE(winshim::testing::service(L"AmneziaWGTunnel$vexlinkawg").has_value());
}

TEST_F(Simulator, TheTunnelManagerRefusesWhatIsNoWireGuardConfiguration) {
    const std::string manager = "\"C:/app/vexlink/0.5.3/x64/tkxvexlink.exe\"";
    struct Case {
        std::string name, text, error;
    } cases[] = {
        {"vexlinkab12cd34x", kWireguardFile, "the configuration file must be an interface name followed by .conf"},
        {"vexlink1", "{\"inbounds\": []}\n", "line 1 is not a key = value line of a section"},
        {"vexlink2", "[Interface]\nAddress = 10.0.0.2/32\n", "the interface has no valid private key"},
        {"vexlink3", "[Interface]\nPrivateKey = short\n", "the interface has no valid private key"},
        {"vexlink4", std::string(kWireguardFile) + "[Peer]\nEndpoint = 1.2.3.4:5\n", "a peer has no valid public key"},
        {"vexlink5", std::string(kWireguardFile) + "[Tunnel]\n", "unknown section [Tunnel]"},
    };
    for (const auto& c : cases) {
        const std::string config = sim.root() + "/" + c.name + ".conf";
        std::ofstream(config) << c.text;
        EXPECT_EQ(
            client->execute(manager + " /installtunnelservice \"" + config + "\"", false).as_blocking().first().message,
            "Error: " + c.error + "\r\n");
    }
    EXPECT_EQ(client->execute(manager + " /installtunnelservice \"" + sim.root() + "/vexlinkgone.conf\"", false)
                  .as_blocking()
                  .first()
                  .message,
              "Error: cannot open " + sim.root() + "/vexlinkgone.conf\r\n");
    EXPECT_TRUE(sim.get("/state")["tunnels"].empty());
}

TEST_F(Simulator, TunnelFaultsOnRequest) {
    const std::string manager = "\"C:/app/awg/amd64/tkxamneziawg.exe\"";
    const std::string tool = "\"C:/app/awg/amd64/tkxawg.exe\"";
    const std::string config = sim.root() + "/vexlinkab12cd34.conf";
    std::ofstream(config) << kWireguardFile;
    client->execute(manager + " /installtunnelservice \"" + config + "\"", false).as_blocking().first();

    // Someone else's tunnel heads the report.
    sim.post("/state", {{"foreign_tunnel", "othervpn"}});
    std::string status = client->execute(tool, false).as_blocking().first().message;
    EXPECT_EQ(status.rfind("interface: othervpn\n", 0), 0u) << status;
    EXPECT_NE(status.find("interface: vexlinkab12cd34\n"), std::string::npos) << status;

    // A dropped tunnel: its service is gone from the table.
    sim.post("/state", {{"drop_tunnels", true}, {"foreign_tunnel", ""}});
    EXPECT_FALSE(winshim::testing::service(L"AmneziaWGTunnel$vexlinkab12cd34").has_value());
    EXPECT_EQ(client->execute(tool, false).as_blocking().first().message, "");

    // A refused start, then one whose file does not match the request.
    SingBoxSettings settings = tlsSettings(sim.root());
    sim.post("/state", {{"refuse_start", "the core is missing"}});
    EXPECT_FALSE(client->startVpn(settings).as_blocking().first());
    EXPECT_EQ(client->getVpnStatus().as_blocking().first().state, DISCONNECTED);
    sim.post("/state", {{"refuse_start", ""}});
    settings.local_address = "198.18.0.9";
    EXPECT_FALSE(client->startVpn(settings).as_blocking().first());
    settings.config_file = sim.root() + "/missing.json";
    EXPECT_FALSE(client->startVpn(settings).as_blocking().first());
    EXPECT_EQ(sim.get("/state")["vpn"]["state"], 0);
    EXPECT_TRUE(entriesOf(sim.timeline(), "vpn").empty()) << "a refused start changes nothing";
}

// The daemon starts a command line as a program: double quotes group words, nothing
// redirects output or runs a script, and a program the machine does not have fails the task.
TEST_F(Simulator, CommandLinesStartProgramsWithoutAShell) {
    const std::string manager = "\"C:/app/vexlink/0.5.3/x64/tkxvexlink.exe\"";
    const std::string config = sim.root() + "/vexlinkab12cd34.conf";
    std::ofstream(config) << kWireguardFile;
    auto run = [&](const std::string& line) { return client->execute(line, false).as_blocking().first(); };
    run(manager + " /installtunnelservice \"" + config + "\"");
    run(manager + " /uninstalltunnelservice \"vexlinkab12cd34\"");

    // The manager prints its log; a redirection is one more word, which it refuses.
    const TaskStatusPack dump = run(manager + " /dumplog");
    EXPECT_EQ(dump.state, 2);
    EXPECT_EQ(dump.message,
              "[TUN] [vexlinkab12cd34] Installed tunnel service WireGuardTunnel$vexlinkab12cd34\r\n"
              "[TUN] [vexlinkab12cd34] Removed tunnel service WireGuardTunnel$vexlinkab12cd34\r\n");
    EXPECT_EQ(run("\"C:/app/awg/amd64/tkxamneziawg.exe\" /dumplog").message, "") << "each manager has its own log";
    const std::string logFile = sim.root() + "/tkxwg.log";
    EXPECT_EQ(run(manager + " /dumplog > \"" + logFile + "\"").message, "Error: unexpected argument >\r\n");
    EXPECT_EQ(run(manager + " /dumplog>\"" + logFile + "\"").message,
              "Error: unknown switch /dumplog>" + logFile + "\r\n");

    for (const std::string& line :
         {"cmd /c echo x > \"" + logFile + "\"", std::string("C:/Users/u/AppData/Local/tkxwg.bat"),
          std::string("touch \"/Library/Application Support/TalvexVPN/local_network\""), std::string()}) {
        const TaskStatusPack pack = run(line);
        EXPECT_EQ(pack.state, 3) << line;
        EXPECT_EQ(pack.error_code, 2) << line;
        EXPECT_EQ(pack.error_message, "The system cannot find the file specified.") << line;
    }
    EXPECT_FALSE(std::filesystem::exists(logFile));
}

TEST_F(Simulator, TheTlsTunnelConnectsAndDisconnectsWhenItsTimeComes) {
    // Held for an hour, then let go: a time told while a change is under way counts from its
    // beginning.
    sim.post("/state", {{"connect_ms", 3600000}, {"disconnect_ms", 3600000}});
    winshim::testing::setAdapters({});
    SingBoxSettings settings = tlsSettings(sim.root());
    ASSERT_TRUE(client->startVpn(settings).as_blocking().first());
    EXPECT_EQ(client->getVpnStatus().as_blocking().first().state, CONNECTING);
    EXPECT_FALSE(adapterNamed("vexlinktls").has_value());
    sim.post("/state", {{"connect_ms", 0}});
    const Tkxd::VpnStatus status = client->getVpnStatus().as_blocking().first();
    EXPECT_EQ(status.state, CONNECTED);
    EXPECT_EQ(status.ip_address, "198.18.4.5");
    auto adapter = adapterNamed("vexlinktls");  // the tunnel's adapter holds its address
    ASSERT_TRUE(adapter.has_value());
    EXPECT_EQ(adapter->ipv4.at(0).first, "198.18.4.5");

    ASSERT_TRUE(client->stopVpn().as_blocking().first());
    EXPECT_EQ(client->getVpnStatus().as_blocking().first().state, DISCONNECTING);
    sim.post("/state", {{"disconnect_ms", 0}});
    EXPECT_EQ(client->getVpnStatus().as_blocking().first().state, DISCONNECTED);
    EXPECT_FALSE(adapterNamed("vexlinktls").has_value());
}

// Watchers line up when a tunnel came up with what they saw meanwhile: the state says when, in
// milliseconds of the system clock (the request log's clock).
TEST_F(Simulator, TheStateSaysWhenEachTunnelIsUp) {
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    constexpr std::int64_t kHour = 3600000;
    sim.post("/state", {{"connect_ms", kHour}, {"handshake_ms", kHour}});
    const std::int64_t before = now();
    ASSERT_TRUE(client->startVpn(tlsSettings(sim.root())).as_blocking().first());
    const std::string config = sim.root() + "/vexlinkab12cd34.conf";
    std::ofstream(config) << kWireguardFile;
    client->execute("\"C:/app/vexlink/0.5.3/x64/tkxvexlink.exe\" /installtunnelservice \"" + config + "\"", false)
        .as_blocking()
        .first();
    auto state = sim.get("/state?tasks=0");
    EXPECT_FALSE(state.contains("tasks")) << "left out for readers that poll";
    const auto tunnel = state["tunnels"].at(0);
    EXPECT_GE(tunnel["installed_at_ms"].get<std::int64_t>(), before);
    EXPECT_EQ(tunnel["handshake_at_ms"].get<std::int64_t>() - tunnel["installed_at_ms"].get<std::int64_t>(), kHour);
    EXPECT_GE(state["vpn"]["connected_at_ms"].get<std::int64_t>(), before + kHour) << "due in an hour";

    sim.post("/state", {{"connect_ms", 0}});
    state = sim.get("/state");
    EXPECT_EQ(state["vpn"]["state"], 2);
    EXPECT_LE(state["vpn"]["connected_at_ms"].get<std::int64_t>(), now()) << "up since its start";
    EXPECT_GE(state["vpn"]["connected_at_ms"].get<std::int64_t>(), before);
    ASSERT_TRUE(client->stopVpn().as_blocking().first());
    EXPECT_TRUE(sim.get("/state")["vpn"]["connected_at_ms"].is_null()) << "on its way down";
}

// The end of the process is kept in the timeline it leaves: its tunnels removed with it, the
// daemon stopped.
TEST_F(Simulator, StoppingLeavesTheServiceStoppedAndThePipeGone) {
    EXPECT_EQ(winshim::testing::service(L"tkxd")->processId, static_cast<DWORD>(sim.pid()));
    ASSERT_TRUE(execute(installLine(kManager, "vexlinkend")).ok());
    sim.clearTimeline();
    sim.stop();
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_STOPPED);
    EXPECT_FALSE(WaitNamedPipeW(ServiceExecuter::kPipeName.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    const auto ended = sim.timeline();
    EXPECT_EQ(story(ended), (std::vector<std::string>{"daemon stopped", "links_dropped", "tunnel removed"}));
    EXPECT_FALSE(entriesOf(ended, "daemon").at(0).contains("restart"));
}

// Each change of what the daemon holds is in its timeline, stamped when it happened; a
// handshake and the TLS core's next state, which come due by time, are stamped at the moment
// they came due however late anyone looks.
TEST_F(Simulator, TheTimelineStampsEachChangeWhenItHappened) {
    constexpr int kHandshakeMs = 300, kConnectMs = 250;
    sim.post("/state", {{"handshake_ms", kHandshakeMs}, {"connect_ms", kConnectMs}});
    sim.clearTimeline();
    ASSERT_TRUE(engage().ok());
    tkxd::SetDnsRequest dns;
    dns.set_dns("10.254.254.254");
    tkxd::SetDnsReply dnsReply;
    ASSERT_TRUE(stub->SetDns(context().get(), dns, &dnsReply).ok());
    tkxd::EnableDnsLeakProtectionRequest leak;
    leak.set_dns_leak_exec("C:/app/tkxdnsleak.exe");
    tkxd::DnsLeakReply leakReply;
    ASSERT_TRUE(stub->EnableDnsLeakProtection(context().get(), leak, &leakReply).ok());
    ASSERT_TRUE(stub->DisableDnsLeakProtection(context().get(), {}, &leakReply).ok());
    ASSERT_TRUE(release().ok());
    ASSERT_TRUE(execute(installLine(kManager, "vexlinkab12cd34")).ok());
    ASSERT_TRUE(client->startVpn(tlsSettings(sim.root())).as_blocking().first());

    // Nobody looks until both have long come.
    const std::int64_t due = nowMs() + std::max(kHandshakeMs, kConnectMs);
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(due + 300)));
    sim.post("/state", {{"disconnect_ms", 0}});
    ASSERT_TRUE(client->stopVpn().as_blocking().first());
    ASSERT_TRUE(execute("sc stop \"WireGuardTunnel$vexlinkab12cd34\"").ok());
    ASSERT_TRUE(execute("\"" + std::string(kManager) + "\" /uninstalltunnelservice \"vexlinkab12cd34\"").ok());

    const auto timeline = sim.timeline();
    EXPECT_EQ(story(timeline),
              (std::vector<std::string>{"kill_switch up", "dns 10.254.254.254", "dns_leak up", "dns_leak down",
                                        "kill_switch down", "tunnel installed", "tunnel running", "vpn CONNECTING",
                                        "vpn DISCONNECTING", "tunnel stopped", "tunnel removed"}));
    for (std::size_t i = 1; i < timeline.size(); ++i) {
        EXPECT_GT(timeline[i]["seq"], timeline[i - 1]["seq"]);
        EXPECT_GE(timeline[i]["at_ms"], timeline[i - 1]["at_ms"]) << "in the order of their stamps";
    }
    EXPECT_EQ(entriesOf(timeline, "dns_leak", "").at(0)["dns"], "10.254.254.254");
    const json installed = entriesOf(timeline, "tunnel", "installed").at(0);
    EXPECT_EQ(installed["service"], "WireGuardTunnel$vexlinkab12cd34");
    EXPECT_EQ(installed["name"], "vexlinkab12cd34");
    EXPECT_EQ(installed["protocol"], "vexlink");
    const auto handshakes = entriesOf(timeline, "tunnel", "handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0]["at_ms"].get<std::int64_t>(), installed["at_ms"].get<std::int64_t>() + kHandshakeMs);
    const auto connecting = entriesOf(timeline, "vpn", "CONNECTING");
    const auto connected = entriesOf(timeline, "vpn", "CONNECTED");
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0]["at_ms"].get<std::int64_t>(), connecting.at(0)["at_ms"].get<std::int64_t>() + kConnectMs);
    EXPECT_EQ(connected[0]["state_number"], 2);
    const auto disconnected = entriesOf(timeline, "vpn", "DISCONNECTED");
    ASSERT_EQ(disconnected.size(), 1u) << "a stop that takes no time is done at once";
    EXPECT_EQ(disconnected[0]["at_ms"], entriesOf(timeline, "vpn", "DISCONNECTING").at(0)["at_ms"]);
}

// A reader that asks for what came since a moment gets every entry stamped then or later; a
// cleared timeline still gets the changes that were to come.
TEST_F(Simulator, TheTimelineIsReadSinceAMomentAndCleared) {
    sim.post("/state", {{"handshake_ms", 3600000}});
    ASSERT_TRUE(engage().ok());
    ASSERT_TRUE(release().ok());
    ASSERT_TRUE(execute(installLine(kRandomManager, "vexlinkrnd")).ok());
    const auto all = sim.timeline();
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(story(all).front(), "daemon running") << "its start heads the record";
    for (const auto& entry : all) {
        const std::int64_t since = entry["at_ms"];
        std::vector<json> expected;
        std::copy_if(all.begin(), all.end(), std::back_inserter(expected),
                     [&](const json& e) { return e["at_ms"].get<std::int64_t>() >= since; });
        EXPECT_EQ(sim.timeline(since), expected) << "since " << since;
    }
    EXPECT_THROW(sim.get("/timeline?since=next"), std::runtime_error);

    sim.clearTimeline();
    const std::int64_t cleared = nowMs();
    sim.post("/state", {{"handshake_ms", 0}});  // the handshake under way comes now
    const auto after = sim.timeline();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_GE(after[0]["at_ms"].get<std::int64_t>(), cleared);
    EXPECT_EQ(after[0]["event"], "handshake");
    EXPECT_EQ(after[0]["protocol"], "vexlink_random");

    sim.post("/reset", json::object());
    EXPECT_TRUE(sim.timeline().empty());
}

// Each request's record says when its answer went out and what it was, or when the call ended
// without one.
TEST_F(Simulator, TheRequestLogSaysWhenAndWhatEachCallWasAnswered) {
    const struct {
        const char* name;
        json fault;  // on IsKillswitchEnabled, once; null: none
        std::chrono::milliseconds deadline;
        json reply;  // null: no reply
        int status;
        std::string raw;
        bool ended;
        int lateMs;
    } cases[] = {
        {"a reply, its false field shown", nullptr, 5s, {{"result", false}}, 0, "", false, 0},
        {"a failure", {{"action", "fail"}, {"code", 14}, {"message", "away"}}, 5s, nullptr, 14, "", false, 0},
        {"raw bytes", {{"action", "raw"}, {"raw_base64", "CAE="}}, 5s, nullptr, 0, std::string("\x08\x01"), false, 0},
        {"a late reply", {{"action", "delay"}, {"delay_ms", 200}}, 5s, {{"result", false}}, 0, "", false, 200},
        {"never: the client gives up", {{"action", "hang"}}, 300ms, nullptr, 0, "", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) {
            json fault = c.fault;
            fault["method"] = "IsKillswitchEnabled";
            fault["times"] = 1;
            sim.fault(fault);
        }
        tkxd::KillSwitchEnabledReply reply;
        const grpc::Status status = stub->IsKillswitchEnabled(context(c.deadline).get(), {}, &reply);
        EXPECT_EQ(status.ok(), c.status == 0 && !c.ended);
        // The server learns of a client that gave up a moment later.
        ASSERT_TRUE(tkxtest::spinUntil([&] {
            const auto call = sim.calls("IsKillswitchEnabled").back();
            return call.answeredMs || call.endedMs;
        }));
        const auto call = sim.calls("IsKillswitchEnabled").back();
        EXPECT_EQ(call.reply, c.reply);
        EXPECT_EQ(call.status, c.status);
        if (c.status != 0) {
            EXPECT_EQ(call.statusMessage, "away");
        }
        EXPECT_EQ(call.rawReply, c.raw);
        EXPECT_EQ(call.endedMs.has_value(), c.ended);
        EXPECT_EQ(call.answeredMs.has_value(), !c.ended);
        if (call.answeredMs) {
            EXPECT_GE(*call.answeredMs, call.atMs + c.lateMs);
        }
    }
}

// The kill switch's engage and release answered otherwise than they went: where the block
// stands afterwards, as the state and the timeline tell it.
TEST_F(Simulator, KillSwitchAnswersAndWhereTheBlockStands) {
    const struct {
        const char* name;
        bool engagedBefore;
        json fault;
        bool releaseCall;
        bool ok, result, blockAfter;
    } cases[] = {
        {"an engage answered false with the block up",
         false,
         {{"method", "EnableKillswitch"}, {"action", "reply"}, {"reply", {{"result", false}}}},
         false,
         true,
         false,
         true},
        {"an engage refused", false, {{"method", "EnableKillswitch"}, {"action", "fail"}}, false, false, false, false},
        {"a release refused: the block stays",
         true,
         {{"method", "DisableKillswitch"}, {"action", "fail"}},
         true,
         false,
         false,
         true},
        {"a release answered false with the block kept",
         true,
         {{"method", "DisableKillswitch"}, {"action", "reply"}, {"reply", {{"result", false}}}, {"carry_out", false}},
         true,
         true,
         false,
         true},
        {"a release answered false with the block gone",
         true,
         {{"method", "DisableKillswitch"}, {"action", "reply"}, {"reply", {{"result", false}}}},
         true,
         true,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.post("/reset", json::object());
        if (c.engagedBefore) {
            ASSERT_TRUE(engage().ok());
        }
        json fault = c.fault;
        fault["times"] = 1;
        sim.fault(fault);
        bool result = true;
        const grpc::Status status = c.releaseCall ? release(&result) : engage(&result);
        EXPECT_EQ(status.ok(), c.ok) << status.error_message();
        if (status.ok()) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(blockHeld(), c.blockAfter);
        const auto told = entriesOf(sim.timeline(), "kill_switch");
        EXPECT_EQ(!told.empty() && told.back()["up"].get<bool>(), c.blockAfter);
    }
}

// "slow": the daemon works on the call, then does it and answers; "delay": it does it at
// once and answers late. A slow read tells what the daemon holds at its end.
TEST_F(Simulator, SlowWorkLandsLateALateAnswerDoesNot) {
    for (const std::string action : {"slow", "delay"}) {
        SCOPED_TRACE(action);
        sim.post("/reset", json::object());
        sim.fault({{"method", "Execute"}, {"action", action}, {"delay_ms", 300}, {"times", 1}});
        ASSERT_TRUE(execute(installLine(kManager, "vexlinkslow")).ok());
        const auto call = sim.calls("Execute").back();
        const std::int64_t installed = entriesOf(sim.timeline(), "tunnel", "installed").at(0)["at_ms"];
        ASSERT_TRUE(call.answeredMs);
        if (action == "slow") {
            EXPECT_GE(installed, call.atMs + 300);
            EXPECT_GE(*call.answeredMs, installed);
        } else {
            EXPECT_GE(*call.answeredMs, installed + 300);
        }
    }

    sim.post("/reset", json::object());
    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "slow"}, {"delay_ms", 1000}, {"times", 1}});
    auto read = std::async(std::launch::async, [this] {
        tkxd::KillSwitchEnabledReply reply;
        EXPECT_TRUE(stub->IsKillswitchEnabled(context().get(), {}, &reply).ok());
        return reply.result();
    });
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !sim.calls("IsKillswitchEnabled").empty(); }));
    ASSERT_TRUE(engage().ok());
    const bool answer = read.get();
    const auto call = sim.calls("IsKillswitchEnabled").back();
    const std::int64_t up = entriesOf(sim.timeline(), "kill_switch").at(0)["at_ms"];
    // The read was done between its work's end and its answer.
    if (up < call.atMs + 1000) {
        EXPECT_TRUE(answer) << "the block came up before the read's work ended";
    }
    if (up > *call.answeredMs) {
        EXPECT_FALSE(answer);
    }
}

// Slow work whose client gave up (its deadline passed) is still done: the daemon finishes what it
// began, though the call has ended and its context is gone.
TEST_F(Simulator, SlowWorkOutlivesItsCall) {
    sim.fault({{"method", "Execute"}, {"action", "slow"}, {"delay_ms", 600}, {"times", 1}});
    EXPECT_EQ(execute(installLine(kManager, "vexlinkgone"), 100ms).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !entriesOf(sim.timeline(), "tunnel", "installed").empty(); }));
    EXPECT_TRUE(sim.calls("Execute").back().endedMs);
    EXPECT_TRUE(sim.get("/info").contains("pid")) << "the simulator goes on";
}

// A slow connect or teardown of one protocol: its step's call only, the step's effect landing
// after the work.
TEST_F(Simulator, ASlowStepIsEachProtocolsOwn) {
    struct Step {
        std::string protocol, step;
    };
    const Step steps[] = {{"vexlink", "connect"},         {"vexlink", "teardown"}, {"vexlink_random", "connect"},
                          {"vexlink_random", "teardown"}, {"tls_plus", "connect"}, {"tls_plus", "teardown"}};
    const SingBoxSettings tls = tlsSettings(sim.root());
    // Runs a step; returns the timeline's entry of its effect (null when it had none).
    auto run = [&](const Step& s) {
        const std::int64_t before = nowMs();
        std::vector<json> effect;
        if (s.protocol == "tls_plus") {
            EXPECT_TRUE(s.step == "connect" ? client->startVpn(tls).as_blocking().first()
                                            : client->stopVpn().as_blocking().first());
            effect = entriesOf(sim.timeline(before), "vpn", s.step == "connect" ? "CONNECTING" : "DISCONNECTING");
        } else {
            const std::string manager = s.protocol == "vexlink" ? kManager : kRandomManager;
            EXPECT_TRUE(execute(s.step == "connect" ? installLine(manager, "vexlinkstep")
                                                    : "\"" + manager + "\" /uninstalltunnelservice \"vexlinkstep\"")
                            .ok());
            effect = entriesOf(sim.timeline(before), "tunnel", s.step == "connect" ? "installed" : "removed");
        }
        return effect.empty() ? json() : effect[0];
    };
    for (const auto& slow : steps) {
        SCOPED_TRACE(slow.protocol + " " + slow.step);
        sim.post("/reset", json::object());
        sim.fault(
            {{"protocol", slow.protocol}, {"step", slow.step}, {"action", "slow"}, {"delay_ms", 300}, {"times", 1}});
        for (const auto& other : steps)
            if (other.protocol != slow.protocol || other.step != slow.step) run(other);
        EXPECT_EQ(sim.get("/faults")["faults"].size(), 1u) << "no other step is slowed";
        if (slow.step == "teardown") run({slow.protocol, "connect"});
        const json effect = run(slow);
        ASSERT_FALSE(effect.is_null());
        const auto call =
            sim.calls(slow.protocol == "tls_plus" ? (slow.step == "connect" ? "StartVpn" : "StopVpn") : "Execute")
                .back();
        EXPECT_TRUE(sim.get("/faults")["faults"].empty());
        EXPECT_GE(effect["at_ms"].get<std::int64_t>(), call.atMs + 300);
        ASSERT_TRUE(call.answeredMs);
        EXPECT_GE(*call.answeredMs, effect["at_ms"].get<std::int64_t>());
    }
    EXPECT_THROW(sim.fault({{"protocol", "tls_plus"}, {"step", "connect"}, {"method", "Execute"}}), std::runtime_error);
    EXPECT_THROW(sim.fault({{"protocol", "wireguard"}, {"step", "connect"}}), std::runtime_error);
}

// Every link dropped, the daemon holding what it held: a call under way ends, the next one is
// served on a new connection. A "drop" fault drops them the same way.
TEST_F(Simulator, DroppedLinksKeepWhatTheDaemonHolds) {
    ASSERT_TRUE(engage().ok());
    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "hang"}, {"times", 1}});
    auto hung = std::async(std::launch::async, [this] {
        tkxd::KillSwitchEnabledReply reply;
        return stub->IsKillswitchEnabled(context(30s).get(), {}, &reply);
    });
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !sim.calls("IsKillswitchEnabled").empty(); }));
    EXPECT_GE(sim.dropLinks(), 1);
    EXPECT_EQ(hung.get().error_code(), grpc::StatusCode::UNAVAILABLE);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return sim.calls("IsKillswitchEnabled").back().endedMs.has_value(); }));
    EXPECT_TRUE(blockHeld());

    auto again = context();
    again->set_wait_for_ready(true);
    tkxd::KillSwitchEnabledReply reply;
    ASSERT_TRUE(stub->IsKillswitchEnabled(again.get(), {}, &reply).ok());
    EXPECT_TRUE(reply.result());

    sim.fault({{"method", "IsLockDownEnabled"}, {"action", "drop"}, {"times", 1}});
    tkxd::LockDownEnabledReply locked;
    EXPECT_FALSE(stub->IsLockDownEnabled(context().get(), {}, &locked).ok());
    // The drop is recorded as the link ends, which the client may see first.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return story(sim.timeline()).size() == 4; }));
    EXPECT_EQ(story(sim.timeline()),
              (std::vector<std::string>{"daemon running", "kill_switch up", "links_dropped", "links_dropped"}));
}

// A restart keeps what runs apart from the daemon (the tunnel services, the TLS core) and ends
// the rest: its links, the calls under way (slow work never lands), the kill switch and
// DNS-leak protection. While away its service is pending, its pipe gone and its port turns
// connections away; it is back after its time away, on the same port.
TEST_F(Simulator, ARestartKeepsTheTunnelsAndEndsTheRest) {
    ASSERT_TRUE(engage().ok());
    tkxd::EnableDnsLeakProtectionRequest leak;
    leak.set_dns_leak_exec("C:/app/tkxdnsleak.exe");
    tkxd::DnsLeakReply leakReply;
    ASSERT_TRUE(stub->EnableDnsLeakProtection(context().get(), leak, &leakReply).ok());
    ASSERT_TRUE(execute(installLine(kManager, "vexlinkkept")).ok());
    ASSERT_TRUE(client->startVpn(tlsSettings(sim.root())).as_blocking().first());
    ASSERT_EQ(sim.get("/state")["vpn"]["state"], 2);

    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "hang"}, {"times", 1}});
    sim.fault({{"protocol", "vexlink_random"}, {"step", "connect"}, {"action", "slow"}, {"delay_ms", 3600000}});
    auto hung = std::async(std::launch::async, [this] {
        tkxd::KillSwitchEnabledReply reply;
        return stub->IsKillswitchEnabled(context(30s).get(), {}, &reply);
    });
    auto slow =
        std::async(std::launch::async, [this] { return execute(installLine(kRandomManager, "vexlinklost"), 30s); });
    ASSERT_TRUE(tkxtest::spinUntil([&] {
        return !sim.calls("IsKillswitchEnabled").empty() && sim.calls("Execute").size() == 2;
    })) << "both calls are at the daemon";
    sim.clearTimeline();

    sim.restartKeepingTunnels(std::chrono::hours(1));
    EXPECT_EQ(hung.get().error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(slow.get().error_code(), grpc::StatusCode::UNAVAILABLE);
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_START_PENDING);
    EXPECT_FALSE(WaitNamedPipeW(ServiceExecuter::kPipeName.c_str(), 100));
    auto fresh = tkxd::TkxdService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(sim.grpcPort()), grpc::InsecureChannelCredentials()));
    tkxd::LockDownEnabledReply locked;
    EXPECT_EQ(fresh->IsLockDownEnabled(context(2s).get(), {}, &locked).error_code(), grpc::StatusCode::UNAVAILABLE)
        << "its port turns connections away";

    const json state = sim.get("/state");
    EXPECT_FALSE(state["kill_switch"]["enabled"].get<bool>());
    EXPECT_FALSE(state["dns_leak"]["enabled"].get<bool>());
    EXPECT_EQ(state["vpn"]["state"], 2);
    ASSERT_EQ(state["tunnels"].size(), 1u) << "the slow install never landed";
    EXPECT_EQ(state["tunnels"][0]["service"], "WireGuardTunnel$vexlinkkept");
    EXPECT_EQ(winshim::testing::service(L"WireGuardTunnel$vexlinkkept")->state, SERVICE_RUNNING);
    // The server hears of the dropped links on its own time, after the client saw them go.
    EXPECT_TRUE(tkxtest::spinUntil([&] {
        for (const auto& call : sim.calls())
            if ((call.method == "IsKillswitchEnabled" || call.method == "Execute") && !call.answeredMs && !call.endedMs)
                return false;
        return true;
    })) << "no call is still under way";

    sim.post("/service", {{"action", "start"}});  // back before its time
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_RUNNING);
    auto ready = context(10s);
    ready->set_wait_for_ready(true);
    tkxd::KillSwitchEnabledReply ks;
    ASSERT_TRUE(stub->IsKillswitchEnabled(ready.get(), {}, &ks).ok()) << "the same port again";
    EXPECT_FALSE(ks.result());
    const auto timeline = sim.timeline();
    EXPECT_EQ(story(timeline), (std::vector<std::string>{"daemon stopped", "links_dropped", "kill_switch down",
                                                         "dns_leak down", "daemon running"}));
    EXPECT_TRUE(entriesOf(timeline, "daemon", "stopped").at(0).value("restart", false));

    // Back by itself once its time away has passed.
    sim.clearTimeline();
    sim.restartKeepingTunnels(300ms);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return sim.get("/info")["service_running"].get<bool>(); }));
    const auto again = sim.timeline();
    const std::int64_t down = entriesOf(again, "daemon", "stopped").at(0)["at_ms"];
    EXPECT_GE(entriesOf(again, "daemon", "running").at(0)["at_ms"].get<std::int64_t>(), down + 300);
}
