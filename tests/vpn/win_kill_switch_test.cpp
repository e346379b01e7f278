// The Windows kill switch against the daemon simulator: which notification becomes which
// request, that a release never waits behind an engage still at the daemon, what the daemon's
// answers tell the switch's owner, and that a last release reaches the daemon before the switch
// is gone.
#include "VpnTestSupport.h"
#include "vpn/control/WinKillSwitch.h"

namespace {

using namespace vpntest;
using connection::KillSwitchAnswer;
using connection::Request;
using Calls = std::vector<std::string>;
// The method names as the simulator records them. The fault scripts, the call filters and the
// expected lists all use these same strings.
const std::string E = "EnableKillswitch";
const std::string D = "DisableKillswitch";
const std::string Q = "IsKillswitchEnabled";

// The answers the switch told, in the order it told them.
struct Answers {
    void attach(WinKillSwitch& ks) {
        // The handler stores under the mutex that count() and at() take, so a test can poll while
        // an answer is coming in.
        ks.setAnswerHandler([this](const KillSwitchAnswer& a) {
            std::lock_guard<std::mutex> lock(m);
            all.push_back(a);
        });
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return all.size();
    }
    // Returns a copy taken under the lock. An index with no answer yet throws std::out_of_range,
    // so the tests wait on count() first.
    KillSwitchAnswer at(std::size_t i) {
        std::lock_guard<std::mutex> lock(m);
        return all.at(i);
    }
    std::mutex m;
    std::vector<KillSwitchAnswer> all;
};

// Gives each case a switch of its own and expects one answer per expected request. setEnabled()
// must send nothing itself, or the cases with an empty list would fail.
TEST_F(DaemonTest, WinKillSwitchTurnsEachNotificationIntoItsRequest) {
    const ConnectionInfo info{"vexlink1", "", "", 0, 0, ""};
    struct Case {
        const char* name;
        bool enabled;
        std::function<void(WinKillSwitch&)> notify;
        Calls expected;
    };
    const std::vector<Case> cases{
        {"connecting engages", true, [](auto& ks) { ks.onConnecting({"a"}); }, {E}},
        {"a lost connection engages", true, [](auto& ks) { ks.onConnectionLost(); }, {E}},
        {"disabled, neither engages",
         false,
         [](auto& ks) {
             ks.onConnecting({});
             ks.onConnectionLost();
         },
         {}},
        {"connected releases, enabled or not", false, [&](auto& ks) { ks.onConnected(info, {}); }, {D}},
        {"release releases, enabled or not", false, [](auto& ks) { ks.release(); }, {D}},
        {"release if enabled sends nothing while disabled", false, [](auto& ks) { ks.releaseIfEnabled(); }, {}},
        {"release if enabled releases while enabled", true, [](auto& ks) { ks.releaseIfEnabled(); }, {D}},
        {"the daemon is asked", true, [](auto& ks) { ks.learnDaemonState(); }, {Q}},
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
    const std::set<std::string> asked{E, D, Q};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator's record runs on through the cases, so each case compares only what was
        // added after this count. If the record starts empty, the first two cases leave two
        // engages, and the third starts at index 2 and must find nothing there.
        const std::size_t before = calls(asked).size();
        // Stands outside the inner block so that it outlives the switch, whose handler points to
        // it.
        Answers answers;
        {
            WinKillSwitch ks(tkxd);
            answers.attach(ks);
            ks.setEnabled(c.enabled);
            c.notify(ks);
            // A case that expects no request passes this at once, as 0 equals 0. What proves that
            // nothing was sent is the list read below.
            ASSERT_TRUE(waitUntil([&] { return answers.count() == c.expected.size(); }));
        }
        // Read after the switch's block has ended. The switch waits there for its outstanding
        // requests, so an unwanted one would be in the list by now.
        Calls all = calls(asked);
        EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), c.expected);
    }
}

// The user turns the kill switch off (or quits) while the daemon takes its time with the engage:
// the release goes out at once, not behind the engage's answer.
TEST_F(DaemonTest, WinKillSwitchSendsAReleaseWithoutWaitingForTheEngage) {
    // Holds back only the first engage, as the fault counts once. The release is answered without
    // delay.
    sim.fault({{"method", E}, {"action", "delay"}, {"delay_ms", 4000}, {"times", 1}});
    WinKillSwitch ks(tkxd);
    Answers answers;
    answers.attach(ks);
    ks.setEnabled(true);
    ks.onConnecting({});
    // The engage must be at the daemon before the release is asked for, or the test would not show
    // a release overtaking it.
    ASSERT_EQ(awaitCalls({E}, 1).size(), 1u);
    ks.release();
    ASSERT_TRUE(waitUntil([&] { return answers.count() >= 1; }));
    // Had the release waited its turn, the engage's answer would stand here first.
    EXPECT_EQ(answers.at(0).request, Request::Release) << "the release was answered first";
    const auto enable = sim.requests(E).back().at("at_ms").get<std::int64_t>();
    const auto disable = sim.requests(D).back().at("at_ms").get<std::int64_t>();
    // Both times are the simulator's. An engage at 100 and a release at 150 differ by 50, while a
    // release held until the engage's answer would come at least 4000 later.
    EXPECT_LT(disable - enable, 4000) << "the release reached the daemon before the engage was answered";
    // The overtaken engage is still answered after its delay, and that answer is told as well.
    ASSERT_TRUE(waitUntil([&] { return answers.count() == 2; }));
}

// Separates a daemon that says no from a request that went wrong: a reply of false gives ok and
// failed both false, an error gives ok false and failed true.
TEST_F(DaemonTest, WinKillSwitchTellsWhatTheDaemonAnswered) {
    struct Case {
        const char* name;
        nlohmann::json fault;  // null: none
        std::function<void(WinKillSwitch&)> ask;
        Request request;
        bool ok;
        bool failed;
    };
    const nlohmann::json none;
    // Each fault counts once, so the request of its own case uses it up and the next case meets an
    // undisturbed daemon.
    const std::vector<Case> cases{
        {"engaged", none, [](auto& ks) { ks.engage(); }, Request::Engage, true, false},
        {"engage refused",
         {{"method", E}, {"action", "reply"}, {"reply", {{"result", false}}}, {"times", 1}},
         [](auto& ks) { ks.engage(); },
         Request::Engage,
         false,
         false},
        {"engage failed",
         {{"method", E}, {"action", "fail"}, {"message", "no firewall"}, {"times", 1}},
         [](auto& ks) { ks.engage(); },
         Request::Engage,
         false,
         true},
        {"released", none, [](auto& ks) { ks.disengage(); }, Request::Release, true, false},
        {"release failed",
         {{"method", D}, {"action", "fail"}, {"times", 1}},
         [](auto& ks) { ks.disengage(); },
         Request::Release,
         false,
         true},
        {"the daemon runs none", none, [](auto& ks) { ks.learnDaemonState(); }, Request::Ask, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.fault.is_null()) sim.fault(c.fault);
        WinKillSwitch ks(tkxd);
        Answers answers;
        answers.attach(ks);
        c.ask(ks);
        ASSERT_TRUE(waitUntil([&] { return answers.count() == 1; }));
        const KillSwitchAnswer a = answers.at(0);
        EXPECT_EQ(a.request, c.request);
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.failed, c.failed);
        // Only the engage cases say what isEngaged() has to be afterwards: true for an accepted
        // engage, false for a refused or failed one.
        if (c.request == Request::Engage) {
            EXPECT_EQ(ks.isEngaged(), c.ok) << "a refused engage leaves none engaged";
        }
        ks.disengage();
    }
}

// The program ends with an engage still at the daemon and its release sent after it: the switch
// waits for both, so the release is there when the program has gone.
TEST_F(DaemonTest, WinKillSwitchWaitsForItsRequestsAtItsEnd) {
    // Long enough that the engage is still unanswered when the release is sent and the block ends.
    sim.fault({{"method", E}, {"action", "delay"}, {"delay_ms", 300}, {"times", 1}});
    const std::size_t before = calls(kKillSwitchCalls).size();
    {
        WinKillSwitch ks(tkxd);
        ks.setEnabled(true);
        ks.onConnecting({});
        // Makes sure the engage has arrived, so the order of the two calls below is certain.
        ASSERT_EQ(awaitCalls(kKillSwitchCalls, before + 1).size(), before + 1);
        ks.release();
    }
    // Read without any waiting. Both calls can be counted on here only because the switch's
    // destructor held the block until its requests were done.
    Calls all = calls(kKillSwitchCalls);
    EXPECT_EQ(Calls(all.begin() + static_cast<long>(before), all.end()), (Calls{E, D}));
}

}  // namespace
