// When the controller switches the route split by country and split tunnelling by application
// on and off, as the daemon and the split-tunnel controller see it.
#include "ControllerFixture.h"

namespace {

using namespace vpntest;
using Calls = std::vector<std::string>;
const std::set<std::string> kRouteSplitCalls{"EnableRouteSplit", "DisableRouteSplit"};
const std::string ON = "EnableRouteSplit", OFF = "DisableRouteSplit";
const std::vector<std::string> kRu{"5.0.0.0/8"}, kCn{"1.0.0.0/8", "2.0.0.0/8"};

class RouteSplitTest : public ControllerTest {
 protected:
    void SetUp() override {
        ControllerTest::SetUp();
        repository->setCidrs(kRu, kCn);
        backends[2]->setReportsConnected(false);
        settings->setRuRouteSplit(true);
        settings->setCnRouteSplit(true);
        setAllowed(true, true);
        controller->initialize();
    }
    void setAllowed(bool ru, bool cn) {
        config = standardConfig();
        config.split_ru_allowed = ru;
        config.split_cn_allowed = cn;
        repository->setConfig(config);
    }
    // The back-end of an attempt (the user's connect, when none is under way) reports `s`.
    void publishState(PROTOCOL_STATUS s) {
        if (controller->currentStatus().as_blocking().first() == DISCONNECTED) {
            const std::size_t before = attempts();
            controller->connect(false);
            ASSERT_TRUE(waitUntil([&] { return attempts() > before; }));
        }
        backends[2]->states.on_next({s, nullptr});
        ASSERT_TRUE(awaitStatus(s));
    }
    std::vector<std::string> lastRanges() {
        return state()["route_split"]["excluded_cidrs"].get<std::vector<std::string>>();
    }

    Config config;
};

TEST_F(RouteSplitTest, TheModeFollowsConnectionConfigAndCountryLists) {
    struct Step {
        const char* what;
        std::function<void()> act;
        Calls requests;
        std::vector<std::string> ranges;  // of the last enable
        int mode;
    };
    const std::vector<Step> steps{
        {"asked for while not connected: nothing",
         [this] {
             controller->updateRouteSplitRu();
             controller->updateRouteSplitCn();
             controller->disableRouteSplit();
         },
         {},
         {},
         0},
        {"a Config while not connected: the mode is only noted",
         [this] { repository->updates.get_subscriber().on_next(config); },
         {},
         {},
         2},
        {"connecting: split tunnelling waits",
         [this] {
             controller->setCurrentBackend(2);
             publishState(CONNECTING);
             EXPECT_TRUE(controller->initializeSplitTunneling().as_blocking().first());
         },
         {},
         {},
         2},
        {"connected: both countries allowed and asked for, CN only", [this] { publishState(CONNECTED); }, {ON}, kCn, 2},
        {"a Config with the same mode: nothing",
         [this] { repository->updates.get_subscriber().on_next(config); },
         {},
         kCn,
         2},
        {"a country list downloaded: sent again", [this] { repository->geoLists.on_next(true); }, {ON}, kCn, 2},
        {"the user drops CN",
         [this] {
             settings->setCnRouteSplit(false);
             repository->updates.get_subscriber().on_next(config);
         },
         {ON},
         kRu,
         1},
        {"RU asked for while the service does not allow it: an empty list",
         [this] {
             setAllowed(false, true);
             controller->updateRouteSplitRu();
         },
         {ON},
         {},
         1},
        {"the user drops RU",
         [this] {
             settings->setRuRouteSplit(false);
             repository->updates.get_subscriber().on_next(config);
         },
         {OFF},
         {},
         0},
        {"a country list with no mode chosen: nothing", [this] { repository->geoLists.on_next(true); }, {}, {}, 0},
        {"a completed disconnect: off, whatever was on",
         [this] { controller->disconnect().as_blocking().first(); },
         {OFF},
         {},
         0},
        {"connected with no mode: off once", [this] { publishState(CONNECTED); }, {OFF}, {}, 0},
    };
    Calls all;
    for (const auto& step : steps) {
        step.act();
        all.insert(all.end(), step.requests.begin(), step.requests.end());
        EXPECT_EQ(awaitCalls(kRouteSplitCalls, all.size()), all) << step.what;
        if (!step.requests.empty() && step.requests.back() == ON) {
            // The simulator logs a request before it applies it: wait for the ranges to land.
            waitUntil([&] { return lastRanges() == step.ranges; });
            EXPECT_EQ(lastRanges(), step.ranges) << step.what;
        }
        EXPECT_EQ(controller->routeSplitMode(), step.mode) << step.what;
    }
    // Split tunnelling: applied at each CONNECTED, removed after the disconnect.
    EXPECT_TRUE(waitUntil([&] { return splitTunnel->log.all().size() >= 3; }));
    EXPECT_EQ(splitTunnel->log.all(), (Calls{"initialize", "disable", "initialize"}));
    EXPECT_EQ(calls(kRouteSplitCalls), all) << "nothing late";
}

// The daemon ends in the state of the last request: a disconnect's requests wait for those
// of the connection still being answered, and what belonged to it and had not gone out yet
// is dropped.
TEST_F(RouteSplitTest, ADisconnectNeverOvertakesTheRequestsOfTheConnection) {
    controller->setCurrentBackend(2);
    splitTunnel->initializeGate.close();
    publishState(CONNECTED);
    const bool held = waitUntil([&] { return splitTunnel->initializeGate.waiting() == 1; });
    const bool disconnected = controller->disconnect().as_blocking().first();
    splitTunnel->initializeGate.open();
    ASSERT_TRUE(held);
    ASSERT_TRUE(disconnected);
    EXPECT_TRUE(waitUntil([&] { return splitTunnel->log.all().size() >= 2; }));
    EXPECT_EQ(splitTunnel->log.all(), (Calls{"initialize", "disable"}));
    EXPECT_EQ(awaitCalls(kRouteSplitCalls, 1), (Calls{OFF})) << "the enable of the connection is dropped";
    EXPECT_EQ(calls(kRouteSplitCalls), (Calls{OFF})) << "nothing late";
}

TEST_F(RouteSplitTest, SplitTunnellingOnRequestOfTheSettingsPage) {
    EXPECT_TRUE(controller->initializeSplitTunneling().as_blocking().first());
    EXPECT_TRUE(controller->disableSplitTunneling().as_blocking().first());
    EXPECT_EQ(splitTunnel->log.all(), (Calls{"disable"})) << "not connected: only the disable goes out";
    controller->setCurrentBackend(2);
    publishState(CONNECTED);
    ASSERT_TRUE(waitUntil([&] { return splitTunnel->log.count("initialize") == 1; }));
    EXPECT_TRUE(controller->initializeSplitTunneling().as_blocking().first());
    EXPECT_EQ(splitTunnel->log.count("initialize"), 2u);
}

// A stop ends once the daemon has had what the disconnect sends after it (split tunnelling's and
// the route split's end): a quit that follows a stop must not drop them.
TEST_F(RouteSplitTest, AStopEndsOnceTheDisconnectsRequestsWereAnswered) {
    controller->setCurrentBackend(2);
    publishState(CONNECTED);
    ASSERT_TRUE(waitUntil([&] { return splitTunnel->log.count("initialize") == 1; }));
    splitTunnel->disableGate.close();
    std::atomic<bool> stopped{false};
    auto stop =
        controller->disconnect().subscribe([&](bool) { stopped = true; }, [&](rx::error_ptr) { stopped = true; });
    ASSERT_TRUE(waitUntil([&] { return splitTunnel->disableGate.waiting() == 1; }));
    // The stop's other answers (the DNS-leak protection's end) may still be on their way.
    EXPECT_FALSE(waitUntil([&] { return stopped.load(); }, 1s)) << "the stop ended before its requests were made";
    splitTunnel->disableGate.open();
    ASSERT_TRUE(waitUntil([&] { return stopped.load(); }));
    EXPECT_EQ(calls(kRouteSplitCalls).back(), OFF) << "the stop ended before the route split's end was answered";
}

}  // namespace
