// The controller's core: its subscriptions to the account data, the start-up choice of the
// back-end, the relay of the back-end's states into one ordered status stream, and what a
// daemon that goes away does to it.
#include "ControllerFixture.h"
#include "CoreTestEnvironment.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "testsupport/SpinUntil.h"
#include "vpn/control/VpnBackendRegistry.h"

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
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

// Two back-ends report a tunnel: the start's check takes over the saved protocol's, and from then
// on relays that back-end's states.
TEST_F(ControllerTest, TheStartsCheckAsksTheSavedProtocolsBackEndFirst) {
    ConnectionPreset random{3, 3, 4000, "", ""};
    settings->setSavedProtocol(random);
    backends[2]->setUp(true);
    backends[3]->setUp(true);
    EXPECT_EQ(controller->currentBackendId(), 0);
    ASSERT_TRUE(controller->checkConnection().as_blocking().first());
    EXPECT_EQ(controller->currentBackendId(), 3);
    ASSERT_TRUE(waitUntil([&] { return backends[3]->connects().size() == 1; }));
    EXPECT_TRUE(backends[3]->connects()[0].alreadyRunning);
    EXPECT_TRUE(backends[2]->connects().empty());
    EXPECT_EQ(backends[3]->states.active(), 1u) << "the controller relays that back-end's states";
}

// A daemon that does not answer the start's look (it was restarting as the program started) is
// asked again for a while: the tunnel it runs is found and taken over, not left running behind
// "Not connected"; one that never answers leaves nothing found.
TEST_F(ControllerTest, TheStartsCheckAsksAgainADaemonThatDidNotAnswer) {
    backends[2]->setUp(true);
    backends[2]->failChecks(2);
    ASSERT_TRUE(controller->checkConnection().as_blocking().first());
    EXPECT_EQ(controller->currentBackendId(), 2);
    ASSERT_TRUE(waitUntil([&] { return backends[2]->connects().size() == 1; }));
    EXPECT_TRUE(backends[2]->connects()[0].alreadyRunning);

    controller->disconnect().as_blocking().subscribe([](bool) {}, [](rx::error_ptr) {});
    backends[2]->failChecks(1000);
    EXPECT_FALSE(controller->checkConnection().as_blocking().first());
}

// The daemon's link is made again and the look at its tunnels cannot tell (every question of the
// followed back-end fails): its tunnel is taken down before the connection is made again, not read
// as gone (a protocol change then left it running beside the other back-end's).
TEST_F(ControllerTest, ALookThatCannotTellAfterARelinkTakesTheTunnelDown) {
    controller->initialize();
    controller->userRequestedConnect();
    ASSERT_TRUE(awaitStatus(CONNECTED));
    backends[2]->failChecks(1000);
    sim.dropLinks();
    ASSERT_TRUE(waitUntil([&] { return backends[2]->disconnects() == 1; })) << "the tunnel was read as gone";
    EXPECT_TRUE(waitUntil([&] { return attempts() == 2; })) << "made again after it";
}

// A back-end that is a QObject ends on the thread that made it, though a worker let go of it
// last: its timers are that thread's, and ended elsewhere they stayed registered there and fired
// for an object that was gone.
TEST_F(ControllerTest, ABackEndEndsOnTheThreadThatMadeIt) {
    struct ObjectBackend : QObject, FakeBackend {
        std::atomic<QThread*>* endedOn = nullptr;
        ~ObjectBackend() override { *endedOn = QThread::currentThread(); }
    };
    std::atomic<QThread*> endedOn{nullptr};
    VpnBackendFactories factories;
    factories.killSwitch = [ks = killSwitch] { return ks; };
    factories.backends[2] = [&endedOn](const VpnServices&) {
        auto made = std::make_shared<ObjectBackend>();
        made->endedOn = &endedOn;
        return made;
    };
    std::shared_ptr<IVpn> held;
    {
        VpnBackendRegistry registry(services, repository, splitTunnel, factories);
        held = registry.backend(2);
    }
    std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return endedOn.load() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(endedOn.load(), QThread::currentThread());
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

// While the tunnel is made, the back-end's own words for it are shown; a state with an error is
// a failed attempt, made again after the wait, and is logged rather than shown.
TEST_F(ControllerTest, TheBackEndsStatesShowWhileTheTunnelIsMade) {
    controller->setCurrentBackend(2);
    controller->setCurrentBackend(2);
    EXPECT_EQ(backends[2]->states.subscriptions(), 1u) << "the same id keeps its subscription";
    backends[2]->setReportsConnected(false);
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return attempts() == 1; }));
    backends[2]->states.on_next({STARTING_SERVICE, nullptr});
    ASSERT_TRUE(awaitStatus(STARTING_SERVICE));
    backends[2]->states.on_next({static_cast<PROTOCOL_STATUS>(42), nullptr});
    backends[2]->states.on_next({CONNECTING, std::make_exception_ptr(std::runtime_error("tunnel service gone"))});
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; })) << "the next attempt waits";
    EXPECT_EQ(statusValues(), (std::vector<int>{DISCONNECTED, CONNECTING, STARTING_SERVICE, CONNECTING}));
    for (const auto& pack : statuses.values()) EXPECT_EQ(pack.error, nullptr);
    EXPECT_TRUE(waitUntil([&] { return log.count("get status with error: tunnel service gone") == 1; }));
    clock.advance_by(VpnController::kRetryDelay);
    EXPECT_TRUE(waitUntil([&] { return attempts() == 2; }));

    auto failure = std::make_exception_ptr(std::runtime_error("the back-end ended"));
    controller->setCurrentBackend(3);
    EXPECT_EQ(backends[2]->states.active(), 0u);
    backends[3]->states.on_error(failure);
    ASSERT_TRUE(statuses.wait_terminated());
    EXPECT_EQ(statuses.error(), failure) << "a back-end's error ends the controller's stream";
}

// CONNECTED again from the back-end changes nothing: the connection's work (split tunnelling,
// the kill switch's release, the route split, the account refresh) is done once a connection.
// Leaving it is a loss: the block goes up, the page is told, the connection is made again.
TEST_F(ControllerTest, TheConnectedWorkRunsOnceAConnectionAndLeavingItIsALoss) {
    rx::testing::recorder<ConnectionLoss> loss;
    loss.subscribe_to(controller->connectionLoss());
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    backends[2]->states.on_next({CONNECTED, nullptr});
    ASSERT_TRUE(waitUntil([&] { return splitTunnel->log.count("initialize") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_EQ(splitTunnel->log.count("initialize"), 1u);
    EXPECT_EQ(repository->log.count("scheduleRefresh 30000"), 1u);
    // With the kill switch off, the release at Connected goes out only while the daemon may hold a
    // block: whether the start's question was answered by then is the daemon's timing. Never twice.
    EXPECT_LE(killSwitch->log.count("onConnected vexlinkfake 10.0.0.1 10.10.10.10 10.254.254.254"), 1u);
    EXPECT_EQ(killSwitch->log.count("onConnectionLost"), 0u);

    backends[2]->states.on_next({CONNECTING, nullptr});
    ASSERT_TRUE(awaitStatus(CONNECTING));
    EXPECT_TRUE(
        waitUntil([&] { return !loss.values().empty() && loss.values().back() == ConnectionLoss::Reconnecting; }));
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_EQ(clock.pending(), 0u) << "the back-end may still bring it back";
    backends[2]->states.on_next({DISCONNECTED, nullptr});
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; })) << "it did not: made again after the wait";
    EXPECT_EQ(statusValues().back(), CONNECTING);
    EXPECT_EQ(killSwitch->log.count("onConnectionLost"), 1u) << "told once";
    EXPECT_TRUE(calls({"EnableKillswitch"}).empty()) << "the switch is off: nothing raised";
    clock.advance_by(VpnController::kRetryDelay);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    EXPECT_TRUE(waitUntil([&] { return loss.values().back() == ConnectionLoss::None; }));
}

TEST_F(ControllerTest, StatusesFromManyThreadsReachSubscribersInTheOrderOfTheLastStatus) {
    controller->setCurrentBackend(2);
    backends[2]->setReportsConnected(false);
    std::vector<std::thread> threads;
    // The user's connects and stops race the back-end's states.
    threads.emplace_back([this] {
        for (int i = 0; i < 100; ++i) {
            controller->connect(false);
            controller->disconnect();
        }
    });
    for (int t = 1; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                backends[2]->states.on_next({static_cast<PROTOCOL_STATUS>(3 + (i + t) % 5), nullptr});
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    ASSERT_TRUE(awaitStatus(DISCONNECTED));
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
// shown up and the page is told the service is missing, without a call made for it. Once the
// daemon answers again (on whatever port its service names), what it holds is learnt again: the
// kill switch it lost is asked for again while the connection is not back, and the tunnel is
// looked at: up, it is shown connected again; gone, the connection is made again after the wait.
// The daemon's absence is logged once an outage, not once a call.
TEST_F(ControllerTest, AConnectionOnADaemonThatIsGoneIsNotShownUp) {
    useHandshakingClient();
    killSwitch = std::make_shared<RecordingKillSwitch>(tkxd);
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
    const Case cases[] = {{"the tunnel outlasts it", true, CONNECTED}, {"the tunnel goes with it", false, CONNECTING}};
    int outages = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->connect(false);
        ASSERT_TRUE(awaitStatus(CONNECTED));
        ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
        killSwitch->log.clear();
        backends[2]->setUp(c.tunnelOutlastsIt);

        sim.stop();
        ++outages;
        ASSERT_TRUE(waitUntil([&] { return statusValues().back() == CONNECTING; }, 30s)) << "no longer shown up";
        EXPECT_TRUE(waitUntil([&] { return !available.values().back(); }));

        sim.start(simArgs());
        EXPECT_TRUE(waitUntil([&] { return !available.values().empty() && available.values().back(); }, 30s));
        ASSERT_TRUE(waitUntil([&] { return statusValues().back() == c.status && controller->settled(); }, 30s));
        EXPECT_EQ(sim.requests("IsKillswitchEnabled").size(), 1u) << "the daemon that came back was asked";
        if (c.tunnelOutlastsIt) {
            EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>()) << "none once the tunnel is confirmed";
        } else {
            EXPECT_EQ(killSwitch->log.count("onConnectionLost"), 1u) << "the block it lost is asked for again";
            EXPECT_TRUE(state()["kill_switch"]["enabled"].get<bool>()) << "held while the connection is made again";
            EXPECT_EQ(clock.pending(), 1u);
        }
        controller->disconnect().as_blocking().first();
    }
    EXPECT_EQ(log.count("daemon link: the service handshake failed"), static_cast<std::size_t>(outages));
}

}  // namespace
