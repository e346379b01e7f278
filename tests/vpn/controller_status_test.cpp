// The controller's core: its subscriptions to the account data, the start-up choice of the
// back-end, the relay of the back-end's states into one ordered status stream, and what a
// daemon that goes away does to it.
#include "ControllerFixture.h"
#include "CoreTestEnvironment.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vpntest;

TEST_F(ControllerTest, AMissingServiceIsRefusedAtConstructionByName) {
    const std::vector<std::pair<std::function<void(VpnServices&)>, std::string>> cases = {
        {[](VpnServices& s) { s.tkxd.reset(); }, "the daemon client"},
        {[](VpnServices& s) { s.settings.reset(); }, "the settings"},
        {[](VpnServices& s) { s.mainThread.reset(); }, "the GUI thread's coordination"},
        {[](VpnServices& s) { s.rethrowLogout = nullptr; }, "the sign-out funnel"},
        {[](VpnServices& s) { s.apiAddresses = nullptr; }, "the API addresses"},
    };
    VpnControllerSetup setup;
    setup.factories.killSwitch = [ks = killSwitch] { return ks; };
    setup.factories.backends.clear();
    for (const auto& [remove, name] : cases) {
        VpnServices s = services;
        remove(s);
        try {
            VpnController refused(s, repository, splitTunnel, setup);
            ADD_FAILURE() << "built without " << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "VPN control needs " + name);
        }
    }
}

TEST_F(ControllerTest, InitializeSubscribesOnceUntilDeinitialize) {
    controller->initialize();
    controller->initialize();
    EXPECT_EQ(repository->log.count("configUpdates"), 1u);
    EXPECT_EQ(repository->geoLists.active(), 1u);
    controller->deinitialize();
    EXPECT_EQ(repository->geoLists.active(), 0u);
    EXPECT_EQ(killSwitch->log.count("shutdown"), 1u);
    controller->initialize();
    EXPECT_EQ(repository->log.count("configUpdates"), 2u);
    EXPECT_EQ(repository->geoLists.active(), 1u);
}

TEST_F(ControllerTest, TheFirstCachedConfigChoosesTheSavedPresetsBackEnd) {
    ConnectionPreset random{3, 3, 4000, "", ""};
    settings->setSavedProtocol(random);
    EXPECT_EQ(controller->currentBackendId(), 0);
    controller->initialize();
    EXPECT_EQ(controller->currentBackendId(), 3);
    EXPECT_EQ(backends[3]->states.active(), 1u) << "the controller relays that back-end's states";
}

TEST_F(ControllerTest, AnUpdatedProgramForgetsASavedAllowListOrRbLocation) {
    struct Case {
        const char* saved;
        bool updated;
        bool kept;
    };
    Config config = standardConfig();
    ServerLocation rb;
    rb.code = "rb";
    rb.hosts = {"10.0.3.1"};
    config.locations.push_back(rb);
    repository->setConfig(config);
    const std::vector<Case> cases{
        {"us", true, false},                       // allow-list location
        {"rb", true, false},                       // "rb" whatever its flag
        {"RB", true, true},                        // not in the list
        {"de", true, true},  {"us", false, true},  // same version: nothing removed
    };
    for (const auto& c : cases) {
        settings->setAppVersion(c.updated ? "1.0.0" : "2.0.0");
        settings->setCurrentLocationCode(c.saved);
        controller->initialize();
        EXPECT_EQ(settings->hasCurrentLocationCode(), c.kept) << c.saved << (c.updated ? " after an update" : "");
        EXPECT_EQ(settings->appVersion(), "2.0.0");
        controller->deinitialize();
    }
}

TEST_F(ControllerTest, BackEndStatesAreRelayedWithTheirErrors) {
    controller->setCurrentBackend(2);
    controller->setCurrentBackend(2);
    EXPECT_EQ(backends[2]->states.subscriptions(), 1u) << "the same id keeps its subscription";
    auto failure = std::make_exception_ptr(std::runtime_error("tunnel service gone"));
    backends[2]->states.on_next({STARTING_SERVICE, nullptr});
    backends[2]->states.on_next({CONNECTING, failure});
    backends[2]->states.on_next({static_cast<PROTOCOL_STATUS>(42), nullptr});
    ASSERT_TRUE(statuses.wait_values(4));
    auto values = statuses.values();
    EXPECT_EQ(statusValues(), (std::vector<int>{DISCONNECTED, STARTING_SERVICE, CONNECTING, 42}));
    EXPECT_EQ(values[2].error, failure);
    EXPECT_EQ(controller->currentStatus().as_blocking().first(), 42);

    controller->setCurrentBackend(3);
    EXPECT_EQ(backends[2]->states.active(), 0u);
    backends[3]->states.on_error(failure);
    ASSERT_TRUE(statuses.wait_terminated());
    EXPECT_EQ(statuses.error(), failure) << "a back-end's error ends the controller's stream";
}

TEST_F(ControllerTest, ConnectedStartsTheConnectedWorkEachTimeAndLeavingItIsALostConnection) {
    controller->setCurrentBackend(2);
    backends[2]->states.on_next({CONNECTED, nullptr});
    backends[2]->states.on_next({CONNECTED, nullptr});
    ASSERT_TRUE(waitUntil([&] { return splitTunnel->log.count("initialize") == 2; }));
    EXPECT_EQ(repository->log.count("scheduleRefresh 30000"), 2u);
    EXPECT_EQ(killSwitch->log.count("onConnected vexlinkfake 10.0.0.1 10.10.10.10 10.254.254.254"), 2u);
    EXPECT_EQ(killSwitch->log.count("onConnectionLost"), 0u);

    backends[2]->states.on_next({CONNECTING, nullptr});
    backends[2]->states.on_next({DISCONNECTED, nullptr});
    ASSERT_TRUE(awaitStatus(DISCONNECTED));
    EXPECT_EQ(killSwitch->log.count("onConnectionLost"), 1u);
}

TEST_F(ControllerTest, StatusesFromManyThreadsReachSubscribersInTheOrderOfTheLastStatus) {
    controller->setCurrentBackend(2);
    std::vector<std::thread> threads;
    // The controller's own values (a disconnect's DISCONNECTING) race the relayed ones.
    threads.emplace_back([this] {
        for (int i = 0; i < 200; ++i) controller->disconnect();
    });
    for (int t = 1; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                backends[2]->states.on_next({static_cast<PROTOCOL_STATUS>(3 + (i + t) % 5), nullptr});
        });
    for (auto& t : threads) t.join();
    // Each disconnect also ends by itself: DISCONNECTING and DISCONNECTED for each of them.
    ASSERT_TRUE(statuses.wait_values(1001));
    EXPECT_FALSE(statuses.overlapped());
    EXPECT_EQ(controller->currentStatus().as_blocking().first(), statuses.values().back().status);
}

TEST_F(ControllerTest, DeinitializeForgetsThePreferenceForTheSavedLocation) {
    controller->initialize();
    controller->setPreferSavedLocation(true);
    EXPECT_TRUE(controller->preferSavedLocation());
    controller->deinitialize();
    EXPECT_FALSE(controller->preferSavedLocation());
    EXPECT_EQ(controller->routeSplitMode(), 0);
}

TEST_F(ControllerTest, AControllerThatGoesAwayLeavesNothingRunning) {
    controller->initialize();
    backends[2]->failConnect(std::make_exception_ptr(std::runtime_error("refused")), 100);
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; }));
    controller.reset();
    EXPECT_EQ(backends[2]->states.active(), 0u);
    EXPECT_EQ(repository->geoLists.active(), 0u);
    EXPECT_TRUE(waitUntil([&] { return clock.pending() == 0; })) << "the wait before the next attempt is cancelled";
    clock.advance_by(std::chrono::seconds(60));
    backends[2]->states.on_next({CONNECTED, nullptr});
    repository->geoLists.on_next(true);
    EXPECT_EQ(attempts(), 1u);
}

// The daemon goes while a tunnel is up: the connection cannot be confirmed, so it is no longer
// shown up (the kill switch wants its block back, the page is told the service is missing).
// Once the daemon answers again (on whatever port its service names), the tunnel is looked at
// and shown as it is; one that went with the daemon is lost with an error, which the page
// answers with a new attempt. The daemon's absence is logged once an outage, not once a call.
TEST_F(ControllerTest, AConnectionOnADaemonThatIsGoneIsNotShownUp) {
    const auto handshake = [] { return ServiceExecuter::getCreds().as_blocking().first(); };
    tkxd = std::make_shared<Tkxd>(std::make_shared<DaemonConnection>(makeDaemonChannel(handshake()), handshake),
                                  std::chrono::seconds(5));
    services.tkxd = tkxd;
    killSwitch = std::make_shared<RecordingKillSwitch>(tkxd, clock.get_coordination());
    makeController({2, 3, 4});
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    rx::testing::recorder<bool> available;
    available.subscribe_to(controller->daemonAvailable());
    struct Case {
        const char* name;
        bool tunnelOutlastsIt;
        int status;
    };
    const Case cases[] = {{"the tunnel outlasts it", true, CONNECTED},
                          {"the tunnel goes with it", false, DISCONNECTED}};
    int outages = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->connect(false);
        ASSERT_TRUE(awaitStatus(CONNECTED));
        killSwitch->log.clear();
        backends[2]->setUp(c.tunnelOutlastsIt);
        const std::size_t before = statuses.values().size();

        sim.stop();
        ++outages;
        ASSERT_TRUE(waitUntil([&] { return statusValues().back() == CONNECTING; }, 30s)) << "no longer shown up";
        EXPECT_TRUE(waitUntil([&] { return !available.values().back(); }));
        EXPECT_EQ(killSwitch->log.count("onConnectionLost"), 1u);

        sim.start(simArgs());
        ASSERT_TRUE(waitUntil([&] { return statusValues().back() == c.status; }, 30s));
        EXPECT_TRUE(available.values().back());
        const std::vector<StatusPack> all = statuses.values();
        ASSERT_GT(all.size(), before);
        EXPECT_EQ(all.back().error != nullptr, !c.tunnelOutlastsIt);
        controller->disconnect().as_blocking().first();
    }
    EXPECT_EQ(log.count("daemon link: the service handshake failed"), static_cast<std::size_t>(outages));
}

}  // namespace
