// The home page's presenter with a recording view, a scripted repository, a recording VPN
// controller and the real settings; its GUI thread is a test clock, so the 5 s retry runs
// without waiting.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <set>

#include "RecordingVpnController.h"
#include "ScriptedRepository.h"
#include "WebTestSupport.h"
#include "presenters/HomePresenter.h"
#include "rx/test_scheduler.h"
#include "settings/ProdSettingsRepository.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

// Notes every call as text, in order.
class RecordingHomeView : public IHomeView {
 public:
    // Only locations, statuses and the busy indicator are noted here, as tests count them or may
    // need their order. The other setters keep just the last value.
    std::vector<std::string> calls;
    std::string lastLocation;
    int lastStatus = -100;
    std::string subscriptionText;
    // Empty until the setter is called, so a test can tell "never told" from "told false". The
    // route split test relies on this for a switch that must be left alone.
    std::optional<bool> paid, splitVisible, splitEnabled, showTooltip;
    std::optional<HomeNotice> notice;
    std::string switchText, tooltipText;

    void setLocation(const ServerLocation& l) override {
        lastLocation = l.code;
        calls.push_back("setLocation(" + l.code + ")");
    }
    void setStatus(int status) override {
        lastStatus = status;
        calls.push_back("setStatus(" + std::to_string(status) + ")");
    }
    void setNotice(HomeNotice n) override { notice = n; }
    void setWaitingForService(bool waiting) override { waitingForService = waiting; }
    bool waitingForService = false;
    void setPaid(bool value) override { paid = value; }
    void setSubscriptionText(const std::string& text) override { subscriptionText = text; }
    void showBusyIndicator() override { calls.push_back("showBusyIndicator"); }
    void hideBusyIndicator() override { calls.push_back("hideBusyIndicator"); }
    void setSubnetSplitVisible(bool v) override { splitVisible = v; }
    void setSubnetSplitEnabled(bool v) override { splitEnabled = v; }
    void setShowSubnetSplitTooltip(bool v) override { showTooltip = v; }
    void setSubnetSplitMainSwitchText(const std::string& t) override { switchText = t; }
    void setSubnetSplitMainSwitchTooltip(const std::string& t) override { tooltipText = t; }
};

// The order matters: "de" stands first and is therefore what the page falls back to when a saved
// code is unknown.
Config fourLocations(const std::string& recommended = "") {
    Config c;
    c.locations = {location("de", "Germany"), location("nl", "Netherlands"), location("fi", "Finland"),
                   location("us", "United States", false, true)};
    c.recommended_location = recommended;
    return c;
}

// The test clock stands in for the GUI thread: what the presenter schedules there runs only when a
// test calls run_pending or advances the time. The presenter is declared last and so destroyed
// first, while the view, the controller and the clock it uses still exist.
class HomePresenterTest : public ::testing::Test {
 protected:
    // The settings are the real ones and keep their values from one test to the next, so each test
    // has to begin by clearing them.
    void SetUp() override {
        settings->clear();
        webtest::clearLog();
    }
    // Called again, this builds the new presenter before the old one is destroyed. Running the
    // pending work afterwards delivers the state that the new one finds at its start.
    void makePresenter() {
        presenter = std::make_unique<HomePresenter>(&view, settings, repository, vpn, clock.get_coordination());
        clock.run_pending();
    }
    // Without an error text the controller publishes a null exception pointer, which is a plain
    // status.
    void publishStatus(PROTOCOL_STATUS status, const char* error = nullptr) {
        vpn->publish(status, error ? std::make_exception_ptr(std::runtime_error(error)) : nullptr);
        clock.run_pending();
    }

    rx::schedulers::test clock;
    std::shared_ptr<ProdSettingsRepository> settings = std::make_shared<ProdSettingsRepository>();
    std::shared_ptr<ScriptedRepository> repository = std::make_shared<ScriptedRepository>();
    std::shared_ptr<RecordingVpnController> vpn = std::make_shared<RecordingVpnController>();
    RecordingHomeView view;
    std::unique_ptr<HomePresenter> presenter;
};

// A status with an error is shown as CONNECTING: the controller makes the connection again, the
// page never does (a retry of its own would outlive a stop made from the tray or a push).
TEST_F(HomePresenterTest, AStatusWithAnErrorShowsConnectingAndThePageRetriesNothing) {
    makePresenter();
    publishStatus(CONNECTED);
    publishStatus(DISCONNECTED, "tunnel service stopped");
    EXPECT_EQ(view.lastStatus, CONNECTING);
    EXPECT_TRUE(webtest::logContains("[tkx.connection] current status: CONNECTED -> CONNECTING"));
    // A minute passes without a call to the controller, and nothing is left on the clock, so no
    // retry is waiting for a later time either.
    clock.advance_by(60s);
    EXPECT_EQ(vpn->count("connect(false)"), 0);
    EXPECT_EQ(clock.pending(), 0u);
}

// What keeps the connection from being made or guarded is told under its state: a VPN
// service that cannot be reached explains a kill switch that cannot be put up, so it is the one
// told while it lasts.
TEST_F(HomePresenterTest, TheNoticeSaysWhatKeepsTheConnection) {
    makePresenter();
    const auto L = ConnectionLoss::Reconnecting, H = ConnectionLoss::ReconnectingTrafficHeld, N = ConnectionLoss::None;
    struct Step {
        bool blockMissing;
        bool daemonAvailable;
        ConnectionLoss loss;
        bool releaseFailing;
        HomeNotice notice;
    };
    // The rows build up an order of precedence. The same loss reads as ConnectionLost alone, as
    // KillSwitchMissing once the block is missing too, and as ServiceAwaited once the service is
    // also away. The eighth row shows that the missing service hides a failing release as well.
    // The last row takes everything back and must leave no notice.
    const Step steps[] = {
        {false, true, N, false, HomeNotice::None},
        {false, true, L, false, HomeNotice::ConnectionLost},
        {false, true, H, false, HomeNotice::ConnectionLostTrafficHeld},
        {true, true, L, false, HomeNotice::KillSwitchMissing},
        {true, false, L, false, HomeNotice::ServiceAwaited},
        {false, false, N, false, HomeNotice::ServiceAwaited},
        {false, true, N, true, HomeNotice::KillSwitchReleaseFailing},
        {false, false, N, true, HomeNotice::ServiceAwaited},
        {false, true, N, false, HomeNotice::None},
    };
    for (const Step& step : steps) {
        // All four states are set before the clock runs, so the notice checked is the one for
        // their combination. The time itself does not advance in this loop, which keeps the
        // absence from growing into the advice.
        vpn->setKillSwitchBlockMissing(step.blockMissing);
        vpn->setDaemonAvailable(step.daemonAvailable);
        vpn->setConnectionLoss(step.loss);
        vpn->setKillSwitchReleaseFailing(step.releaseFailing);
        clock.run_pending();
        EXPECT_EQ(view.notice, step.notice)
            << step.blockMissing << " " << step.daemonAvailable << " " << static_cast<int>(step.loss);
        EXPECT_EQ(view.waitingForService, !step.daemonAvailable) << "the caption waits for the service";
    }
    vpn->setDaemonAvailable(false);
    clock.run_pending();
    // Emptied first, so that the check can only pass if refresh() itself gives the notice again.
    view.notice.reset();
    presenter->refresh();
    EXPECT_EQ(view.notice, HomeNotice::ServiceAwaited) << "told again with the rest of the page";
    EXPECT_EQ(vpn->count("connect(false)"), 0) << "nothing retried for it";
}

// A VPN service that went away (restarted by an update or by the system) is awaited: the advice
// to restart the computer or reinstall comes only once it stayed away for a minute, the daemon
// client's own limit for a call, and never for an absence that ends before. Each absence is
// measured from its own start.
TEST_F(HomePresenterTest, TheServiceIsAwaitedAndTheAdviceComesOnlyAfterALongAbsence) {
    makePresenter();
    // The spans below are worked out from this limit: 59.5 s must stay under it and another 0.5 s
    // must reach it.
    ASSERT_EQ(HomePresenter::kServiceAdviceDelay, 60s);
    const auto away = [&](bool isAway) {
        vpn->setDaemonAvailable(!isAway);
        clock.run_pending();
    };
    // Starts from the notice shown now and looks again after each half second, so 8 s gives 16
    // more looks. As a set it shows a notice that came up only for a while, which a check at the
    // end would miss. The view must have been given a notice before, since the value is read
    // without asking whether it is there.
    const auto notices = [&](std::chrono::milliseconds span) {  // every notice shown while it passes
        std::set<HomeNotice> seen{*view.notice};
        for (auto passed = 0ms; passed < span; passed += 500ms) {
            clock.advance_by(500ms);
            seen.insert(*view.notice);
        }
        return seen;
    };
    away(true);
    EXPECT_EQ(view.notice, HomeNotice::ServiceAwaited);
    EXPECT_TRUE(view.waitingForService);
    EXPECT_EQ(notices(8s), std::set<HomeNotice>{HomeNotice::ServiceAwaited}) << "a restart's few seconds";
    away(false);
    EXPECT_EQ(view.notice, HomeNotice::None);
    // The timer of the first absence would have run out 52 s into this span (60 s less the 8 s
    // already passed). That nothing shows up proves that the service's return ended it.
    EXPECT_EQ(notices(120s), std::set<HomeNotice>{HomeNotice::None}) << "the absence ended: nothing to advise";

    away(true);
    // This absence gets its whole minute: if the 8 s of the first one were added, the advice would
    // already appear after 52 s.
    EXPECT_EQ(notices(59500ms), std::set<HomeNotice>{HomeNotice::ServiceAwaited});
    clock.advance_by(500ms);
    EXPECT_EQ(view.notice, HomeNotice::ServiceMissing) << "a minute away: the advice";
    away(true);  // told again: the absence goes on, the advice stays
    presenter->refresh();
    EXPECT_EQ(view.notice, HomeNotice::ServiceMissing);
    EXPECT_TRUE(webtest::logContains("[home] the VPN service has not been available for 60000 ms"));
    away(false);
    EXPECT_EQ(view.notice, HomeNotice::None) << "back: the advice is gone";
    EXPECT_FALSE(view.waitingForService);

    // A new absence starts from the beginning.
    away(true);
    // Stops half way through the minute on purpose, so that the timer is still running when the
    // presenter is destroyed and has to be taken off the clock by that.
    EXPECT_EQ(notices(30s), std::set<HomeNotice>{HomeNotice::ServiceAwaited});
    presenter.reset();
    EXPECT_EQ(clock.pending(), 0u) << "a presenter that is gone keeps no timer";
}

// The limit is the presenter's to be given, so a page can be shown with a short one.
TEST_F(HomePresenterTest, TheAdviceWaitsAsLongAsItIsTold) {
    // Built directly, because makePresenter() leaves the limit at its default. The steps of 1900
    // ms and 100 ms add up to exactly 2 s, with the notice checked on both sides of the change.
    presenter = std::make_unique<HomePresenter>(&view, settings, repository, vpn, clock.get_coordination(), 2s);
    vpn->setDaemonAvailable(false);
    clock.run_pending();
    clock.advance_by(1900ms);
    EXPECT_EQ(view.notice, HomeNotice::ServiceAwaited);
    clock.advance_by(100ms);
    EXPECT_EQ(view.notice, HomeNotice::ServiceMissing);
}

TEST_F(HomePresenterTest, SameStatusTwiceLogsOnceButShowsTwice) {
    makePresenter();
    publishStatus(CONNECTING);
    publishStatus(CONNECTING);
    // 1 is the number of CONNECTING. The view is told each time, while the log line is written
    // only when the status differs from the one before.
    EXPECT_EQ(std::count(view.calls.begin(), view.calls.end(), "setStatus(1)"), 2);
    int lines = 0;
    for (const auto& line : webtest::logLines())
        if (line.find("current status: DISCONNECTED -> CONNECTING") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1);
}

TEST_F(HomePresenterTest, LocationShownAndSaved) {
    struct Case {
        const char* name;
        std::optional<std::string> saved;
        std::string recommended;
        bool controllerPrefersSaved;
        std::string shown;
        std::string savedAfter;
    };
    // Only the first case changes the saved code, as it begins with none. In the others the stored
    // choice stays even when another location is shown, and also when it names nothing in the
    // list: "xx" shows "de" and remains "xx".
    const Case cases[] = {
        {"first start takes the recommended and saves it", std::nullopt, "nl", false, "nl", "nl"},
        {"the recommended is shown, the saved choice kept", "fi", "nl", false, "nl", "fi"},
        // The controller already connects to the saved choice: show that one, not the recommended.
        {"a choice the controller keeps wins", "fi", "nl", true, "fi", "fi"},
        {"an unknown saved code shows the first", "xx", "", false, "de", "xx"},
        {"an unknown recommended code is ignored", "fi", "zz", false, "fi", "fi"},
        {"case matters", "FI", "", false, "de", "FI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings outlast each pass of the loop, so the code left by the previous case has to
        // go before a case that starts with none.
        settings->removeCurrentLocationCode();
        if (c.saved) settings->setCurrentLocationCode(*c.saved);
        vpn->preferSaved = c.controllerPrefersSaved;
        repository->setCachedConfig(fourLocations(c.recommended));
        makePresenter();
        presenter->updateLocation();
        EXPECT_EQ(view.lastLocation, c.shown);
        EXPECT_EQ(settings->currentLocationCode(), c.savedAfter);
    }
    EXPECT_TRUE(webtest::logContains("[tkx.connection] cannot find recommended location with code = zz"));
}

TEST_F(HomePresenterTest, AChosenLocationStopsTheRecommendedOneAndIsKeptByTheController) {
    settings->setCurrentLocationCode("fi");
    repository->setCachedConfig(fourLocations("nl"));
    makePresenter();
    presenter->updateLocation();
    EXPECT_EQ(view.lastLocation, "nl");
    // Until this call the recommended "nl" is shown although "fi" is saved. Afterwards the saved
    // one wins in the presenter, and the controller is told to keep to it as well, so the page and
    // the connection agree.
    presenter->preferSavedLocation();
    presenter->updateLocation();
    EXPECT_EQ(view.lastLocation, "fi");
    EXPECT_TRUE(vpn->preferSaved);
}

TEST_F(HomePresenterTest, AConfigurationWithoutLocationsChangesNothing) {
    settings->removeCurrentLocationCode();
    repository->setCachedConfig(Config());
    makePresenter();
    presenter->updateLocation();
    // Still empty means that setLocation was never called. Nothing is saved either, so a later
    // configuration is still treated as a first start.
    EXPECT_EQ(view.lastLocation, "");
    EXPECT_FALSE(settings->hasCurrentLocationCode());
}

TEST_F(HomePresenterTest, AccountTextInLocalTimeAndAnUnpaidAccountLosesItsConnection) {
    const char* oldTz = ::getenv("TZ");
    // Copied, because setenv may invalidate the text that getenv points to. After that the old
    // pointer serves only to tell whether the variable was set at all.
    const std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "Etc/GMT-3", 1);  // three hours east of UTC
    ::tzset();
    AccountInfo paid;
    paid.paid = true;
    paid.paid_till = 1700000000;
    repository->publishAccount(paid);
    repository->setCachedConfig(fourLocations());
    makePresenter();
    // 1700000000 is 22:13 on 14 November in UTC, so three hours further east it is already 01:13
    // on the 15th.
    EXPECT_EQ(view.subscriptionText, "Paid till 15.11.2023 01:13");
    EXPECT_EQ(view.paid, true);
    // The environment belongs to the whole process, so the zone is put back for the tests that
    // follow, or removed if there was none.
    oldTz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
    ::tzset();

    publishStatus(CONNECTED);
    // A default account is unpaid. Its arrival during a connection must end that connection and
    // release the kill switch in one call to the controller.
    AccountInfo unpaid;
    repository->publishAccount(unpaid);
    clock.run_pending();
    EXPECT_EQ(view.subscriptionText, "Renew Subscription");
    EXPECT_EQ(view.paid, false);
    EXPECT_EQ(vpn->count("disconnectAndReleaseKillSwitch"), 1);
    EXPECT_TRUE(webtest::logContains("[home] account info: not paid"));

    repository->publishAccount(std::nullopt);
    clock.run_pending();
    EXPECT_TRUE(webtest::logContains("[home] no account info!"));
}

TEST_F(HomePresenterTest, RouteSplitBoxFollowsTheConfiguration) {
    struct Case {
        bool cn, ru;
        std::optional<bool> visible, enabled;
    };
    // The two settings differ, so the switch shows which one was read: true comes from CN, false
    // from RU.
    settings->setCnRouteSplit(true);
    settings->setRuRouteSplit(false);
    const Case cases[] = {
        {true, true, true, true},             // CN wins when both are allowed
        {false, true, true, false},           // the RU setting
        {false, false, false, std::nullopt},  // hidden, the switch left as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cn) + std::to_string(c.ru));
        // A fresh view empties the optional values again. It is assigned in place, so its address,
        // which the presenters hold, stays the same.
        view = RecordingHomeView();
        // Takes away the configuration of the previous case, so that the new presenter does not
        // begin with it.
        repository->publishConfig(std::nullopt);
        makePresenter();
        Config config = fourLocations();
        config.split_cn_allowed = c.cn;
        config.split_ru_allowed = c.ru;
        repository->publishConfig(config);
        clock.run_pending();
        EXPECT_EQ(view.splitVisible, c.visible);
        EXPECT_EQ(view.splitEnabled, c.enabled);
        EXPECT_EQ(view.showTooltip, c.visible == true ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(view.switchText, repository->switchText);
    }
}

TEST_F(HomePresenterTest, RouteSplitSwitchStoresTheAllowedCountryAndTellsTheController) {
    struct Case {
        bool cn, ru, on;
        const char* call;
        // The value expected in each setting afterwards; empty means that the switch must not have
        // touched it.
        std::optional<bool> cnStored, ruStored;
    };
    const Case cases[] = {
        {true, true, true, "updateRouteSplitCn", true, std::nullopt},
        {true, false, false, "disableRouteSplit", false, std::nullopt},
        {false, true, true, "updateRouteSplitRu", std::nullopt, true},
        {false, true, false, "disableRouteSplit", std::nullopt, false},
        {false, false, true, "disableRouteSplit", std::nullopt, std::nullopt},
    };
    makePresenter();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + (c.on ? " on" : " off"));
        // Both settings start as the opposite of the switch, so a write can be seen. In the first
        // case both begin false, then CN must be true and RU still false.
        settings->setCnRouteSplit(!c.on);
        settings->setRuRouteSplit(!c.on);
        vpn->calls.clear();
        Config config = fourLocations();
        config.split_cn_allowed = c.cn;
        config.split_ru_allowed = c.ru;
        // The clock is not run after this, so applySubnetSplit has to take the allowed countries
        // from the configuration cached at the moment of the call.
        repository->setCachedConfig(config);
        presenter->applySubnetSplit(c.on);
        // The whole list is compared, so there must be exactly one call. Switching off disables
        // the split whichever country is allowed, and so does switching on when neither is.
        EXPECT_EQ(vpn->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(settings->cnRouteSplit(), c.cnStored.value_or(!c.on));
        EXPECT_EQ(settings->ruRouteSplit(), c.ruStored.value_or(!c.on));
    }
}

}  // namespace
}  // namespace screenstest
