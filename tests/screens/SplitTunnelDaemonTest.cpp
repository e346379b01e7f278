// The split-tunnel page's presenter through the real VPN and split-tunnel controllers to the
// daemon simulator: what a mode, a check or a removal sends while connected, and that only the
// removal of the split goes out while not.
#include "ControllerFixture.h"
#include "presenters/SplitTunnelPresenter.h"
#include "vpn/SplitTunnelController.h"

namespace {

using namespace vpntest;
using Calls = std::vector<std::string>;
// Changes split-tunnel settings the way the page does and compares the calls the daemon simulator
// recorded, in order. A test stores the mode in the settings first and then tells the presenter,
// which works through the controller; a fake VPN backend supplies the connection. Only the two
// call names in this set are looked at, so other daemon traffic doesn't disturb the comparison.
// The record grows over a whole test, so expected lists are extended and not restarted.
const std::set<std::string> kSplitCalls{"PerformSplitTunneling", "DeinitializeSplitTunnel"};
const std::string PERFORM = "PerformSplitTunneling", DEINIT = "DeinitializeSplitTunnel";
// The daemon protocol's numbers of the modes.
enum DaemonSplitMode { EXCLUSION = 0, CUSTOM_SET = 1 };

// Empty overrides satisfy the presenter's view interface; the tests judge only what reaches the
// daemon.
class NoView : public ISplitTunnelSettingsView {
 public:
    void setAllowedApplicationsList(const std::vector<AppListEntry>&) override {}
    void setExcludedApplicationsList(const std::vector<AppListEntry>&) override {}
    void addAllowedApplication(const AppListEntry&) override {}
    void addExcludedApplication(const AppListEntry&) override {}
};

class SplitTunnelPageTest : public DaemonTest {
 protected:
    void SetUp() override {
        DaemonTest::SetUp();
        auto repository = std::make_shared<FakeRepository>();
        repository->setConfig(standardConfig());
        backend = std::make_shared<FakeBackend>();
        // The connected state is pushed by hand in connectTunnel, which lets a test choose when
        // the tunnel is up.
        backend->setReportsConnected(false);
        VpnControllerSetup setup;
        setup.factories.killSwitch = [t = tkxd] { return std::make_shared<RecordingKillSwitch>(t); };
        setup.factories.backends.clear();
        // One backend under all three ids, so the test watches the same object whichever of them
        // is picked.
        for (int id : {2, 3, 4}) setup.factories.backends[id] = [b = backend](const VpnServices&) { return b; };
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<SplitTunnelController>(tkxd, settings), setup);
        controller->initialize();
        presenter = std::make_unique<SplitTunnelPresenter>(&view, controller, settings);
        // The two lists differ so that the paths the daemon received show which list was sent.
        settings->setExcludedApps({"C:/Games/game.exe"});
        settings->setAllowedApps({"C:/Apps/Tool"});
    }
    // Undoes SetUp in reverse: the presenter goes before the controller it was given, and the base
    // fixture goes last.
    void TearDown() override {
        presenter.reset();
        controller->deinitialize();
        controller.reset();
        DaemonTest::TearDown();
    }
    void connectTunnel() {
        // Shared with the callback so that it outlives an early return from an ASSERT, and atomic
        // because the status may arrive on another thread while this one polls.
        auto statuses = std::make_shared<std::atomic<int>>(DISCONNECTED);
        auto sub = controller->status().subscribe([statuses](const StatusPack& p) { *statuses = p.status; });
        controller->userRequestedConnect();
        // The connect request must have reached the backend before CONNECTED is pushed as its
        // answer.
        ASSERT_TRUE(waitUntil([&] { return backend->connects().size() == 1; }));
        backend->states.on_next({CONNECTED, nullptr});
        ASSERT_TRUE(waitUntil([&] { return *statuses == CONNECTED; }));
        sub.unsubscribe();
    }
    // Reads the simulator's present state, so wait for the expected call first.
    int lastMode() { return state()["split_tunnel"]["mode"].get<int>(); }
    Calls splitted() { return state()["split_tunnel"]["splitted_apps"].get<Calls>(); }

    NoView view;
    std::shared_ptr<FakeBackend> backend;
    std::shared_ptr<VpnController> controller;
    std::unique_ptr<SplitTunnelPresenter> presenter;
};

TEST_F(SplitTunnelPageTest, NotConnectedOnlyTheRemovalReachesTheDaemon) {
    settings->setSplitTunnelMode(2);
    presenter->applyMode(2);
    presenter->storeSelection(SplitTunnelPresenter::List::Excluded, {"C:/Other/app.exe"});
    settings->setSplitTunnelMode(0);
    presenter->applyMode(0);
    // The removal is the last action, so a split sent by an earlier step would stand before it in
    // the record.
    EXPECT_EQ(awaitCalls(kSplitCalls, 1), Calls({DEINIT}));
    EXPECT_EQ(calls(kSplitCalls), Calls({DEINIT})) << "a split while not connected waits for the connection";
}

TEST_F(SplitTunnelPageTest, ConnectedEachChangeIsSentWithTheStoredLists) {
    // The controller applies the stored split itself once connected; the page's changes follow.
    settings->setSplitTunnelMode(1);
    connectTunnel();
    // The number of split calls made while connecting isn't fixed here; it is enough that the
    // latest one is a split. Whatever was recorded becomes the baseline for the later comparisons.
    ASSERT_TRUE(waitUntil([this] {
        const Calls c = calls(kSplitCalls);
        return !c.empty() && c.back() == PERFORM;
    }));
    EXPECT_EQ(lastMode(), CUSTOM_SET);
    Calls expected = calls(kSplitCalls);

    settings->setSplitTunnelMode(2);
    // The stored numbers aren't the daemon's: 2 arrives as EXCLUSION (0) with the excluded list,
    // while 1 arrived above as CUSTOM_SET (1).
    presenter->applyMode(2);
    expected.push_back(PERFORM);
    ASSERT_EQ(awaitCalls(kSplitCalls, expected.size()), expected);
    EXPECT_EQ(lastMode(), EXCLUSION);
    EXPECT_EQ(splitted(), Calls({"C:/Games/game.exe"}));

    // Storing a selection resends the split by itself, with no applyMode call.
    presenter->storeSelection(SplitTunnelPresenter::List::Excluded, {"C:/Games/game.exe", "C:/Other/app.exe"});
    expected.push_back(PERFORM);
    ASSERT_EQ(awaitCalls(kSplitCalls, expected.size()), expected);
    EXPECT_EQ(splitted(), Calls({"C:/Games/game.exe", "C:/Other/app.exe"}));

    settings->setSplitTunnelMode(0);
    presenter->applyMode(0);
    expected.push_back(DEINIT);
    EXPECT_EQ(awaitCalls(kSplitCalls, expected.size()), expected);
}

}  // namespace
