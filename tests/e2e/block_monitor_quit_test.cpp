// The kill switch when the user quits while an engage is with a slow daemon: the program (in
// process, as `main` starts it) ends through the tray's "Close", and what matters comes after its
// end: no block of the kill switch may stay up, so the release must have reached the daemon
// before the program was gone. The block monitor (BlockMonitor.h) watches on past the program's
// end, until the daemon simulator stops; its rules are checked then.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "E2eSession.h"
#include "records/VpnProtocolId.h"
#include "testsupport/SpinUntil.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace {

using Mark = e2e::BlockMonitor::Mark;

// How long the daemon takes to answer EnableKillswitch (it puts the block up at once).
constexpr int kSlowEngageMs = 3000;

// Lives on past the program's end.
std::unique_ptr<e2e::BlockMonitor> monitor;

bool chooseFromTray(const std::wstring& item) {
    if (!winshim::testing::clickTrayIcon(WM_RBUTTONUP)) return false;
    if (!tkxtest::spinUntil([] { return winshim::testing::trackedMenu().open; }, 5s)) return false;
    const auto items = winshim::testing::trackedMenu().items;
    const auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end()) {
        winshim::testing::dismissMenu();
        return false;
    }
    return winshim::testing::chooseMenuItem(static_cast<int>(found - items.begin()));
}

TEST(QuitDuringAnEngage, TheProgramEndsAsTheUserAsked) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    monitor = e2e::watchBlocks("quit during an engage with a slow daemon");
    auto& m = *monitor;
    e2e::setKillSwitch(true);
    m.mark(Mark::KillSwitchOn, "the user's choice");
    apptest::daemon().fault({{"method", "EnableKillswitch"}, {"action", "delay"}, {"delay_ms", kSlowEngageMs}});
    m.mark(Mark::Connect, "the user turns the connect switch on");
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(tkxtest::spinUntil([] { return !apptest::daemon().requests("EnableKillswitch").empty(); }, 10s))
        << m.timeline();
    m.mark(Mark::Release, "the user chooses the tray's Close while the engage is with the daemon");
    ASSERT_TRUE(tkxtest::spinUntil([] { return chooseFromTray(L"Close"); }, 10s)) << m.timeline();
    // The program quits once its own work is done: a loop of ours ends with its quit.
    QEventLoop untilQuit;
    QTimer::singleShot(30s, &untilQuit, [&untilQuit] { untilQuit.exit(1); });
    ASSERT_EQ(untilQuit.exec(), 0) << "the program did not quit\n" << m.timeline();
}

// After the program's end, with the daemon simulator still up.
int checkAfterTheEnd(int) {
    if (!monitor) return 1;
    monitor->settled("the program has ended");
    monitor->waitForVerdicts([](bool v4Blocked, bool v6Blocked) { return !v4Blocked && !v6Blocked; }, 10s);
    const auto result = monitor->check();
    monitor.reset();
    if (result) return 0;
    std::fprintf(stderr, "[  FAILED  ] QuitDuringAnEngage, after the program ended: %s\n", result.message());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return apptest::runProgram(
        argc, argv, "tkx-e2e-quit-", e2e::daemonArguments(),
        [] {
            e2e::useOneEthernetAdapter();
            return RUN_ALL_TESTS();
        },
        checkAfterTheEnd);
}
