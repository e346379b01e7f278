// The controller's notifications to the kill switch through a connection's life, and what the
// Windows kill switch makes of them at the daemon.
#include "ControllerFixture.h"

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
        {"the user disconnects",
         disconnectAndRelease,
         {"release", "onDisconnecting", "onDisconnected", "releaseIfEnabled"},
         {D, D}},
        {"the user signs out", [this] { controller->deinitialize(); }, {"shutdown"}, {}},
        {"the user disconnects with the switch off",
         [&] {
             controller->setKillSwitchEnabled(false);
             disconnectAndRelease();
         },
         {"setEnabled false", "release", "onDisconnecting", "onDisconnected", "releaseIfEnabled"},
         {D}},
    };
    Calls allRequests;
    for (const auto& step : steps) {
        killSwitch->log.clear();
        step.act();
        EXPECT_TRUE(waitUntil([&] { return killSwitch->log.all().size() >= step.notifications.size(); }));
        EXPECT_EQ(killSwitch->log.all(), step.notifications) << step.moment;
        allRequests.insert(allRequests.end(), step.requests.begin(), step.requests.end());
        EXPECT_EQ(awaitCalls(kKillSwitchCalls, allRequests.size()), allRequests) << step.moment;
    }
    // Requests leave in order: once a last release arrives, nothing else is on its way.
    killSwitch->real.release();
    allRequests.push_back(D);
    EXPECT_EQ(awaitCalls(kKillSwitchCalls, allRequests.size()), allRequests);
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
        {"stored on", true, {E, D, D}},
        {"signed in again with the choice cleared", false, {D}},
        {"stored on once more", true, {E, D, D}},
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
        auto all = awaitCalls(kKillSwitchCalls, before + c.requests.size());
        EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), c.requests);
        before = all.size();
        controller->deinitialize();
    }
}

// The user counts on the block while the attempt runs: when the daemon cannot put it up, the
// status stream carries the error (the home page's retry), the block is told missing until the
// switch, asking again itself, has put it up.
TEST_F(ControllerTest, AKillSwitchThatCannotEngageIsAnErrorOfTheConnection) {
    sim.fault({{"method", "EnableKillswitch"}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}});
    settings->setKillSwitch(true);
    backends[2]->setReportsConnected(false);
    controller->initialize();
    rx::testing::recorder<bool> missing;
    missing.subscribe_to(controller->killSwitchBlockMissing());
    controller->userRequestedConnect();
    StatusPack failure;
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& p : statuses.values())
            if (p.error) failure = p;
        return failure.error != nullptr;
    }));
    EXPECT_EQ(failure.status, CONNECTING);
    EXPECT_EQ(rx::what(failure.error),
              "the kill switch could not be engaged: gRPC failed - status: no firewall, status code: 2");
    EXPECT_EQ(awaitCalls({"EnableKillswitch"}, 2).size(), 2u) << "asked again";
    EXPECT_TRUE(waitUntil([&] { return state()["kill_switch"]["enabled"].get<bool>(); }));
    // The page is told while the block is missing, and once it is up.
    EXPECT_TRUE(waitUntil([&] {
        return missing.values() == std::vector<bool>{false, true, false};
    })) << ::testing::PrintToString(missing.values());
}

}  // namespace
