// A whole connection cycle with the real kill-switch program, which the daemon simulator runs
// as the daemon would: the filtering engine blocks the internet while an attempt is made and
// retried, lets it through once connected, blocks it again when the connection is lost, and
// lets it through after the user disconnects.
#include "ControllerFixture.h"

namespace {

using namespace vpntest;
using CycleTest = ControllerTestBase<FirewallProgramsTest>;

TEST_F(CycleTest, TheKillSwitchBlocksDuringAttemptsAndPassesOnceConnected) {
    controller->initialize();
    controller->setKillSwitchEnabled(true);
    backends[2]->failConnect(std::make_exception_ptr(std::runtime_error("handshake refused")));
    ASSERT_FALSE(internetBlocked());

    controller->userRequestedConnect();
    ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; })) << "the first attempt failed and waits";
    EXPECT_TRUE(awaitInternetBlocked(true)) << "blocked during the attempt";
    EXPECT_GT(programPid("kill_switch"), 0);
    EXPECT_EQ(controller->currentStatus().as_blocking().first(), CONNECTING);

    ASSERT_TRUE(passRetryWait());
    ASSERT_TRUE(awaitStatus(CONNECTED));
    EXPECT_EQ(attempts(), 2u);
    EXPECT_TRUE(awaitInternetBlocked(false)) << "passes once connected";
    EXPECT_TRUE(waitUntil([&] { return programPid("kill_switch") == 0; }));

    backends[2]->states.on_next({CONNECTING, nullptr});
    EXPECT_TRUE(awaitInternetBlocked(true)) << "blocked again when the connection is lost";
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); })) << "the engage was answered";

    EXPECT_TRUE(controller->disconnectAndReleaseKillSwitch().as_blocking().first());
    EXPECT_EQ(controller->currentStatus().as_blocking().first(), DISCONNECTED);
    EXPECT_TRUE(awaitInternetBlocked(false)) << "passes after the disconnect";
    const std::string E = "EnableKillswitch", D = "DisableKillswitch";
    ASSERT_TRUE(waitUntil([&] { return controller->settled(); }));
    EXPECT_EQ(calls(kKillSwitchCalls), (std::vector<std::string>{E, D, E, D})) << "each request once";
    EXPECT_EQ(programPid("kill_switch"), 0);
}

}  // namespace
