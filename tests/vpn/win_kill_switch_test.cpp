// The Windows kill switch against the daemon simulator: which notifications reach the daemon as
// which request, in which order, what a refused or failed request leaves behind, when the block
// counts as up, and what the start, a sign-out and the program's end do with a block.
#include "VpnTestSupport.h"
#include "vpn/WinKillSwitch.h"

namespace {

using namespace vpntest;
using Calls = std::vector<std::string>;
const std::string E = "EnableKillswitch";
const std::string D = "DisableKillswitch";

class WinKillSwitchTest : public DaemonTest {
 protected:
    // The requests sent since `before` calls, `expected` of them if all is well. A last release
    // (which always sends) marks the end: requests leave in order, so the marker comes last, and
    // a wrong request, one too many or one missing all show in what comes before it.
    Calls requestsSince(WinKillSwitch& ks, std::size_t before, std::size_t expected) {
        ks.release();
        Calls all = awaitCalls(kKillSwitchCalls, before + expected + 1);
        all.erase(all.begin(), all.begin() + std::min(before, all.size()));
        if (all.empty() || all.back() != D) return all;
        all.pop_back();
        return all;
    }
};

TEST_F(WinKillSwitchTest, NotificationsBecomeDaemonRequests) {
    const ConnectionInfo info{"vexlink1", "", "", 0, 0, ""};
    struct Case {
        const char* name;
        bool enabled;
        std::function<void(WinKillSwitch&)> notify;
        Calls expected;
    };
    const std::vector<Case> cases{
        {"connecting twice engages once",
         true,
         [](auto& ks) {
             ks.onConnecting({});
             ks.onConnecting({"a"});
         },
         {E}},
        {"connected releases, a lost connection engages again",
         true,
         [&](auto& ks) {
             ks.onConnecting({});
             ks.onConnected(info, {});
             ks.onConnectionLost();
         },
         {E, D, E}},
        {"disabled: only connected sends, a release",
         false,
         [&](auto& ks) {
             ks.onConnecting({});
             ks.onConnectionLost();
             ks.onConnected(info, {});
         },
         {D}},
        {"release if enabled sends nothing while disabled", false, [](auto& ks) { ks.releaseIfEnabled(); }, {}},
        {"release if enabled releases while enabled", true, [](auto& ks) { ks.releaseIfEnabled(); }, {D}},
        {"turning the switch off while it blocks releases it",
         true,
         [](auto& ks) {
             ks.onConnecting({});
             ks.setEnabled(false);
             ks.onConnectionLost();
         },
         {E, D}},
        {"the other notifications send nothing",
         true,
         [](auto& ks) {
             ks.setLockDown(true);
             ks.updateAllowedAddresses({"a"});
             ks.refreshAllowedAddresses({"a"});
             ks.onDisconnecting();
             ks.onDisconnected();
             ks.spareNotification();
         },
         {}},
        {"signing out lifts a block that may be up", true, [](auto& ks) { ks.shutdown(); }, {D}},
    };
    for (const auto& c : cases) {
        WinKillSwitch ks(tkxd);
        ks.setEnabled(c.enabled);
        const std::size_t before = calls(kKillSwitchCalls).size();
        c.notify(ks);
        EXPECT_EQ(requestsSince(ks, before, c.expected.size()), c.expected) << c.name;
    }
}

TEST_F(WinKillSwitchTest, ARequestWaitsForTheOneBeforeIt) {
    sim.fault({{"method", E}, {"action", "delay"}, {"delay_ms", 300}, {"times", 1}});
    WinKillSwitch ks(tkxd);
    ks.setEnabled(true);
    ks.onConnecting({});
    ks.onConnected({}, {});
    ASSERT_EQ(awaitCalls(kKillSwitchCalls, 2), (Calls{E, D}));
    auto enable = sim.requests(E).back().at("at_ms").get<std::int64_t>();
    auto disable = sim.requests(D).back().at("at_ms").get<std::int64_t>();
    EXPECT_GE(disable - enable, 300) << "the release left before the engage was answered";
    EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
}

TEST_F(WinKillSwitchTest, ManyNotificationsEndInTheStateOfTheLast) {
    WinKillSwitch ks(tkxd);
    ks.setEnabled(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&ks] {
            for (int i = 0; i < 20; ++i) {
                ks.onConnecting({});
                ks.onConnected({}, {});
            }
        });
    for (auto& t : threads) t.join();
    ks.onConnecting({});
    Calls all = awaitCalls(kKillSwitchCalls, 1);
    ASSERT_TRUE(waitUntil([&] {
        all = calls(kKillSwitchCalls);
        return !all.empty() && all.back() == E && state()["kill_switch"]["enabled"].get<bool>();
    })) << all.size()
        << " requests";
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_FALSE(all[i] == E && all[i - 1] == E) << "a second engage without a release, at " << i;
}

TEST_F(WinKillSwitchTest, AnEngageTheDaemonRefusesOrFailsLeavesTheSwitchReleased) {
    const std::vector<nlohmann::json> faults{
        {{"method", E}, {"action", "reply"}, {"reply", {{"result", false}}}, {"times", 1}},
        {{"method", E}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}},
    };
    for (const auto& fault : faults) {
        sim.fault(fault);
        WinKillSwitch ks(tkxd);
        ks.setEnabled(true);
        const std::size_t before = calls(kKillSwitchCalls).size();
        ks.onConnecting({});
        ASSERT_TRUE(waitUntil([&] { return !ks.isEngaged(); })) << fault.dump();
        ks.onConnecting({});
        EXPECT_EQ(requestsSince(ks, before, 2), (Calls{E, E})) << "the next attempt asks again";
    }
}

// The program ends with a request still at the daemon: the release behind it (or the one its
// end makes for a block still wanted) reaches the daemon before the switch is gone.
TEST_F(WinKillSwitchTest, GoingAwayWithARequestUnderWaySendsTheRelease) {
    const std::vector<std::pair<const char*, bool>> cases{{"released before the end", true},
                                                          {"still engaged at the end", false}};
    for (const auto& [name, releaseFirst] : cases) {
        SCOPED_TRACE(name);
        sim.fault({{"method", E}, {"action", "delay"}, {"delay_ms", 300}, {"times", 1}});
        const std::size_t before = calls(kKillSwitchCalls).size();
        {
            WinKillSwitch ks(tkxd);
            ks.setEnabled(true);
            ks.onConnecting({});
            ASSERT_EQ(awaitCalls(kKillSwitchCalls, before + 1).size(), before + 1);
            if (releaseFirst) ks.onConnected({}, {});
        }
        Calls all = calls(kKillSwitchCalls);
        EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), (Calls{E, D}))
            << "the release was there when the switch had gone";
        EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
    }
}

// The user still wants the block: a refused or failed engage is told missing and, after the
// wait, asked again until the daemon puts it up.
TEST_F(WinKillSwitchTest, AFailedEngageThatIsStillWantedIsToldAndTriedAgain) {
    const std::vector<nlohmann::json> faults{
        {{"method", E}, {"action", "reply"}, {"reply", {{"result", false}}}, {"times", 2}},
        {{"method", E}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.dump());
        sim.fault(fault);
        const int failures = fault.value("times", 1);
        WinKillSwitch ks(tkxd, rx::serialize_new_thread(), std::chrono::milliseconds(50));
        std::mutex m;
        std::vector<bool> missing;
        ks.setBlockMissingHandler([&](bool value) {
            std::lock_guard<std::mutex> lock(m);
            missing.push_back(value);
        });
        ks.setEnabled(true);
        const std::size_t before = calls(kKillSwitchCalls).size();
        ks.onConnecting({});
        EXPECT_TRUE(waitUntil([&] { return calls(kKillSwitchCalls).size() >= before + failures + 1; }))
            << "asked again after each failure";
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(m);
            return missing == std::vector<bool>{true, false};
        })) << "missing from the first failure until the daemon put it up";
        EXPECT_TRUE(waitUntil([&] { return ks.isBlockConfirmed(); }));
        EXPECT_EQ(requestsSince(ks, before, failures + 1), Calls(failures + 1, E)) << "until the daemon said yes";
    }
}

// An attempt under the kill switch makes its tunnel only once the daemon has confirmed the
// block: the wait lasts while a refused engage is asked again, and ends at once when no block
// is wanted, or no longer (the switch turned off, released).
TEST_F(WinKillSwitchTest, TheBlockIsReadyOnlyOnceTheDaemonConfirmedIt) {
    struct Case {
        const char* name;
        bool enabled;
        int refusals;                                   // engages the daemon refuses first
        std::function<void(WinKillSwitch&)> meanwhile;  // while the block is being asked for
        std::size_t engagesAtReady;                     // engages the daemon got when the wait ended
    };
    const std::vector<Case> cases{
        {"no kill switch", false, 0, {}, 0},
        {"confirmed at the first engage", true, 0, {}, 1},
        {"confirmed after two refusals", true, 2, {}, 3},
        {"turned off while refused", true, -1, [](WinKillSwitch& ks) { ks.setEnabled(false); }, 1},
        {"released while refused", true, -1, [](WinKillSwitch& ks) { ks.release(); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearFaults();
        if (c.refusals != 0)
            sim.fault({{"method", E}, {"action", "reply"}, {"reply", {{"result", false}}}, {"times", c.refusals}});
        rx::schedulers::test clock;
        WinKillSwitch ks(tkxd, rx::serialize_new_thread(), WinKillSwitch::kRetryDelay, clock.get_coordination());
        ks.setEnabled(c.enabled);
        const std::size_t before = calls({E}).size();
        std::atomic<bool> ready{false};
        std::atomic<std::size_t> engagesAtReady{0};
        ks.onConnecting({});
        auto wait = ks.blockReady().subscribe([&](bool) {
            engagesAtReady = calls({E}).size() - before;
            ready = true;
        });
        for (int i = 0; i < std::max(c.refusals, 1) && c.enabled; ++i) {
            // Each refusal is answered by a retry after the wait, not by the ready block.
            ASSERT_TRUE(waitUntil([&] { return ready || clock.pending() > 0; }));
            if (ready) break;
            EXPECT_FALSE(ks.isBlockConfirmed());
            if (c.meanwhile) {
                c.meanwhile(ks);
                break;
            }
            clock.advance_by(WinKillSwitch::kRetryDelay);
        }
        EXPECT_TRUE(waitUntil([&] { return ready.load(); }));
        EXPECT_EQ(engagesAtReady.load(), c.engagesAtReady);
        wait.unsubscribe();
        ks.release();
    }
    sim.clearFaults();
}

// Sign-out: a retry still waiting never puts the block up under the sign-in page, and the
// block is lifted.
TEST_F(WinKillSwitchTest, SignOutEndsTheRetriesAndLiftsTheBlock) {
    sim.fault({{"method", E}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}});
    rx::schedulers::test clock;
    WinKillSwitch ks(tkxd, rx::serialize_new_thread(), WinKillSwitch::kRetryDelay, clock.get_coordination());
    ks.setEnabled(true);
    const std::size_t before = calls(kKillSwitchCalls).size();
    ks.onConnecting({});
    ASSERT_TRUE(waitUntil([&] { return clock.pending() > 0; })) << "the retry waits";
    ks.shutdown();
    ASSERT_EQ(awaitCalls(kKillSwitchCalls, before + 2).size(), before + 2);
    clock.advance_by(std::chrono::minutes(1));
    EXPECT_EQ(requestsSince(ks, before, 2), (Calls{E, D})) << "no engage after the sign-out";
    EXPECT_TRUE(ks.isEnabled()) << "the user's choice stays";
}

// A block an ended program left running is lifted at the start, unless the start connects at
// once under the kill switch: then it is that attempt's block (no second engage, no wait), and
// lifted once the start decides to connect nothing, or the user turns the switch off.
TEST_F(WinKillSwitchTest, AtTheStartABlockLeftBehindIsLiftedUnlessAConnectFollows) {
    struct Case {
        const char* name;
        bool leftBehind;
        bool keepForConnect;
        std::function<void(WinKillSwitch&)> then;
        Calls expected;  // engages and releases, after the start's question
    };
    const std::vector<Case> cases{
        {"nothing left", false, false, {}, {}},
        {"left, and nothing connects", true, false, {}, {D}},
        {"left for a connect that comes",
         true,
         true,
         [](WinKillSwitch& ks) {
             ks.onConnecting({});
             EXPECT_TRUE(ks.isBlockConfirmed()) << "ready at once";
             ks.onConnected({}, {});
         },
         {D}},
        {"left for a connect that does not come", true, true, [](WinKillSwitch& ks) { ks.releaseHeld(); }, {D}},
        {"left, and the user turns the switch off", true, true, [](WinKillSwitch& ks) { ks.setEnabled(false); }, {D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.leftBehind) {
            ASSERT_TRUE(tkxd->enableKillSwitch({}, {}).as_blocking().first());
        }
        const std::size_t questions = calls({"IsKillswitchEnabled"}).size();
        const std::size_t before = calls(kKillSwitchCalls).size();
        {
            WinKillSwitch ks(tkxd);
            ks.setEnabled(true);
            ks.learnDaemonState(c.keepForConnect);
            ASSERT_EQ(awaitCalls({"IsKillswitchEnabled"}, questions + 1).size(), questions + 1);
            ASSERT_TRUE(waitUntil([&] { return ks.isBlockConfirmed() == (c.leftBehind && c.keepForConnect); }));
            if (c.then) c.then(ks);
            ASSERT_TRUE(ks.requestsSent(std::chrono::seconds(10)).as_blocking().first());
            Calls all = calls(kKillSwitchCalls);
            EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), c.expected);
            EXPECT_FALSE(state()["kill_switch"]["enabled"].get<bool>());
        }
    }
}

// A block that keeps failing stops being missing the moment the user no longer wants it.
TEST_F(WinKillSwitchTest, ABlockNoLongerWantedIsNoLongerMissing) {
    const std::vector<std::pair<const char*, std::function<void(WinKillSwitch&)>>> cases{
        {"turned off", [](WinKillSwitch& ks) { ks.setEnabled(false); }},
        {"released by a disconnect", [](WinKillSwitch& ks) { ks.release(); }},
        {"the user signed out", [](WinKillSwitch& ks) { ks.shutdown(); }},
    };
    for (const auto& [name, letGo] : cases) {
        SCOPED_TRACE(name);
        sim.fault({{"method", E}, {"action", "fail"}, {"message", "no firewall"}});
        WinKillSwitch ks(tkxd, rx::serialize_new_thread(), std::chrono::milliseconds(50));
        std::mutex m;
        std::vector<bool> missing;
        ks.setBlockMissingHandler([&](bool value) {
            std::lock_guard<std::mutex> lock(m);
            missing.push_back(value);
        });
        ks.setEnabled(true);
        ks.onConnecting({});
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(m);
            return !missing.empty();
        }));
        letGo(ks);
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(missing, (std::vector<bool>{true, false}));
        sim.clearFaults();
    }
}

}  // namespace
