// The split-tunnel controller against the daemon simulator: what each mode sends, read from
// the settings at subscription, with the installed applications of a fixture registry.
#include <QCoreApplication>

#include "VpnTestSupport.h"
#include "vpn/SplitTunnelController.h"
#include "winshim/registry.h"
#include "winshim/testing.h"

namespace {

using namespace vpntest;
using List = std::vector<std::string>;

// The daemon protocol's numbers of the three modes.
enum DaemonSplitMode { EXCLUSION = 0, CUSTOM_SET = 1, ALL = 2 };

// Runs the controller on the simulator and settings of DaemonTest. A test changes the settings,
// subscribes to what the controller returns, then reads back what the simulator holds or which
// calls it got.
class SplitTunnelControllerTest : public DaemonTest {
 protected:
    void SetUp() override {
        DaemonTest::SetUp();
        // Built before the settings below are filled in, which works because the controller reads
        // them when it is asked to apply, not when it is made.
        controller = std::make_unique<SplitTunnelController>(tkxd, settings);
        // One installed application with a folder, so the installed list is C:/Apps/Tool in each
        // message that carries the lists.
        const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tool";
        using winshim::registry::Value;
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"DisplayName", Value::sz(L"Tool"),
                                           winshim::testing::RegView::Wow64);
        winshim::testing::setRegistryValue(HKEY_LOCAL_MACHINE, key, L"InstallLocation", Value::sz(L"C:\\Apps\\Tool"),
                                           winshim::testing::RegView::Wow64);
        // The four lists differ, so a sent list shows which setting it came from. D:/own/mine.exe
        // is in both allowed lists on purpose: it is hand-added and checked.
        settings->setExcludedApps({"C:/Games/game.exe"});
        settings->setUserExcludedApps({"D:/own/tool.exe"});
        settings->setAllowedApps({"C:/Apps/Tool", "D:/own/mine.exe"});
        settings->setUserAllowedApps({"D:/own/mine.exe"});
    }

    // What the daemon was last told, as one value, so that a test compares the mode and all three
    // lists at once.
    struct Sent {
        int mode;
        List splitted, installed, userAdded;
        bool operator==(const Sent& o) const {
            return mode == o.mode && splitted == o.splitted && installed == o.installed && userAdded == o.userAdded;
        }
        // Found by googletest through the argument's type; without it a failed comparison would
        // print the raw bytes of the struct.
        friend void PrintTo(const Sent& s, std::ostream* os) {
            *os << "mode " << s.mode << " splitted " << testing::PrintToString(s.splitted) << " installed "
                << testing::PrintToString(s.installed) << " user " << testing::PrintToString(s.userAdded);
        }
    };
    // Reads the simulator's state, not the call log, so it shows the latest message only. How many
    // calls were made is checked through calls().
    Sent lastSent() {
        auto s = state()["split_tunnel"];
        return {s["mode"].get<int>(), s["splitted_apps"].get<List>(), s["installed_apps"].get<List>(),
                s["user_added_apps"].get<List>()};
    }

    std::unique_ptr<SplitTunnelController> controller;
};

TEST_F(SplitTunnelControllerTest, EachModeSendsItsLists) {
    // The folder of the running test program, which stands in the custom set as the program's own
    // folder.
    const std::string self = QCoreApplication::applicationDirPath().toStdString();
    const List installed{"C:/Apps/Tool"};
    // Holds two mode numbers because the settings and the daemon count differently: setting 2 is
    // sent as EXCLUSION (0), 1 as CUSTOM_SET (1) and 0 as ALL (2).
    struct Case {
        const char* name;
        int mode;
        std::function<void()> prepare;
        int sentMode;
        List splitted, userAdded;
    };
    // The order of the rows matters: they share one fixture, and a list emptied by prepare stays
    // empty. Each row that clears a list therefore comes after the row that needs it filled.
    const std::vector<Case> cases{
        {"exclusion", 2, [] {}, EXCLUSION, {"C:/Games/game.exe"}, {"D:/own/tool.exe"}},
        // A hand-added application that is also checked is sent in both lists.
        {"custom set", 1, [] {}, CUSTOM_SET, {"C:/Apps/Tool", "D:/own/mine.exe", self}, {"D:/own/mine.exe"}},
        {"custom set, nothing checked: the program's own folder",
         1,
         [this] { settings->setAllowedApps({}); },
         CUSTOM_SET,
         {self},
         {"D:/own/mine.exe"}},
        {"exclusion, nothing checked: never the program's folder",
         2,
         [this] { settings->setExcludedApps({}); },
         EXCLUSION,
         {},
         {"D:/own/tool.exe"}},
    };
    for (const auto& c : cases) {
        settings->setSplitTunnelMode(c.mode);
        c.prepare();
        // Blocking on the first value is what subscribes, so the mode and lists must be in place
        // by now.
        ASSERT_TRUE(controller->initializeSplitTunneling().as_blocking().first()) << c.name;
        EXPECT_EQ(lastSent(), (Sent{c.sentMode, c.splitted, installed, c.userAdded})) << c.name;
    }
    // One call per row, with no switching off in between.
    EXPECT_EQ(calls({"PerformSplitTunneling", "DeinitializeSplitTunnel"}), List(cases.size(), "PerformSplitTunneling"));
}

// With mode 0 already set at the call there is nothing to split, so the daemon gets the switch-off
// call and no lists.
TEST_F(SplitTunnelControllerTest, AllAppsAtTheCallOnlyTurnsSplittingOff) {
    settings->setSplitTunnelMode(0);
    ASSERT_TRUE(controller->initializeSplitTunneling().as_blocking().first());
    EXPECT_EQ(calls({"PerformSplitTunneling", "DeinitializeSplitTunnel"}), List{"DeinitializeSplitTunnel"});
}

// The mode is read twice. At the call it picks between applying and switching off; at subscription
// it picks what is sent. Changing from 1 to 0 in between therefore still sends
// PerformSplitTunneling, now as ALL with empty application lists, and not the switch-off call of
// the test above.
TEST_F(SplitTunnelControllerTest, TheModeAtSubscriptionDecidesTheListsAndEverySubscriptionAsksAgain) {
    settings->setSplitTunnelMode(1);
    auto apply = controller->initializeSplitTunneling();
    settings->setSplitTunnelMode(0);
    ASSERT_TRUE(apply.as_blocking().first());
    EXPECT_EQ(lastSent(), (Sent{ALL, {}, {"C:/Apps/Tool"}, {}}));
    // Subscribing again to the same observable repeats the request; an earlier answer is not
    // replayed.
    ASSERT_TRUE(apply.as_blocking().first());
    EXPECT_EQ(calls({"PerformSplitTunneling", "DeinitializeSplitTunnel"}), List(2, "PerformSplitTunneling"));
}

TEST_F(SplitTunnelControllerTest, ADaemonFailureReachesTheSubscriber) {
    // Fails one call only, so the error seen below belongs to this subscription.
    sim.fault({{"method", "PerformSplitTunneling"}, {"action", "fail"}, {"message", "no driver"}, {"times", 1}});
    settings->setSplitTunnelMode(2);
    try {
        controller->initializeSplitTunneling().as_blocking().first();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // Both the daemon's message and the gRPC status number come through in the text; 2 is
        // UNKNOWN.
        EXPECT_EQ(std::string(e.what()), "gRPC failed - status: no driver, status code: 2");
    }
}

}  // namespace
