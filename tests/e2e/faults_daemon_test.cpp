// The whole program when the daemon misbehaves: a tunnel that refuses to start or reports an
// error is retried while the page shows the attempt, a tunnel that drops is made again while
// the kill switch holds, and a daemon that stops answering leaves no piled-up threads and
// still lets the user disconnect within the call deadline.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "E2eSession.h"
#include "records/VpnProtocolId.h"
#include "testsupport/SpinUntil.h"
#include "views/HomeView.h"
#include "vpn/control/VpnController.h"

using namespace std::chrono_literals;

namespace {

int callsOf(const std::string& method) { return static_cast<int>(apptest::daemon().requests(method).size()); }

int threadCount() {
    int count = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    while (dirent* entry = tasks ? ::readdir(tasks) : nullptr)
        if (entry->d_name[0] != '.') ++count;
    if (tasks) ::closedir(tasks);
    return count;
}

class DaemonFaults : public ::testing::Test {
 protected:
    void SetUp() override {
        ASSERT_TRUE(e2e::ensureSignedIn());
        ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s));
    }
    void TearDown() override {
        apptest::daemon().clearFaults();
        e2e::setKillSwitch(false);
    }
};

TEST_F(DaemonFaults, ARefusedStartIsRetriedWhileThePageShowsTheAttempt) {
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK_TLS_PLUS));
    apptest::daemon().post("/state", {{"refuse_start", "the tunnel core is busy"}});
    ASSERT_TRUE(e2e::clickConnectSwitch());
    EXPECT_TRUE(e2e::waitForCaption("Connecting", 10s));
    ASSERT_TRUE(tkxtest::spinUntil([] { return callsOf("StartVpn") >= 2; }, 20s)) << "retried";
    EXPECT_EQ(e2e::connectionCaption(), "Connecting");
    EXPECT_TRUE(e2e::look("connect-refused"));

    // An error with its message instead: still retried.
    apptest::daemon().post("/state", {{"refuse_start", ""}, {"vpn_state", 4}, {"vpn_error", "no route to server"}});
    const int before = callsOf("StartVpn");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return callsOf("StartVpn") > before; }, 20s));

    ASSERT_TRUE(e2e::clickConnectSwitch());
    EXPECT_TRUE(e2e::waitForCaption("Not connected", 30s)) << apptest::logText();
    apptest::daemon().post("/state", {{"vpn_state", 0}, {"vpn_error", ""}});
}

TEST_F(DaemonFaults, ALostTunnelIsMadeAgainWhileTheKillSwitchHolds) {
    struct Loss {
        int protocol;
        const char* how;
        nlohmann::json state;  // what the daemon simulator is told
    };
    // Whichever way the tunnel went, the user still wants the connection: it is made again, the
    // page says so, and the kill switch holds meanwhile.
    const Loss losses[] = {
        {VPN_PROTOCOL_VEXLINK, "the tunnel service ends", {{"drop_tunnels", true}}},
        {VPN_PROTOCOL_VEXLINK_TLS_PLUS, "the tunnel core reports DISCONNECTED", {{"vpn_state", 0}}},
    };
    e2e::setKillSwitch(true);
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.how);
        ASSERT_TRUE(e2e::chooseProtocol(loss.protocol));
        ASSERT_TRUE(e2e::clickConnectSwitch());
        ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
        ASSERT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return !v.web4Blocked; }, 15s));

        // A new attempt waits until the kill switch has been looked at.
        e2e::AttemptHold hold;
        apptest::daemon().post("/state", loss.state);
        EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::connectionCaption() != "Connected"; }, 30s))
            << "the page shows the loss";
        EXPECT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return v.web4Blocked && v.web6Blocked; }, 30s))
            << e2e::verdicts().explain;
        EXPECT_TRUE(tkxtest::spinUntil(
            [] { return e2e::homeView()->connectionNotice().contains("The connection was lost. Reconnecting…"); }, 10s))
            << "the page says it is made again";
        EXPECT_TRUE(e2e::look(QString("tunnel-lost-%1").arg(loss.protocol)));
        hold.release();
        EXPECT_TRUE(e2e::waitForCaption("Connected", 60s)) << apptest::logText();
        EXPECT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return !v.web4Blocked; }, 15s))
            << e2e::verdicts().explain;

        ASSERT_TRUE(e2e::clickConnectSwitch());
        EXPECT_TRUE(e2e::waitForCaption("Not connected", 30s));
    }
}

// The daemon calls made since the first `first` ones, by method, for a failure's message.
std::string callsSince(size_t first) {
    std::string calls;
    const auto all = apptest::daemon().requests();
    for (size_t i = first; i < all.size(); ++i) calls += all[i].value("method", std::string("?")) + " ";
    return calls;
}

TEST_F(DaemonFaults, ADaemonThatStopsAnsweringPilesUpNoThreadsAndDisconnectEnds) {
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
    // The last call of the connection (the DNS leak protection, a moment after it is made) has
    // been answered: the threads counted are those of a settled connection.
    ASSERT_TRUE(tkxtest::spinUntil([] { return e2e::firewallProgramRuns("dns_leak"); }, 15s));
    const int threadsBefore = threadCount();

    const auto before = apptest::daemon().requests().size();
    apptest::daemon().fault({{"method", "*"}, {"action", "hang"}});
    tkxtest::spinFor(10s);  // the status polls meet the silent daemon
    const int threadsHanging = threadCount();
    EXPECT_LE(threadsHanging, threadsBefore + 8) << "threads pile up while the daemon is silent: " << threadsBefore
                                                 << " before, calls meanwhile: " << callsSince(before);

    // The teardown's call runs out at its deadline: the disconnect ends for its caller, but the
    // tunnel may still run, so the page shows it going, not "Not connected", while the teardown
    // waits to be tried again; once the daemon answers again, the retried teardown takes it down.
    const int failuresBefore = apptest::logCount("Disconnect error");
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(tkxtest::spinUntil([&] { return apptest::logCount("Disconnect error") > failuresBefore; }, 75s))
        << apptest::logText();
    e2e::recordFigure("disconnect from a silent daemon",
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count());
    EXPECT_EQ(e2e::connectionCaption(), QString("Disconnecting")) << "shown gone while its tunnel may still run";
    apptest::daemon().clearFaults();
    EXPECT_TRUE(e2e::waitForCaption("Not connected", 75s)) << apptest::logText();
}

}  // namespace
