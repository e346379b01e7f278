// The controller's notifications to the kill switch through a connection's life, what the
// Windows kill switch makes of them at the daemon, and the rules the controller keeps around
// the block: the stored choice in force from the start, no tunnel before the block is up, the
// block first in a reconnect, and what a start, a sign-out and the user's disconnect leave.
#include "ControllerFixture.h"
#include "vpn/control/WinKillSwitch.h"

namespace {

using namespace vpntest;
using Calls = std::vector<std::string>;

TEST_F(ControllerTest, EachMomentNotifiesTheKillSwitchWhichAsksTheDaemon) {
    const std::string list = " 10.0.0.1 10.10.10.10 10.254.254.254";
    const std::string E = "EnableKillswitch", D = "DisableKillswitch";
    backends[2]->setReportsConnected(false);
    controller->initialize();
    auto disconnectAndRelease = [this] { controller->disconnectAndReleaseKillSwitch().as_blocking().first(); };
    struct Step {
        const char* moment;
        std::function<void()> act;
        Calls notifications;
        Calls requests;
    };
    const std::vector<Step> steps{
        {"the user's kill-switch setting", [this] { controller->setKillSwitchEnabled(true); }, {"setEnabled true"}, {}},
        {"the user's lock-down setting", [this] { controller->setLockDownEnabled(true); }, {"setLockDown true"}, {}},
        {"the user connects",
         [this] { controller->userRequestedConnect(); },
         {"updateAllowedAddresses" + list, "onConnecting" + list},
         {E}},
        {"the back-end is connected",
         [this] {
             backends[2]->states.on_next({CONNECTED, nullptr});
         },
         {"onConnected vexlinkfake" + list},
         {D}},
        {"the connection is lost",
         [this] {
             backends[2]->states.on_next({CONNECTING, nullptr});
         },
         {"onConnectionLost"},
         {E}},
        {"the allowed addresses are refreshed",
         [this] { controller->updateAllowedAddresses(); },
         {"refreshAllowedAddresses" + list},
         {}},
        {"the preferences refresh them",
         [this] { controller->refreshAllowedAddresses(); },
         {"refreshAllowedAddresses" + list},
         {}},
        {"the user disconnects", disconnectAndRelease, {"release", "onDisconnecting", "onDisconnected"}, {D}},
        {"the user disconnects again, with the switch off: nothing is left to take down",
         [&] {
             controller->setKillSwitchEnabled(false);
             disconnectAndRelease();
         },
         {"setEnabled false"},
         {}},
        {"the user signs out", [this] { controller->deinitialize(); }, {"shutdown"}, {}},
        {"a disconnect after the sign-out sends nothing", disconnectAndRelease, {}, {}},
    };
    Calls allRequests;
    for (const auto& step : steps) {
        killSwitch->log.clear();
        step.act();
        EXPECT_TRUE(waitUntil([&] { return killSwitch->log.all().size() >= step.notifications.size(); }));
        EXPECT_EQ(killSwitch->log.all(), step.notifications) << step.moment;
        allRequests.insert(allRequests.end(), step.requests.begin(), step.requests.end());
        EXPECT_EQ(awaitCalls(kKillSwitchCalls, allRequests.size()), allRequests) << step.moment;
        // Answered before the next moment: a moment that meets a request still on its way is the
        // explorer's matter.
        ASSERT_TRUE(waitUntil([&] { return controller->settled(); })) << step.moment;
    }
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_EQ(calls(kKillSwitchCalls), allRequests) << "nothing more";
}

// After a start or a sign-in the switch blocks as the stored choice says, without the user
// touching the setting again; a later sign-in with the choice cleared no longer blocks.
TEST_F(ControllerTest, TheStoredKillSwitchChoiceIsInForceFromInitialize) {
    const std::string E = "EnableKillswitch", D = "DisableKillswitch";
    backends[2]->setReportsConnected(false);
    struct Case {
        const char* session;
        bool stored;
        Calls requests;  // a connect, then the user's disconnect
    };
    const Case cases[] = {
        {"stored on", true, {E, D}},
        {"signed in again with the choice cleared", false, {}},
        {"stored on once more", true, {E, D}},
    };
    std::size_t before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        settings->setKillSwitch(c.stored);
        controller->initialize();
        const std::size_t attemptsBefore = attempts();
        controller->userRequestedConnect();
        ASSERT_TRUE(waitUntil([&] { return attempts() > attemptsBefore; }));
        controller->disconnectAndReleaseKillSwitch().as_blocking().first();
        ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
        auto all = calls(kKillSwitchCalls);
        EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), c.requests);
        before = all.size();
        controller->deinitialize();
    }
}

// After a start the stored choice is in force from the moment the controller exists: the tray
// offers Connect at sign-in, before initialize runs once the data are loaded.
TEST_F(ControllerTest, TheStoredKillSwitchChoiceIsInForceBeforeInitialize) {
    settings->setKillSwitch(true);
    makeController({2, 3, 4});
    backends[2]->setReportsConnected(false);
    const std::size_t before = calls(kKillSwitchCalls).size();
    controller->userRequestedConnect();
    ASSERT_TRUE(waitUntil([&] { return attempts() == 1; }));
    EXPECT_EQ(awaitCalls(kKillSwitchCalls, before + 1).back(), "EnableKillswitch");
    EXPECT_TRUE(state()["kill_switch"]["enabled"].get<bool>()) << "the tunnel was made under the confirmed block";
    controller->disconnectAndReleaseKillSwitch().as_blocking().first();
}

// A refused engage is no error of the connection: the attempt stays CONNECTING and makes no
// tunnel until the daemon has put the block up (the switch asks again after its wait; the
// page is told the block is missing meanwhile), and no status error asks the page to start the
// attempt again.
TEST_F(ControllerTest, ARefusedEngageHoldsTheAttemptUntilTheBlockIsUp) {
    const std::vector<nlohmann::json> refusals{
        {{"method", "EnableKillswitch"}, {"action", "fail"}, {"message", "no firewall"}},
        {{"method", "EnableKillswitch"}, {"action", "reply"}, {"reply", {{"result", false}}}},
    };
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    rx::testing::recorder<bool> missing;
    missing.subscribe_to(controller->killSwitchBlockMissing());
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.dump());
        sim.fault(refusal);
        const std::size_t before = calls({"EnableKillswitch"}).size();
        const std::size_t attemptsBefore = attempts();
        controller->userRequestedConnect();
        for (int refused = 1; refused <= 3; ++refused) {
            ASSERT_TRUE(waitUntil([&] { return clock.pending() > 0; })) << "the switch waits to ask again";
            ASSERT_EQ(calls({"EnableKillswitch"}).size(), before + refused);
            EXPECT_EQ(attempts(), attemptsBefore) << "no tunnel without the block";
            EXPECT_EQ(controller->currentStatus().as_blocking().first(), CONNECTING);
            if (refused == 3) sim.clearFaults();
            clock.advance_by(VpnController::kRetryDelay);
        }
        ASSERT_TRUE(awaitStatus(CONNECTED)) << "made once the block is up";
        EXPECT_EQ(attempts(), attemptsBefore + 1);
        const auto told = missing.values();
        ASSERT_GE(told.size(), 2u);
        EXPECT_TRUE(told[told.size() - 2]) << "the page was told while it lasted";
        EXPECT_FALSE(told.back());
        for (const auto& pack : statuses.values()) EXPECT_EQ(pack.error, nullptr) << "no error for the page to retry";
        controller->disconnectAndReleaseKillSwitch().as_blocking().first();
    }
}

// A location or protocol change while connected: the block is up and confirmed before the old
// tunnel goes down, and the disconnect between the two tunnels does not lift it.
TEST_F(ControllerTest, AReconnectRaisesTheBlockBeforeTheOldTunnelGoes) {
    const std::string E = "EnableKillswitch", D = "DisableKillswitch";
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    const std::size_t before = awaitCalls(kKillSwitchCalls, 2).size();

    sim.fault({{"method", E}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}});
    controller->reconnect();
    ASSERT_TRUE(waitUntil([&] { return clock.pending() > 0; })) << "the engage was refused and waits";
    EXPECT_EQ(backends[2]->disconnects(), 0) << "the old tunnel stays while there is no block";
    EXPECT_EQ(controller->currentStatus().as_blocking().first(), CONNECTED);
    clock.advance_by(VpnController::kRetryDelay);
    ASSERT_TRUE(waitUntil([&] { return backends[2]->disconnects() == 1; }));
    ASSERT_TRUE(awaitStatus(CONNECTED));
    Calls all = awaitCalls(kKillSwitchCalls, before + 3);
    EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), (Calls{E, E, D}))
        << "up before the old tunnel went, down only once the new one is up";
    EXPECT_EQ(attempts(), 2u);

    // The user's disconnect ends a reconnect still waiting for its block, and lifts it.
    sim.fault({{"method", E}, {"action", "fail"}, {"message", "no firewall"}});
    const std::size_t engages = calls({E}).size();
    controller->reconnect();
    ASSERT_TRUE(waitUntil([&] { return clock.pending() > 0; }));
    controller->disconnectAndReleaseKillSwitch().as_blocking().first();
    sim.clearFaults();
    clock.advance_by(std::chrono::minutes(1));
    EXPECT_EQ(calls({E}).size(), engages + 1) << "nothing asked for after the disconnect";
    EXPECT_EQ(attempts(), 2u);
    EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
}

// Connected, the tunnel lost, the engage refused, and the user signs out while the connection
// waits to be made again: the refusal is told as a missing block; neither the pending engage nor
// the pending attempt runs after the sign-out, and the block is lifted. The choice itself stays.
TEST_F(ControllerTest, SignOutEndsThePendingEngageAndLiftsTheBlock) {
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    rx::testing::recorder<bool> missing;
    missing.subscribe_to(controller->killSwitchBlockMissing());
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    sim.fault({{"method", "EnableKillswitch"}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}});
    backends[2]->states.on_next({DISCONNECTED, nullptr});
    ASSERT_TRUE(waitUntil([&] { return !missing.values().empty() && missing.values().back(); }))
        << "the refused engage is told, and waits to be asked again";
    const std::size_t engages = calls({"EnableKillswitch"}).size();
    for (const auto& pack : statuses.values()) EXPECT_EQ(pack.error, nullptr);
    EXPECT_EQ(statusValues().back(), CONNECTING) << "the connection is made again";
    EXPECT_EQ(attempts(), 1u);

    controller->deinitialize();
    clock.advance_by(std::chrono::minutes(1));
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_EQ(attempts(), 1u) << "no attempt after the sign-out";
    EXPECT_EQ(calls({"EnableKillswitch"}).size(), engages) << "no engage after the sign-out";
    EXPECT_EQ(calls(kKillSwitchCalls).back(), "DisableKillswitch");
    EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
}

// The user can always lift a block: the kill switch turned off while the block of a lost
// connection is up, and no attempt runs, releases it. Each step waits for the owner to settle, so
// that the block seen is the loss's own (not the connection's, before its release reached the
// daemon), and the outcome is judged, not the order in which crossing requests arrived.
TEST_F(ControllerTest, TurningTheSwitchOffLiftsTheBlockOfALostConnection) {
    const auto blocked = [this] { return state()["kill_switch"]["enabled"].get<bool>(); };
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    controller->connect(false);
    ASSERT_TRUE(awaitStatus(CONNECTED));
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    ASSERT_FALSE(blocked()) << "connected: the connection's release reached the daemon";
    backends[2]->states.on_next({DISCONNECTED, nullptr});
    ASSERT_TRUE(waitUntil([&] { return blocked() && controller->settled(); })) << "the lost one's block";
    ASSERT_EQ(calls(kKillSwitchCalls).back(), "EnableKillswitch");
    controller->setKillSwitchEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_FALSE(blocked());
    EXPECT_EQ(calls(kKillSwitchCalls).back(), "DisableKillswitch");
    EXPECT_EQ(attempts(), 1u) << "the lost connection waits to be made again";
}

// Quitting (the disconnect the quit waits for) with an engage still at a slow daemon: the
// disconnect's outcome comes only once the release behind it has reached the daemon.
TEST_F(ControllerTest, TheUsersDisconnectEndsOnceTheReleaseReachedTheDaemon) {
    controller->setKillSwitchEnabled(true);
    sim.fault({{"method", "EnableKillswitch"}, {"action", "delay"}, {"delay_ms", 1000}, {"times", 1}});
    controller->userRequestedConnect();
    ASSERT_EQ(awaitCalls({"EnableKillswitch"}, 1).size(), 1u);
    controller->disconnectAndReleaseKillSwitch().as_blocking().first();
    EXPECT_EQ(calls(kKillSwitchCalls).back(), "DisableKillswitch") << "the release was there before the outcome";
    EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
    EXPECT_EQ(attempts(), 0u);
}

// A block an ended program left behind: lifted at the start, unless the start may connect under the
// kill switch (a session is stored: it connects at once, or takes over a tunnel the ended program
// was making); then it guards that connection from its first moment, and is lifted when the start
// connects nothing.
TEST_F(ControllerTest, AtTheStartABlockLeftBehindIsLiftedUnlessAConnectFollows) {
    struct Case {
        const char* name;
        bool signedIn;
        std::function<void()> start;
        Calls requests;  // engages and releases after the start
    };
    const Case cases[] = {
        {"no session: nothing connects", false, [] {}, {"DisableKillswitch"}},
        {"a connect at start",
         true,
         [this] {
             controller->userRequestedConnect();
             ASSERT_TRUE(awaitStatus(CONNECTED));
         },
         {"DisableKillswitch"}},
        {"the start connects nothing", true, [this] { controller->releaseHeldBlock(); }, {"DisableKillswitch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
        controller.reset();
        // The block is left by nobody here.
        ASSERT_TRUE(tkxd->enableKillSwitch({}, {}).as_blocking().first());
        settings->setKillSwitch(true);
        settings->setToken(c.signedIn ? "a token" : "");
        const std::size_t questions = calls({"IsKillswitchEnabled"}).size();
        const std::size_t before = calls(kKillSwitchCalls).size();
        makeController({2, 3, 4});
        ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
        ASSERT_EQ(calls({"IsKillswitchEnabled"}).size(), questions + 1) << "the daemon was asked";
        controller->initialize();
        c.start();
        ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
        Calls all = calls(kKillSwitchCalls);
        EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), c.requests);
        EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
        controller->disconnectAndReleaseKillSwitch().as_blocking().first();
    }
}

// A tunnel an ended program left running, of whatever protocol: found, made the current one,
// restored without a block raised around it, and taken down by the disconnect.
TEST_F(ControllerTest, ATunnelLeftRunningIsFoundWhateverItsProtocol) {
    settings->setSavedProtocol(ConnectionPreset{2, 2, 51820, "", "10.10.10.10"});
    controller->setKillSwitchEnabled(true);
    controller->initialize();
    backends[4]->setUp(true);
    EXPECT_TRUE(controller->checkConnection().as_blocking().first());
    EXPECT_EQ(controller->currentBackendId(), 4);
    killSwitch->log.clear();
    EXPECT_TRUE(controller->restoreConnection().as_blocking().first());
    ASSERT_TRUE(waitUntil([&] { return backends[4]->connects().size() == 1; }));
    EXPECT_TRUE(backends[4]->connects()[0].alreadyRunning);
    EXPECT_EQ(attempts(2), 0u);
    EXPECT_EQ(killSwitch->log.count("onConnecting 10.0.0.1 10.10.10.10 10.254.254.254"), 0u) << "no block around it";
    EXPECT_EQ(controller->currentStatus().as_blocking().first(), CONNECTED);
    controller->disconnectAndReleaseKillSwitch().as_blocking().first();
    EXPECT_EQ(backends[4]->disconnects(), 1);
    EXPECT_EQ(backends[2]->disconnects(), 0);
}

// The program ends while an engage whose call failed may still land (the daemon's link dropped while
// the daemon worked on it; such an engage held the traffic after the program ended, untold): the
// end waits for its stray wait and releases after it, and says that a block may stay, since the
// engage may land later still.
TEST_F(ControllerTest, TheEndReleasesAfterAnEngageWhoseCallFailed) {
    backends[2]->setReportsConnected(false);
    settings->setKillSwitch(true);
    controller->initialize();
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    const std::size_t before = calls(kKillSwitchCalls).size();
    sim.fault({{"method", "EnableKillswitch"}, {"action", "slow"}, {"delay_ms", 1000}, {"times", 1}});
    controller->userRequestedConnect();
    const Calls sent = awaitCalls(kKillSwitchCalls, before + 1);
    ASSERT_GT(sent.size(), before);
    ASSERT_EQ(sent[before], "EnableKillswitch");
    sim.dropLinks();
    ASSERT_TRUE(waitUntil([&] { return controller->connectionState().block.hold.strayRaises > 0; }));
    auto left = std::make_shared<std::atomic<int>>(-1);  // what the end says it leaves of the block
    controller->endAndReleaseKillSwitch().subscribe([left](const EndLeft& l) { *left = static_cast<int>(l.block); });
    // The engage lands after the end's first release; the stray wait (on the test's clock) has not
    // passed.
    ASSERT_TRUE(waitUntil([&] { return state()["kill_switch"]["enabled"].get<bool>(); }));
    ASSERT_TRUE(waitUntil([&] { return controller->connectionState().block.hold.quiet(); }));
    EXPECT_EQ(left->load(), -1) << "the end did not wait for the engage";
    clock.advance_by(std::chrono::milliseconds(5000));
    ASSERT_TRUE(waitUntil([&] { return left->load() != -1; }));
    EXPECT_EQ(left->load(), static_cast<int>(BlockLeft::May)) << "the engage may land later still: a block may stay";
    EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>()) << "released after the engage";
}

}  // namespace