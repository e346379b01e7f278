// Each protocol through the real controller with the real back-ends against the daemon
// simulator: the user connects (no release nobody needs at the connection), the tunnel
// drops and the controller sees it, a new connect comes up, the user disconnects.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <climits>

#include "TunnelTestSupport.h"
#include "VpnFakes.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "vpn/control/VpnController.h"

namespace {

using namespace tunneltest;

class TunnelControllerTest : public TunnelTest, public ::testing::WithParamInterface<int> {
 protected:
    void SetUp() override {
        TunnelTest::SetUp();
        QCoreApplication::setApplicationVersion("2.0.0");
        Config config = tunnelConfigWithPresets();
        repository = std::make_shared<vpntest::FakeRepository>();
        repository->setConfig(config);
        const int id = GetParam();
        settings->setSavedProtocol(config.presets[id].front());

        killSwitch = std::make_shared<vpntest::RecordingKillSwitch>(tkxd);
        VpnControllerSetup setup;
        setup.factories.killSwitch = [ks = killSwitch] { return ks; };
        setup.factories.backends = realBackends(backendSetup());
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<vpntest::RecordingSplitTunnel>(), setup);
        statuses.subscribe_to(controller->status());
        controller->initialize();
    }
    void TearDown() override {
        controller->deinitialize();
        controller.reset();
        TunnelTest::TearDown();
    }

    bool disconnect() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        controller->disconnect().subscribe([done](bool) { *done = true; }, [done](rx::error_ptr) { *done = true; });
        return spinUntil([&] { return done->load(); }) &&
               controller->currentStatus().as_blocking().first() == DISCONNECTED;
    }
    std::size_t logged(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& call : killSwitch->log.all()) n += call.rfind(prefix, 0) == 0;
        return n;
    }

    std::shared_ptr<vpntest::RecordingKillSwitch> killSwitch;
    std::shared_ptr<vpntest::FakeRepository> repository;
    std::shared_ptr<VpnController> controller;
    rx::testing::recorder<StatusPack> statuses;
};

TEST_P(TunnelControllerTest, ConnectsReportsDropsAndDisconnects) {
    const int id = GetParam();
    controller->userRequestedConnect();
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED, 20s));
    EXPECT_EQ(controller->currentBackendId(), id);
    const std::string interfaceName = controller->backend()->connectionInfo().interfaceName;
    EXPECT_FALSE(interfaceName.empty());
    // The kill switch is off and the daemon holds no block: no release goes out as it comes up.
    EXPECT_EQ(logged("onConnected "), 0u);

    // The tunnel drops under the controller: it is made again (the user's connect does not wait
    // for the retry).
    if (id == VPN_PROTOCOL_VEXLINK_TLS_PLUS) sim.post("/state", {{"vpn_state", 0}});
    else sim.post("/state", {{"drop_tunnels", true}});
    ASSERT_TRUE(awaitStatus(statuses, CONNECTING));
    EXPECT_TRUE(spinUntil([&] { return logged("onConnectionLost") == 1; }));

    controller->userRequestedConnect();
    ASSERT_TRUE(awaitStatus(statuses, CONNECTED, 20s));
    ASSERT_TRUE(disconnect());
    EXPECT_TRUE(state()["tunnels"].empty());
    EXPECT_TRUE(spinUntil([&] { return state()["vpn"]["state"] == 0; }));
    EXPECT_TRUE(spinUntil([&] { return state()["dns_leak"]["enabled"] == false; }));
}

// A connection lost under the back-end leaves none of our blocks once nothing wants it: without
// the kill switch at once, with it once the user turns it off or signs out (the DNS-leak
// protection of VexLink TLS Plus is kept for a lost connection until then).
TEST_P(TunnelControllerTest, LostConnectionLeavesNoLeakBlockOnceNotWanted) {
    const int id = GetParam();
    enum class Then { Nothing, KillSwitchOff, SignOut };
    const struct {
        const char* name;
        bool killSwitch;
        Then then;
    } rows[] = {
        {"kill switch off", false, Then::Nothing},
        {"kill switch on, then turned off", true, Then::KillSwitchOff},
        {"kill switch on, then a sign-out", true, Then::SignOut},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        settings->setKillSwitch(row.killSwitch);
        controller->setKillSwitchEnabled(row.killSwitch);
        controller->userRequestedConnect();
        ASSERT_TRUE(awaitStatus(statuses, CONNECTED, 20s));
        ASSERT_TRUE(spinUntil([&] { return state()["dns_leak"]["enabled"] == true; }));

        if (id == VPN_PROTOCOL_VEXLINK_TLS_PLUS) sim.post("/state", {{"vpn_state", 0}});
        else sim.post("/state", {{"drop_tunnels", true}});
        ASSERT_TRUE(spinUntil([&] { return controller->connectionState().lostConnection; }));
        if (row.then == Then::KillSwitchOff) {
            settings->setKillSwitch(false);
            controller->setKillSwitchEnabled(false);
        } else if (row.then == Then::SignOut) {
            controller->deinitialize();
        }
        EXPECT_TRUE(spinUntil([&] { return state()["dns_leak"]["enabled"] == false; }));
        if (row.then == Then::SignOut) controller->initialize();
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, TunnelControllerTest,
                         ::testing::Values(VPN_PROTOCOL_VEXLINK, VPN_PROTOCOL_VEXLINK_RANDOM,
                                           VPN_PROTOCOL_VEXLINK_TLS_PLUS));

}  // namespace
