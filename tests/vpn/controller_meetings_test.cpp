// Two events meeting, through the real controller and kill switch against the daemon simulator:
// a sign-out while the back-end still makes its tunnel, the user's release while an engage is still
// at a slow daemon, a daemon that goes while nobody is connected, the program's end while the
// start still asks the daemon about a block left behind, and a stopped attempt's Config that comes
// after the next attempt's.
#include "ControllerFixture.h"

namespace {

using namespace vpntest;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The sign-out comes while the back-end's connect is still under way: its tunnel is taken down once
// the connect ends, and the connection is never shown up under the sign-in page.
TEST_F(ControllerTest, ASignOutDuringABackEndConnectLeavesNoTunnel) {
    controller->initialize();
    backends[2]->connectGate.close();
    controller->userRequestedConnect();
    ASSERT_TRUE(waitUntil([&] { return backends[2]->connectGate.waiting() == 1; }));
    controller->deinitialize();
    backends[2]->connectGate.open();
    EXPECT_TRUE(waitUntil([&] { return backends[2]->disconnects() == 1; })) << "the tunnel it made stays";
    EXPECT_TRUE(awaitStatus(DISCONNECTED));
    for (const auto& pack : statuses.values()) EXPECT_NE(pack.status, CONNECTED);
}

// The kill switch turned off (or the program quit) while the daemon takes 4 s over the engage: the
// release reaches it within a second, not behind the engage's answer.
TEST_F(ControllerTest, TheUsersReleaseDoesNotWaitBehindASlowEngage) {
    controller->setKillSwitchEnabled(true);
    sim.fault({{"method", "EnableKillswitch"}, {"action", "delay"}, {"delay_ms", 4000}, {"times", 1}});
    controller->userRequestedConnect();
    ASSERT_EQ(awaitCalls({"EnableKillswitch"}, 1).size(), 1u);
    const std::int64_t clicked = nowMs();
    controller->disconnectAndReleaseKillSwitch();
    ASSERT_FALSE(awaitCalls({"DisableKillswitch"}, 1).empty());
    const auto released = sim.requests("DisableKillswitch").front().at("at_ms").get<std::int64_t>();
    EXPECT_LT(released - clicked, 1000) << "the release waited " << released - clicked << " ms";
    EXPECT_TRUE(waitUntil([&] { return !state()["kill_switch"]["enabled"].get<bool>(); }, 15s))
        << "the engage that came after it was released again";
}

// Nobody connected: the daemon goes, and the page is told within 2 s, without waiting for a call.
TEST_F(ControllerTest, ADaemonGoneWhileDisconnectedIsTold) {
    useHandshakingClient();
    killSwitch = std::make_shared<RecordingKillSwitch>(tkxd);
    makeController({2, 3, 4});
    controller->initialize();
    rx::testing::recorder<bool> available;
    available.subscribe_to(controller->daemonAvailable());
    ASSERT_TRUE(waitUntil([&] { return !available.values().empty() && available.values().back(); }));
    const auto stopped = std::chrono::steady_clock::now();
    sim.stop();
    EXPECT_TRUE(waitUntil([&] { return !available.values().back(); }, 2s)) << "not told within 2 s";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    sim.start(simArgs());
    EXPECT_TRUE(waitUntil([&] { return available.values().back() == true; }, 10s)) << "its return is not told";
}

// The program ends while the start still asks the daemon about a block an ended program left (the
// start would have kept it for its connect): no block is left behind the end.
TEST_F(ControllerTest, TheEndDuringTheStartsQuestionLeavesNoBlock) {
    controller.reset();
    ASSERT_TRUE(tkxd->enableKillSwitch({}, {}).as_blocking().first());
    settings->setKillSwitch(true);
    settings->setAutoConnect(true);
    settings->setToken("a token");
    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "delay"}, {"delay_ms", 800}, {"times", 1}});
    const std::size_t questions = calls({"IsKillswitchEnabled"}).size();
    makeController({2, 3, 4});
    ASSERT_EQ(awaitCalls({"IsKillswitchEnabled"}, questions + 1).size(), questions + 1);
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return !state()["kill_switch"]["enabled"].get<bool>(); }, 10s))
        << "the block stayed after the end";
}

// Connect, stop and connect again while the web API is slow: the stopped attempt's Config comes
// after the new attempt has made its choice and waits for its block. The new attempt's tunnel is
// still made from its own choice.
TEST_F(ControllerTest, AStoppedAttemptsLateConfigDoesNotUndoTheNextAttempt) {
    controller->setKillSwitchEnabled(true);
    repository->freshConfigGate.close();
    controller->userRequestedConnect();
    ASSERT_TRUE(waitUntil([&] { return repository->freshConfigGate.waiting() == 1; }));
    controller->disconnect().as_blocking().first();
    sim.fault({{"method", "EnableKillswitch"}, {"action", "delay"}, {"delay_ms", 3000}, {"times", 1}});
    const std::size_t engages = calls({"EnableKillswitch"}).size();
    controller->userRequestedConnect();
    ASSERT_TRUE(waitUntil([&] { return repository->freshConfigGate.waiting() == 2; }));
    repository->freshConfigGate.letThrough(1);  // the new attempt's
    ASSERT_EQ(awaitCalls({"EnableKillswitch"}, engages + 1).size(), engages + 1);
    repository->freshConfigGate.open();  // the stopped attempt's, while the engage is at the daemon
    EXPECT_TRUE(awaitStatus(CONNECTED)) << "the new attempt never made its tunnel";
    EXPECT_EQ(attempts(), 1u);
}

}  // namespace
