// The daemon simulator itself, as VPN control's tests will lean on it: the calls the
// client never makes, tunnel services that come and go with command lines, the TLS
// tunnel's states over time, and leaving the service table tidy when it stops.
#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <fstream>
#include <thread>

#include "DaemonChannel.h"
#include "ServiceExecuter.h"
#include "SimDaemon.h"
#include "Tkxd.h"
#include "tkxd.grpc.pb.h"
#include "winshim/lasterror.h"
#include "winshim/testing.h"

namespace {

// The adapter of that name in the shared adapter table, if any.
std::optional<winshim::testing::TestAdapter> adapterNamed(const std::string& name) {
    for (const auto& a : winshim::testing::adapterTable().value_or(std::vector<winshim::testing::TestAdapter> {}))
        if (a.friendlyName == name) return a;
    return std::nullopt;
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
    EXPECT_EQ(client->execute(tool, false).as_blocking().first().message, "");
    winshim::testing::setAdapters({});
    const std::string config = sim.root() + "/vexlinkab12cd34.conf";
    std::ofstream(config) << "[Interface]\nAddress = 10.8.0.2/32, fd00::2/128\n";

    client->execute(manager + " /installtunnelservice \"" + config + "\"", false).as_blocking().first();
    auto adapter = adapterNamed("vexlinkab12cd34");
    ASSERT_TRUE(adapter.has_value());
    ASSERT_EQ(adapter->ipv4.size(), 1u);
    EXPECT_EQ(adapter->ipv4[0].first, "10.8.0.2");
    auto service = winshim::testing::service(L"WireGuardTunnel$vexlinkab12cd34");
    ASSERT_TRUE(service.has_value());
    EXPECT_EQ(service->state, SERVICE_RUNNING);
    std::string status = client->execute(tool, false).as_blocking().first().message;
    EXPECT_NE(status.find("interface: vexlinkab12cd34\n"), std::string::npos) << status;
    EXPECT_NE(status.find("latest handshake: 2 seconds ago"), std::string::npos) << status;

    client->execute(manager + " /uninstalltunnelservice \"vexlinkab12cd34\"", false).as_blocking().first();
    EXPECT_FALSE(winshim::testing::service(L"WireGuardTunnel$vexlinkab12cd34").has_value());
    EXPECT_FALSE(adapterNamed("vexlinkab12cd34").has_value());
    EXPECT_EQ(client->execute(tool, false).as_blocking().first().message, "");

    // An earlier connection's service, stopped and deleted by the clean-up.
    client->execute("\"C:/app/awg/amd64/tkxamneziawg.exe\" /installtunnelservice \"C:/data/vexlinkold.conf\"", false)
        .as_blocking()
        .first();
    client->execute("sc stop \"AmneziaWGTunnel$vexlinkold\"", false).as_blocking().first();
    EXPECT_EQ(winshim::testing::service(L"AmneziaWGTunnel$vexlinkold")->state, SERVICE_STOPPED);
    client->execute("sc delete \"AmneziaWGTunnel$vexlinkold\"", false).as_blocking().first();
    EXPECT_FALSE(winshim::testing::service(L"AmneziaWGTunnel$vexlinkold").has_value());
}

TEST_F(Simulator, TheTlsTunnelConnectsAndDisconnectsOverTime) {
    // Long enough that a loaded machine still sees the passing states.
    sim.post("/state", {{"connect_ms", 1500}, {"disconnect_ms", 1500}});
    winshim::testing::setAdapters({});
    SingBoxSettings settings;
    settings.singbox_path = "C:/app/tkxtlsplus.exe";
    settings.config_file = "C:/data/tls.json";
    settings.iface_name = "vexlinktls";
    ASSERT_TRUE(client->startVpn(settings).as_blocking().first());
    EXPECT_EQ(client->getVpnStatus().as_blocking().first().state, CONNECTING);
    Tkxd::VpnStatus status;
    for (int i = 0; i < 1000 && status.state != CONNECTED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = client->getVpnStatus().as_blocking().first();
    }
    EXPECT_EQ(status.state, CONNECTED);
    EXPECT_EQ(status.ip_address, "172.19.0.1");
    auto adapter = adapterNamed("vexlinktls");  // the tunnel's adapter holds its address
    ASSERT_TRUE(adapter.has_value());
    EXPECT_EQ(adapter->ipv4.at(0).first, "172.19.0.1");

    ASSERT_TRUE(client->stopVpn().as_blocking().first());
    EXPECT_EQ(client->getVpnStatus().as_blocking().first().state, DISCONNECTING);
    for (int i = 0; i < 1000 && status.state != DISCONNECTED; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = client->getVpnStatus().as_blocking().first();
    }
    EXPECT_EQ(status.state, DISCONNECTED);
    EXPECT_FALSE(adapterNamed("vexlinktls").has_value());
}

TEST_F(Simulator, StoppingLeavesTheServiceStoppedAndThePipeGone) {
    EXPECT_EQ(winshim::testing::service(L"tkxd")->processId, static_cast<DWORD>(sim.pid()));
    sim.stop();
    EXPECT_EQ(winshim::testing::service(L"tkxd")->state, SERVICE_STOPPED);
    EXPECT_FALSE(WaitNamedPipeW(ServiceExecuter::kPipeName.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
