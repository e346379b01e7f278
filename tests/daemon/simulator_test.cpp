// The daemon simulator itself, as VPN control's tests will lean on it: the calls the
// client never makes, tunnel services that come and go with command lines, command lines
// started as programs without a shell, the TLS tunnel's states over time, and leaving the
// service table tidy when it stops.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "SimDaemon.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "daemon/Tkxd.h"
#include "tkxd.grpc.pb.h"
#include "winshim/lasterror.h"
#include "winshim/testing.h"

namespace {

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

    std::unique_ptr<grpc::ClientContext> context() {
        auto c = std::make_unique<grpc::ClientContext>();
        c->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
        return c;
    }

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

TEST_F(Simulator, StoppingLeavesTheServiceStoppedAndThePipeGone) {
    EXPECT_EQ(winshim::testing::service(L"tkxd")->processId, static_cast<DWORD>(sim.pid()));
    sim.stop();
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_STOPPED);
    EXPECT_FALSE(WaitNamedPipeW(ServiceExecuter::kPipeName.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
