// The Windows kill switch against the daemon simulator: which notifications reach the daemon as
// which request, in which order, and what a refused or failed request leaves behind.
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
             ks.shutdown();
             ks.spareNotification();
         },
         {}},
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

TEST_F(WinKillSwitchTest, GoingAwayWithARequestUnderWayDropsTheQueuedOnes) {
    sim.fault({{"method", E}, {"action", "delay"}, {"delay_ms", 300}, {"times", 1}});
    {
        WinKillSwitch ks(tkxd);
        ks.setEnabled(true);
        ks.onConnecting({});
        ASSERT_EQ(awaitCalls(kKillSwitchCalls, 1), (Calls{E}));
        ks.onConnected({}, {});
    }
    rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(5));
    EXPECT_EQ(calls(kKillSwitchCalls), (Calls{E}));
}

// The user still wants the block: a refused or failed engage is reported and, after the wait,
// asked again until the daemon puts it up.
TEST_F(WinKillSwitchTest, AFailedEngageThatIsStillWantedIsReportedAndTriedAgain) {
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
        std::vector<std::string> reports;
        std::vector<bool> missing;
        ks.setEngageFailureHandler([&](std::exception_ptr error) {
            std::lock_guard<std::mutex> lock(m);
            reports.push_back(rx::what(error));
        });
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
        EXPECT_EQ(requestsSince(ks, before, failures + 1), Calls(failures + 1, E)) << "until the daemon said yes";
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(failures));
        EXPECT_EQ(reports[0].rfind("the kill switch could not be engaged: ", 0), 0u) << reports[0];
    }
}

// A block that keeps failing stops being missing the moment the user no longer wants it.
TEST_F(WinKillSwitchTest, ABlockNoLongerWantedIsNoLongerMissing) {
    const std::vector<std::pair<const char*, std::function<void(WinKillSwitch&)>>> cases{
        {"turned off", [](WinKillSwitch& ks) { ks.setEnabled(false); }},
        {"released by a disconnect", [](WinKillSwitch& ks) { ks.release(); }},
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
