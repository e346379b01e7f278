// Connection attempts: what they choose and ask for, the wait and retry after a failure, what
// ends them, and the way back through disconnect, reconnect and a restored connection.
#include "ControllerFixture.h"
#include "CoreTestEnvironment.h"
#include "repository/LogoutException.h"

namespace {

using namespace vpntest;
using Statuses = std::vector<int>;

// Whether the warning comes (in what was logged since the last takeWarnings).
bool warned(const std::string& text) {
    QStringList seen;
    return waitUntil([&] {
        seen += coretest::takeWarnings();
        return seen.join("\n").contains(QString::fromStdString(text));
    });
}

TEST_F(ControllerTest, AConnectChoosesPresetLocationAndServerAndAsksTheBackEnd) {
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    EXPECT_EQ(statusValues(), (Statuses{DISCONNECTED, CONNECTING, CONNECTED}));
    auto connects = backends[2]->connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].server, "10.0.0.1");
    EXPECT_EQ(connects[0].location, "de");
    EXPECT_EQ(connects[0].preset, (ConnectionPreset{1, 2, 51820, "udp", ""})) << "the Auto preset";
    EXPECT_FALSE(connects[0].alreadyRunning);
    EXPECT_EQ(controller->currentBackendId(), 2);
    EXPECT_EQ(killSwitch->log.all().front(), "onConnecting 10.0.0.1 10.10.10.10 10.254.254.254");
}

TEST_F(ControllerTest, AutoFollowsTheLocationsProtocolAndThePreferenceForTheSavedLocation) {
    Config config = standardConfig();
    config.recommended_location = "de";
    repository->setConfig(config);
    settings->setCurrentLocationCode("nl");
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    EXPECT_EQ(backends[2]->connects().back().location, "de") << "the recommended location wins";

    controller->setPreferSavedLocation(true);
    controller->disconnect().as_blocking().first();
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return attempts(3) == 1; }));
    auto nl = backends[3]->connects().back();
    EXPECT_EQ(nl.location, "nl");
    EXPECT_EQ(nl.preset, (ConnectionPreset{3, 3, 4000, "", ""})) << "the first preset of the location's protocol";
    EXPECT_TRUE(nl.server == "10.0.1.1" || nl.server == "10.0.1.2") << nl.server;
}

TEST_F(ControllerTest, ALocationTheUserChoseIsKeptOverTheRecommendedOneAfterARestart) {
    Config config = standardConfig();
    config.recommended_location = "de";
    repository->setConfig(config);
    settings->setCurrentLocationCode("nl");
    settings->setCurrentLocationChosen(true);  // chosen on the locations page before the restart
    makeController({2, 3, 4});
    EXPECT_TRUE(controller->preferSavedLocation()) << "what a page asks before it shows the location";
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return attempts(3) == 1; }));
    EXPECT_EQ(backends[3]->connects().back().location, "nl");
}

TEST_F(ControllerTest, OnlyAnAllowListLocationSkipsTheFreshConfig) {
    for (const std::string code : {"de", "us"}) {
        repository->log.clear();
        settings->setCurrentLocationCode(code);
        controller->connect(false);
        ASSERT_TRUE(waitUntil(
            [&] { return backends[2]->connects().size() && backends[2]->connects().back().location == code; }));
        EXPECT_EQ(repository->log.count("config"), code == "us" ? 0u : 1u) << code;
        controller->disconnect().as_blocking().first();
    }
}

TEST_F(ControllerTest, AConnectBeforeAnythingIsCachedFetchesAFreshConfigAndConnects) {
    repository->startWithEmptyCache();
    controller->userRequestedConnect();
    ASSERT_TRUE(awaitStatus(CONNECTED));
    EXPECT_EQ(attempts(), 1u);
    EXPECT_EQ(backends[2]->connects()[0].location, "de");
    EXPECT_EQ(repository->log.count("config"), 1u);
    EXPECT_EQ(clock.pending(), 0) << "no failed attempt waiting";
}

TEST_F(ControllerTest, AFailedAttemptShowsConnectingAndRetriesAfterTheWaitUntilDisconnected) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    };
    const std::vector<Case> cases{
        {"nothing to choose",
         [this] {
             Config c = standardConfig();
             c.protocols.clear();
             repository->setConfig(c);
         },
         "No preset"},
        {"no locations",
         [this] {
             Config c = standardConfig();
             c.locations.clear();
             repository->setConfig(c);
         },
         "No location"},
        {"a location without servers",
         [this] {
             Config c = standardConfig();
             c.locations[0].hosts.clear();
             repository->setConfig(c);
         },
         "No server"},
        {"a back-end that fails",
         [this] {
             backends[2]->failConnect(
                 std::make_exception_ptr(std::runtime_error("handshake timed out at vpn.example.com")), 100);
         },
         "handshake timed out at vpn.e**********"},
        {"no back-end for the implementation",
         [this] {
             makeController({3, 4});
         },
         "No back-end for the VexLink implementation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        repository->setConfig(standardConfig());
        c.arrange();
        coretest::takeWarnings();
        repository->log.clear();
        controller->connect(false);
        EXPECT_TRUE(warned("Connect error: " + c.error));
        for (int retry = 1; retry <= 2; ++retry) {
            ASSERT_TRUE(passRetryWait());
            ASSERT_TRUE(waitUntil([&] { return repository->log.count("config") == std::size_t(retry) + 1; }))
                << "a new attempt after each wait";
        }
        EXPECT_EQ(controller->currentStatus().as_blocking().first(), CONNECTING);
        controller->disconnect().as_blocking().first();
        EXPECT_EQ(controller->currentStatus().as_blocking().first(), DISCONNECTED);
        EXPECT_TRUE(waitUntil([&] { return clock.pending() == 0; })) << "the wait was cancelled";
        clock.advance_by(std::chrono::seconds(60));
        EXPECT_EQ(repository->log.count("config"), 3u) << "no attempt after the disconnect";
    }
}

TEST_F(ControllerTest, ALogoutGoesToTheApplicationOnceAndEndsTheAttempt) {
    repository->failFreshConfig(std::make_exception_ptr(LogoutException()));
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return logouts.load() == 1; }));
    EXPECT_EQ(clock.pending(), 0u);
    clock.advance_by(std::chrono::seconds(60));
    EXPECT_EQ(logouts.load(), 1);
    EXPECT_EQ(repository->log.count("config"), 1u);
    EXPECT_EQ(attempts(), 0u);
}

TEST_F(ControllerTest, ASecondConnectReplacesTheFirstAttempt) {
    backends[2]->failConnect(std::make_exception_ptr(std::runtime_error("refused")), 100);
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; }));
    coretest::takeWarnings();
    controller->connect(false);
    QStringList warnings;
    ASSERT_TRUE(waitUntil([&] {
        warnings += coretest::takeWarnings();
        return warnings.filter("Connect error: refused").size() == 1;
    })) << "the second attempt failed too";
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; })) << "one attempt waits, not two";
    clock.advance_by(VpnController::kRetryDelay);
    ASSERT_TRUE(waitUntil([&] { return attempts() == 3; }));
    controller->disconnect().as_blocking().first();
    clock.advance_by(std::chrono::seconds(60));
    EXPECT_EQ(attempts(), 3u) << "nothing retries after the disconnect";
}

TEST_F(ControllerTest, AnAttemptCancelledWhileUnderWayNeitherEngagesNorShowsConnecting) {
    controller->setKillSwitchEnabled(true);
    // Cancelled while it waits for a fresh Config: it must not engage the kill switch.
    repository->freshConfigGate.close();
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return repository->freshConfigGate.waiting() == 1; }));
    controller->disconnectAndReleaseKillSwitch().as_blocking().first();
    repository->freshConfigGate.open();
    ASSERT_TRUE(waitUntil([&] { return repository->freshConfigGate.waiting() == 0; }));

    // Cancelled while the back-end connects, which then fails: nothing shows CONNECTING again.
    backends[2]->failConnect(std::make_exception_ptr(std::runtime_error("torn down")));
    backends[2]->connectGate.close();
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return backends[2]->connectGate.waiting() == 1; }));
    coretest::takeWarnings();
    auto disconnected = controller->disconnect();
    backends[2]->connectGate.open();
    ASSERT_TRUE(waitUntil([&] { return backends[2]->connectGate.waiting() == 0; }));
    disconnected.as_blocking().first();
    rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(10));

    EXPECT_EQ(killSwitch->log.count("onConnecting 10.0.0.1 10.10.10.10 10.254.254.254"), 1u)
        << "only the second attempt got that far";
    EXPECT_EQ(statusValues().back(), DISCONNECTED);
    EXPECT_EQ(clock.pending(), 0u);
    EXPECT_FALSE(coretest::takeWarnings().join("\n").contains("Connect error"));

    // Cancelled while the back-end connects, which then makes its tunnel: the disconnect waits
    // for the back-end's connect to end and takes down what it made, instead of overtaking it
    // and leaving a tunnel up after the user turned the connection off.
    backends[2]->setReportsConnected(false);
    backends[2]->log.clear();
    backends[2]->connectGate.close();
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return backends[2]->connectGate.waiting() == 1; }));
    auto second = controller->disconnect();
    backends[2]->connectGate.open();
    EXPECT_TRUE(second.as_blocking().first());
    EXPECT_EQ(backends[2]->log.all(), (std::vector<std::string>{"connected", "disconnect"}));
    EXPECT_EQ(statusValues().back(), DISCONNECTED);
}

TEST_F(ControllerTest, WithoutATunnelADisconnectEndsAtOnceWithNothingToTakeDown) {
    EXPECT_FALSE(controller->checkConnection().as_blocking().first());
    EXPECT_TRUE(controller->disconnect().as_blocking().first());
    EXPECT_EQ(statusValues(), (Statuses{DISCONNECTED}));
    EXPECT_EQ(backends[2]->disconnects(), 0);
}

// A disconnect whose teardown failed passes its failure on and runs the steps after it, but the
// tunnel may still run: the page shows it going, not "Not connected", until the teardown tried again
// took it down (it showed "Not connected" over a running tunnel while the retry waited).
TEST_F(ControllerTest, AFailedDisconnectShowsTheTunnelGoingUntilItsRetryTookItDown) {
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    // CONNECTED is shown before the connected work's release goes out: the log is cleared after it.
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    killSwitch->log.clear();
    splitTunnel->log.clear();
    backends[2]->failDisconnect(std::make_exception_ptr(std::runtime_error("service stuck")));
    try {
        controller->disconnectAndReleaseKillSwitch().as_blocking().first();
        FAIL() << "the failure was not passed on";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "service stuck");
    }
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_EQ(statuses.values().back().status, DISCONNECTING) << "the tunnel may still run";
    EXPECT_EQ(statuses.values().back().error, nullptr) << "nothing to reconnect for";
    EXPECT_EQ(killSwitch->log.all(), (std::vector<std::string>{"onDisconnecting", "onDisconnected"}))
        << "no release for a block that is not up";
    EXPECT_TRUE(waitUntil([&] { return splitTunnel->log.count("disable") == 1; }));
    EXPECT_EQ(controller->routeSplitMode(), 0);
    // The teardown's retry after its wait takes the tunnel down.
    backends[2]->failDisconnect(nullptr);
    ASSERT_TRUE(waitUntil([&] { return clock.pending() > 0; }));
    clock.advance_by(std::chrono::seconds(1));
    ASSERT_TRUE(awaitStatus(DISCONNECTED));
    EXPECT_EQ(backends[2]->disconnects(), 2);
}

// A page that asked for the disconnect may be taken down before it ends (Esc rebuilds the
// page stack): the controller still ends it, and a late look at the outcome still gets it.
TEST_F(ControllerTest, ADisconnectEndsWhetherOrNotItsCallerStays) {
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    struct Case {
        const char* caller;
        bool subscribes;
    };
    const Case cases[] = {{"leaves mid-way", true}, {"never subscribes", false}};
    std::size_t routeSplitOffs = 0;  // the daemon's: one as each connection starts, one as it ends
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        controller->connect(false);
        ASSERT_TRUE(awaitStatus(CONNECTED));
        ASSERT_TRUE(waitUntil([&] { return splitTunnel->log.count("initialize") > 0; }));
        ASSERT_TRUE(waitUntil([&] { return calls({"DisableRouteSplit"}).size() == routeSplitOffs + 1; }));
        killSwitch->log.clear();
        splitTunnel->log.clear();
        backends[2]->disconnectGate.close();
        auto outcome = controller->disconnectAndReleaseKillSwitch();
        rx::composite_subscription caller;
        if (c.subscribes)
            outcome.subscribe(
                caller, [](bool) {}, [](rx::error_ptr) {});
        ASSERT_TRUE(waitUntil([&] { return backends[2]->disconnectGate.waiting() == 1; }));
        caller.unsubscribe();
        backends[2]->disconnectGate.open();

        EXPECT_TRUE(awaitStatus(DISCONNECTED));
        EXPECT_TRUE(waitUntil([&] { return splitTunnel->log.count("disable") == 1; })) << "split tunnelling off";
        routeSplitOffs += 2;
        EXPECT_EQ(awaitCalls({"DisableRouteSplit"}, routeSplitOffs).size(), routeSplitOffs) << "route split off";
        EXPECT_TRUE(waitUntil([&] { return killSwitch->log.count("onDisconnected") == 1; }));
        EXPECT_EQ(killSwitch->log.all(), (std::vector<std::string>{"onDisconnecting", "onDisconnected"}))
            << "the block went when the tunnel came up";
        EXPECT_TRUE(outcome.as_blocking().first()) << "the outcome, replayed";
    }
}

TEST_F(ControllerTest, ReconnectOnlyWhenNotDisconnected) {
    controller->reconnect();
    EXPECT_EQ(statusValues(), (Statuses{DISCONNECTED}));
    backends[2]->failConnect(std::make_exception_ptr(std::runtime_error("refused")), 1);
    controller->connect(false);
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; }));
    controller->reconnect();
    ASSERT_TRUE(awaitStatus(CONNECTED));
    EXPECT_EQ(statusValues(), (Statuses{DISCONNECTED, CONNECTING, DISCONNECTING, DISCONNECTED, CONNECTING, CONNECTED}));
}

// The tunnel is up already: no block is raised around it, nor waited for.
TEST_F(ControllerTest, RestoringAttachesToTheRunningTunnel) {
    controller->setKillSwitchEnabled(true);
    backends[2]->setUp(true);
    ASSERT_TRUE(controller->checkConnection().as_blocking().first());
    EXPECT_TRUE(controller->restoreConnection().as_blocking().first());
    EXPECT_EQ(statusValues().at(1), CONNECTED);
    ASSERT_TRUE(waitUntil([&] { return backends[2]->connects().size() == 1; }));
    auto connects = backends[2]->connects();
    EXPECT_TRUE(connects[0].alreadyRunning);
    EXPECT_EQ(killSwitch->log.count("onConnecting 10.0.0.1 10.10.10.10 10.254.254.254"), 0u);
}

// The user's attempt made the tunnel the start's check finds (the tray's Connect came before
// the data were loaded): restoring leaves it to that attempt instead of connecting again.
TEST_F(ControllerTest, RestoringLeavesTheUsersOwnConnectionAlone) {
    controller->setKillSwitchEnabled(true);
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    const auto before = statusValues();
    EXPECT_TRUE(controller->restoreConnection().as_blocking().first());
    EXPECT_EQ(backends[2]->connects().size(), 1u) << "connected again";
    EXPECT_EQ(statusValues(), before);
    EXPECT_EQ(backends[2]->disconnects(), 0);
}

}  // namespace
