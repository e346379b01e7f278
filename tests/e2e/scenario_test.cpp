// A user's session with the whole program against the simulators, in order: sign-in through
// the device limit, home and locations, a connection with each protocol under the kill
// switch (proven by the filtering engine's verdicts while the real firewall programs run),
// pushes through the real receiver, sign-out, and no secret in any log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QSignalSpy>
#include <QStandardPaths>

#include "AppPaths.h"
#include "E2eSession.h"
#include "FirebaseImpl.h"
#include "ISettingsRepository.h"
#include "testsupport/SpinUntil.h"
#include "views/HomeView.h"
#include "vpn/VpnProtocolId.h"
#include "winshim/testing/toast.h"

using namespace std::chrono_literals;

namespace {

TKXApplication& app() { return apptest::application(); }

std::string demoState(const std::string& filter) {
    auto& sim = apptest::webSim();
    return sim.jq(".accounts[\"" + sim.demoEmail + "\"]" + filter, sim.stateJson());
}

int countRequests(const std::string& method) { return static_cast<int>(apptest::daemon().requests(method).size()); }

bool flagShown() {
    QQuickItem* button = e2e::window().find("locationButton");
    bool shown = false;
    tkxtest::WindowDriver::visit(button, [&](QQuickItem* item) {
        if (item->inherits("QQuickImage") && item->property("status").toInt() == 1 &&
            item->property("source").toString().contains("flag", Qt::CaseInsensitive) &&
            tkxtest::WindowDriver::visibleOnScreen(item))
            shown = true;
    });
    return shown;
}

TEST(Scenario, Step1_SignsInThroughTheDeviceLimitByRemovingADevice) {
    auto& w = e2e::window();
    ASSERT_TRUE(w.waitFor("loginEmailField", 60s)) << "starts signed out\n" << apptest::logText();
    e2e::recordFigure("start to the sign-in page", e2e::sinceStart());
    EXPECT_TRUE(e2e::look("sign-in"));

    // The account is full: one other device holds its only place.
    auto& sim = apptest::webSim();
    sim.control("account", {{"email", sim.demoEmail},
                            {"password", sim.demoPassword},
                            {"paid_till", std::stoll(demoState(".paid_till"))},
                            {"device_limit", 1},
                            {"devices", {"old-laptop"}}});
    ASSERT_TRUE(w.type("loginEmailField", QString::fromStdString(sim.demoEmail)));
    ASSERT_TRUE(w.type("loginPasswordField", QString::fromStdString(sim.demoPassword)));
    EXPECT_TRUE(e2e::look("sign-in-filled"));
    const double sent = e2e::sinceStart();
    ASSERT_TRUE(w.click("loginButton"));
    ASSERT_TRUE(w.waitFor("disconnect_old-laptop", 30s)) << apptest::logText();
    EXPECT_TRUE(e2e::look("device-limit"));
    ASSERT_TRUE(w.click("disconnect_old-laptop"));
    ASSERT_TRUE(w.waitFor("disconnectDeviceOk"));
    tkxtest::spinFor(300ms);  // the dialog opens with an animation
    EXPECT_TRUE(e2e::look("device-limit-dialog"));
    ASSERT_TRUE(w.click("disconnectDeviceOk"));

    ASSERT_TRUE(w.waitForPage("HomeForm", 30s)) << w.currentPageName().toStdString() << "\n" << apptest::logText();
    ASSERT_TRUE(tkxtest::spinUntil([] { return e2e::homeView() && !e2e::homeView()->locationCode().isEmpty(); }, 30s));
    e2e::recordFigure("sign-in to home with data", e2e::sinceStart() - sent);
    EXPECT_EQ(demoState(".devices | map(.id) | index(\"old-laptop\")"), "null") << "the device was signed out";
    EXPECT_EQ(QString::fromStdString(app().settings()->token()).isEmpty(), false);
}

TEST(Scenario, Step2_HomeShowsFlagAndStatusAndTheLocationsPageChooses) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto& w = e2e::window();
    EXPECT_EQ(e2e::homeView()->locationCode(), "de") << "the recommended location";
    EXPECT_TRUE(tkxtest::spinUntil(flagShown, 20s)) << "the location's flag";
    EXPECT_TRUE(e2e::waitForCaption("Not connected", 5s));
    EXPECT_TRUE(e2e::look("home"));

    ASSERT_TRUE(w.click("locationButton"));
    ASSERT_TRUE(w.waitForPage("LocationsForm"));
    ASSERT_TRUE(w.waitFor("location_de"));
    EXPECT_TRUE(e2e::look("locations"));
    ASSERT_TRUE(w.type("locationSearchField", "fin"));
    EXPECT_TRUE(w.waitFor("location_fi"));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("location_de") == nullptr; }, 5s)) << "the search filters";
    EXPECT_TRUE(e2e::look("locations-search"));
    ASSERT_TRUE(w.click("locationsBackButton"));
    ASSERT_TRUE(w.waitForPage("HomeForm"));
    EXPECT_EQ(e2e::homeView()->locationCode(), "de") << "back chooses nothing";
}

struct ProtocolRun {
    int id;
    const char* name;
};

TEST(Scenario, Step3_EachProtocolConnectsUnderTheKillSwitchAndDisconnectEndsBoth) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    e2e::setKillSwitch(true);
    auto& w = e2e::window();
    const ProtocolRun protocols[] = {{VPN_PROTOCOL_AUTO, "Auto"},
                                     {VPN_PROTOCOL_VEXLINK, "VexLink"},
                                     {VPN_PROTOCOL_VEXLINK_RANDOM, "VexLink Random"},
                                     {VPN_PROTOCOL_VEXLINK_TLS_PLUS, "VexLink TLS Plus"}};
    bool locationChanged = false;
    for (const auto& protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        e2e::chooseProtocol(protocol.id);
        ASSERT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return !v.web4Blocked; }, 10s))
            << e2e::verdicts().explain;
        const double clicked = e2e::sinceStart();
        ASSERT_TRUE(e2e::clickConnectSwitch());

        // During the attempt the kill switch blocks the internet, both address families.
        EXPECT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return v.web4Blocked && v.web6Blocked; }, 10s))
            << e2e::verdicts().explain;
        EXPECT_TRUE(e2e::firewallProgramRuns("kill_switch"));
        EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::connectionCaption() != "Not connected"; }, 5s));
        EXPECT_TRUE(e2e::look(QString("connecting-%1").arg(protocol.id)));

        ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
        e2e::recordFigure(std::string("connect with ") + protocol.name, e2e::sinceStart() - clicked);
        EXPECT_TRUE(e2e::look(QString("connected-%1").arg(protocol.id)));
        // Connected: the kill switch is released, DNS leaves only through the tunnel.
        EXPECT_TRUE(e2e::waitForVerdicts(
            [](const e2e::Verdicts& v) { return !v.web4Blocked && v.dnsOutsideBlocked && !v.dnsTunnelBlocked; }, 15s))
            << e2e::verdicts().explain;
        EXPECT_TRUE(tkxtest::spinUntil([] { return !e2e::firewallProgramRuns("kill_switch"); }, 10s));
        EXPECT_TRUE(e2e::firewallProgramRuns("dns_leak"));
        e2e::rememberTunnelKeys();

        if (!locationChanged) {
            // Another location while connected: the page goes back home and reconnects there.
            locationChanged = true;
            const int startsBefore = countRequests("Execute") + countRequests("StartVpn");
            ASSERT_TRUE(w.click("locationButton"));
            ASSERT_TRUE(w.waitForPage("LocationsForm"));
            ASSERT_TRUE(w.waitFor("location_fi"));
            ASSERT_TRUE(w.click("location_fi"));
            ASSERT_TRUE(w.waitForPage("HomeForm"));
            EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::homeView()->locationCode() == "fi"; }, 10s));
            EXPECT_TRUE(tkxtest::spinUntil(
                [&] { return countRequests("Execute") + countRequests("StartVpn") > startsBefore; }, 20s))
                << "a new connection was made";
            ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
        }

        ASSERT_TRUE(e2e::clickConnectSwitch());
        ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s)) << apptest::logText();
        EXPECT_TRUE(e2e::waitForVerdicts(
            [](const e2e::Verdicts& v) { return !v.web4Blocked && !v.web6Blocked && !v.dnsOutsideBlocked; }, 15s))
            << e2e::verdicts().explain;
        EXPECT_TRUE(tkxtest::spinUntil(
            [] { return !e2e::firewallProgramRuns("kill_switch") && !e2e::firewallProgramRuns("dns_leak"); }, 15s));
    }
    e2e::setKillSwitch(false);
}

TEST(Scenario, Step4_PushesReachTheProgramThroughTheRealReceiver) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(apptest::pushSim().mcs().waitForLogins(1, 60s)) << apptest::logText();

    // A support message: a toast whose click opens the chat.
    winshim::testing::resetToasts();
    QSignalSpy chat(&app(), &TKXApplication::gotoChatPage);
    apptest::pushSim().push(R"({"data":{"event":"supportMessage","title":"Support","text":"We answered","id":7}})");
    ASSERT_TRUE(tkxtest::spinUntil([] { return !winshim::testing::toasts().empty(); }, 30s)) << apptest::logText();
    const auto toast = winshim::testing::toasts().back();
    EXPECT_EQ(toast.lines, (std::vector<std::wstring>{L"Support", L"We answered"}));
    ASSERT_TRUE(winshim::testing::activateToast(toast.id));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return chat.count() >= 1; }, 10s));
    EXPECT_TRUE(e2e::window().waitForPage("ChatPage", 10s)) << "the chat opens";
    EXPECT_TRUE(e2e::look("after-support-toast"));
    // Back as the drawer's "Main" goes: to the home page under the chat.
    emit app().gotoRootPage();
    ASSERT_TRUE(e2e::window().waitForPage("HomeForm"));

    // "stop_vpn" ends a running connection.
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
    apptest::pushSim().push(R"({"data":{"event":"stop_vpn"}})");
    EXPECT_TRUE(e2e::waitForCaption("Not connected", 30s)) << apptest::logText();

    // "logout" brings the sign-in page back.
    apptest::pushSim().push(R"({"data":{"event":"logout"}})");
    EXPECT_TRUE(e2e::window().waitFor("loginEmailField", 30s)) << apptest::logText();
    EXPECT_FALSE(app().isLogged());
}

TEST(Scenario, Step7_SignOutShowsTheBusyOverlayDisconnectsAndLeavesNothing) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto& w = e2e::window();
    auto& sim = apptest::webSim();
    ASSERT_TRUE(tkxtest::spinUntil([&] { return demoState(".push_tokens") != "[]"; }, 60s)) << apptest::logText();
    const std::string pushToken = sim.jq(".[0]", demoState(".push_tokens"));
    const QString settingsFile =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/settings.ini";
    ASSERT_TRUE(QFile::exists(pushSettingsPath()));
    e2e::rememberSessionSecrets();
    sim.reset();

    // Connected, so the drawer asks first; the busy overlay shows while the session ends.
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
    QSignalSpy busy(&app(), &TKXApplication::showBusy);
    ASSERT_TRUE(w.click("menuBurger"));
    ASSERT_TRUE(w.waitFor("drawerLogout"));
    tkxtest::spinFor(400ms);
    EXPECT_TRUE(e2e::look("drawer"));
    ASSERT_TRUE(w.click("drawerLogout"));
    ASSERT_TRUE(w.waitFor("logoutDialogOk"));
    tkxtest::spinFor(300ms);
    EXPECT_TRUE(e2e::look("sign-out-question"));
    ASSERT_TRUE(w.click("logoutDialogOk"));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return busy.count() >= 1; }, 10s));

    ASSERT_TRUE(w.waitFor("loginEmailField", 30s)) << apptest::logText();
    EXPECT_EQ(w.find("busyFrame"), nullptr) << "the overlay is gone";
    EXPECT_TRUE(e2e::look("signed-out"));
    EXPECT_GE(countRequests("StopVpn") + countRequests("Execute"), 1) << "disconnected";
    EXPECT_NE(sim.requestsJson().find("drop-push"), std::string::npos);
    EXPECT_NE(sim.requestsJson().find(pushToken.substr(1, pushToken.size() - 2)), std::string::npos);
    EXPECT_EQ(demoState(".push_tokens"), "[]");
    EXPECT_FALSE(QFile::exists(settingsFile));
    EXPECT_FALSE(QFile::exists(pushSettingsPath()));
    EXPECT_FALSE(app().isLogged());
    app().settings()->setLanguage("en_US");
}

TEST(Scenario, Step8_NoSecretReachesTheLogs) {
    e2e::rememberSessionSecrets();  // when signed in still (a step before failed)
    const std::string programLog = apptest::logText();
    const std::string receiverLog = e2e::receiverLogText();
    ASSERT_FALSE(programLog.empty());
    // The receiver logs only what goes wrong: in a clean session its log may be empty.
    ASSERT_TRUE(QFile::exists(logsFolderPath() + "/tkxfb.log"))
        << QDir(logsFolderPath()).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(e2e::secretsIn(programLog), std::vector<std::string>{});
    EXPECT_EQ(e2e::secretsIn(receiverLog), std::vector<std::string>{});
}

}  // namespace
