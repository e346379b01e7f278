// The home page's view under the test application object: what each connection status shows,
// what the connect switch asks for, and the location's name in the user's language.
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "TestApp.h"
#include "rx/test_scheduler.h"
#include "views/HomeView.h"

namespace screenstest {
namespace {

class HomeViewTest : public ::testing::Test {
 protected:
    // What the page left on the clock runs or drops with it.
    void TearDown() override {
        view.reset();
        clock.run_pending();
    }

    rx::schedulers::test clock;
    TestApp app{clock.get_coordination()};
    std::unique_ptr<HomeView> view = std::make_unique<HomeView>(app);
};

TEST_F(HomeViewTest, EachStatusShowsItsCaptionAndSwitchState) {
    // Flags: l(oading), c(onnected), h(andle on); '-' leaves the flag as the start state had it.
    struct Case {
        int status;
        const char* caption;
        const char* flags;
    };
    const Case cases[] = {
        {0, "Not connected", "___"},   {1, "Connecting", "l-h"},     {2, "Connected", "_ch"},
        {3, "Authentication", "l-h"},  {4, "Service launch", "l-h"}, {5, "Disconnecting", "l_-"},
        {6, "Waiting for net", "l-h"}, {7, "Connecting", "l-h"},
    };
    // Each from two start states, so that "unchanged" is told apart from a write.
    for (const bool startOn : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.status) + (startOn ? " from on" : " from off"));
            view->set_isLoading(startOn);
            view->set_isConnected(startOn);
            view->set_isHandlerOn(startOn);
            view->set_connectionText("");
            app.calls.clear();
            view->setStatus(c.status);
            EXPECT_EQ(view->connectionText(), c.caption);
            const auto expect = [startOn](char flag, char on) { return flag == '-' ? startOn : flag == on; };
            EXPECT_EQ(view->isLoading(), expect(c.flags[0], 'l'));
            EXPECT_EQ(view->isConnected(), expect(c.flags[1], 'c'));
            EXPECT_EQ(view->isHandlerOn(), expect(c.flags[2], 'h'));
            // What the connection is belongs to VPN control: the page tells the application nothing.
            EXPECT_TRUE(app.calls.isEmpty());
        }
    }
    for (const int outside : {8, -1}) {
        view->set_connectionText("kept");
        view->setStatus(outside);
        EXPECT_EQ(view->connectionText(), "kept");
    }
}

// While the VPN service cannot be reached, a connection under way says what it waits for (it
// once read "Connecting…" above "The VPN service is not available"); the switch stays as it was.
TEST_F(HomeViewTest, AConnectionUnderWayWaitsForTheService) {
    view->setStatus(1);
    view->setWaitingForService(true);
    EXPECT_EQ(view->connectionText(), "Waiting for the VPN service");
    EXPECT_TRUE(view->isHandlerOn());
    for (const int settled : {0, 2, 5}) {
        view->setStatus(settled);
        EXPECT_NE(view->connectionText(), "Waiting for the VPN service") << settled;
    }
    view->setStatus(7);
    EXPECT_EQ(view->connectionText(), "Waiting for the VPN service");
    view->setWaitingForService(false);
    EXPECT_EQ(view->connectionText(), "Connecting");
}

TEST_F(HomeViewTest, AnEqualWriteEmitsNothing) {
    QSignalSpy spy(view.get(), &HomeView::connectionTextChanged);
    view->setStatus(2);
    view->setStatus(2);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "Connected");
}

TEST_F(HomeViewTest, TheSwitchConnectsDisconnectsOrOpensThePaymentPage) {
    struct Case {
        bool logged, paid;
        PROTOCOL_STATUS last;
        const char* vpnCall;  // or null
        int paymentPages;
    };
    const Case cases[] = {
        {false, true, DISCONNECTED, nullptr, 0},
        {true, false, CONNECTED, nullptr, 1},  // unpaid: the payment page, even while connected
        {true, true, DISCONNECTED, "userRequestedConnect", 0},
        {true, true, CONNECTING, "disconnectAndReleaseKillSwitch", 0},
        {true, true, AUTHENTICATION, "disconnectAndReleaseKillSwitch", 0},
        {true, true, DISCONNECTING, "disconnectAndReleaseKillSwitch", 0},
        {true, true, CONNECTED, "disconnectAndReleaseKillSwitch", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.logged) + std::to_string(c.paid) + std::to_string(c.last));
        app.logged = c.logged;
        app.calls.clear();
        view->set_paid(c.paid);
        app.vpn->publish(c.last);
        clock.run_pending();
        app.vpn->calls.clear();
        view->toggleConnection();
        EXPECT_EQ(app.vpn->calls, c.vpnCall ? std::vector<std::string>{c.vpnCall} : std::vector<std::string>{});
        EXPECT_EQ(app.calls.value("openSubscribtionLink"), c.paymentPages);
        // The switch moves with the status stream only.
        EXPECT_EQ(view->isHandlerOn(), c.last != DISCONNECTED);
    }
}

TEST_F(HomeViewTest, TheLocationNameFollowsTheLanguage) {
    ServerLocation l;
    l.code = "de";
    l.name = "Germany";
    l.name_ru = "Германия";
    for (const auto& [language, name] :
         {std::pair<std::string, QString>{"en_US", "Germany"}, {"ru_RU", QString::fromUtf8("Германия")}}) {
        app.settingsRepository->setLanguage(language);
        view->setLocation(l);
        EXPECT_EQ(view->locationCode(), "de");
        EXPECT_EQ(view->locationName(), name);
    }
}

TEST_F(HomeViewTest, AChosenLocationIsKeptShownAndReconnected) {
    app.settingsRepository->setCurrentLocationCode("fi");
    Config c;
    ServerLocation de, fi;
    de.code = "de";
    fi.code = "fi";
    c.locations = {de, fi};
    c.recommended_location = "de";
    app.scriptedRepository->setCachedConfig(c);
    emit app.locationSelected();
    EXPECT_EQ(view->locationCode(), "fi");
    EXPECT_EQ(app.vpn->calls, (std::vector<std::string>{"setPreferSavedLocation(true)", "reconnect"}));
}

TEST_F(HomeViewTest, TheRouteSplitSwitchAppliesEveryChange) {
    Config c;
    c.split_ru_allowed = true;
    app.scriptedRepository->setCachedConfig(c);
    view->set_subnetSplitEnabled(true);
    view->set_subnetSplitEnabled(true);
    view->set_subnetSplitEnabled(false);
    EXPECT_EQ(app.vpn->calls, (std::vector<std::string>{"updateRouteSplitRu", "disableRouteSplit"}));
    EXPECT_FALSE(app.settingsRepository->ruRouteSplit());
}

}  // namespace
}  // namespace screenstest
