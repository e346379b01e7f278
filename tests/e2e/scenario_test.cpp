// A user's session with the whole program against the simulators, in order: sign-in through
// the device limit, home and locations, a connection with each protocol under the kill
// switch (proven by the filtering engine's verdicts while the real firewall programs run),
// pushes through the real receiver, sign-out, and no secret in any log.
#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include "E2eSession.h"
#include "program/AppPaths.h"
#include "pushbridge/FirebaseImpl.h"
#include "records/VpnProtocolId.h"
#include "settings/FlatIniCache.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/SpinUntil.h"
#include "views/HomeView.h"
#include "winshim/testing.h"
#include "winshim/testing/exeinfo.h"
#include "winshim/testing/filedialog.h"
#include "winshim/testing/toast.h"

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// Every step works on this one application object, so settings, sign-in and pages left by one step
// are what the next one meets.
TKXApplication& app() { return apptest::application(); }

// Runs a jq filter on the demo account's part of the simulator's state: ".devices" becomes
// .accounts["<email>"].devices. The answer is jq's printed text, not a parsed value, so callers
// compare it with "null" or "[]", and a string still carries its quotes.
std::string demoState(const std::string& filter) {
    auto& sim = apptest::webSim();
    return sim.jq(".accounts[\"" + sim.demoEmail + "\"]" + filter, sim.stateJson());
}

// Counts the daemon requests of one method recorded so far. Step 3 takes the count before an
// action and waits for it to grow, so it needs no absolute number. The cast keeps the sums and
// comparisons in int.
int countRequests(const std::string& method) { return static_cast<int>(apptest::daemon().requests(method).size()); }

// What the daemon was asked about DNS-leak protection and what it holds, for a failure's message.
std::string dnsLeakHistory() {
    // Streamed into an expectation, so it is built only when that expectation fails. Only the
    // method names that concern DNS-leak protection or starting and stopping the tunnel are kept,
    // in recorded order, which shows whether the protection was asked for before or after the
    // tunnel.
    std::string told;
    for (const auto& r : apptest::daemon().requests()) {
        const std::string method = r.value("method", "");
        if (method.find("DnsLeak") != std::string::npos || method == "Execute" || method == "StartVpn" ||
            method == "StopVpn")
            told += method + " ";
    }
    return "daemon requests: " + told + "\nstate: " + apptest::daemon().get("/state").dump() +
           "\nthe simulator printed:\n" + apptest::daemon().outputTail();
}

// True when the location button holds a flag picture that can be seen. The whole item tree under
// the button is searched, so the check does not depend on how deep the image sits.
bool flagShown() {
    QQuickItem* button = e2e::window().find("locationButton");
    bool shown = false;
    // Status 1 is Image.Ready in Qt Quick: an image that has its source but is still loading, or
    // failed to load, does not count. The class is matched by name, which needs no private Qt
    // header.
    tkxtest::WindowDriver::visit(button, [&](QQuickItem* item) {
        if (item->inherits("QQuickImage") && item->property("status").toInt() == 1 &&
            item->property("source").toString().contains("flag", Qt::CaseInsensitive) &&
            tkxtest::WindowDriver::visibleOnScreen(item))
            shown = true;
    });
    return shown;
}

// The steps run in the order they are defined and share one program. This one expects a signed-out
// start and leaves the demo account signed in on the home page; the later ones call ensureSignedIn
// first, so they can go on if an earlier step stopped halfway.
TEST(Scenario, Step1_SignsInThroughTheDeviceLimitByRemovingADevice) {
    auto& w = e2e::window();
    ASSERT_TRUE(w.waitFor("loginEmailField", 60s)) << "starts signed out\n" << apptest::logText();
    e2e::recordFigure("start to the sign-in page", e2e::sinceStart());
    EXPECT_TRUE(e2e::look("sign-in"));

    // The account is full: one other device holds its only place.
    auto& sim = apptest::webSim();
    // The account is written again with its own password and its present paid_till, which is read
    // back as text and turned into a number. Only the places change: a limit of 1 with
    // "old-laptop" in it leaves none for this device, so the sign-in has to stop at the device
    // list.
    sim.control("account", {{"email", sim.demoEmail},
                            {"password", sim.demoPassword},
                            {"paid_till", std::stoll(demoState(".paid_till"))},
                            {"device_limit", 1},
                            {"devices", {"old-laptop"}}});
    ASSERT_TRUE(w.type("loginEmailField", QString::fromStdString(sim.demoEmail)));
    ASSERT_TRUE(w.type("loginPasswordField", QString::fromStdString(sim.demoPassword)));
    EXPECT_TRUE(e2e::look("sign-in-filled"));
    // Taken before the click, so the figure recorded below covers the device list and its dialog
    // as well as the sign-in itself.
    const double sent = e2e::sinceStart();
    ASSERT_TRUE(w.click("loginButton"));
    ASSERT_TRUE(w.waitFor("disconnect_old-laptop", 30s)) << apptest::logText();
    EXPECT_TRUE(e2e::look("device-limit"));
    ASSERT_TRUE(w.click("disconnect_old-laptop"));
    ASSERT_TRUE(e2e::popupOpened("disconnectDeviceDialog"));
    EXPECT_TRUE(e2e::look("device-limit-dialog"));
    ASSERT_TRUE(w.click("disconnectDeviceOk"));
    // Until its closing transition ends, the dialog takes the clicks meant for the pages.
    EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::popupGone("disconnectDeviceDialog"); }, 10s));

    ASSERT_TRUE(w.waitForPage("HomeForm", 30s)) << w.currentPageName().toStdString() << "\n" << apptest::logText();
    // The page's name can be right before its data are there, so the wait goes on until the view
    // exists and has a location code. The null check comes first because the lambda is polled.
    ASSERT_TRUE(tkxtest::spinUntil([] { return e2e::homeView() && !e2e::homeView()->locationCode().isEmpty(); }, 30s));
    e2e::recordFigure("sign-in to home with data", e2e::sinceStart() - sent);
    // jq's index gives the position of the entry, 0 for the first, and null when it is not in the
    // list; "null" therefore means that the removal reached the service and not only the page.
    EXPECT_EQ(demoState(".devices | map(.id) | index(\"old-laptop\")"), "null") << "the device was signed out";
    EXPECT_EQ(QString::fromStdString(app().settings()->token()).isEmpty(), false);
}

TEST(Scenario, Step2_HomeShowsFlagAndStatusAndTheLocationsPageChooses) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto& w = e2e::window();
    EXPECT_EQ(e2e::homeView()->locationCode(), "de") << "the recommended location";
    // Polled, since the picture loads after the page is shown.
    EXPECT_TRUE(tkxtest::spinUntil(flagShown, 20s)) << "the location's flag";
    EXPECT_TRUE(e2e::waitForCaption("Not connected", 5s));
    EXPECT_TRUE(e2e::look("home"));

    ASSERT_TRUE(w.click("locationButton"));
    ASSERT_TRUE(w.waitForPage("LocationsForm"));
    ASSERT_TRUE(w.waitFor("location_de"));
    EXPECT_TRUE(e2e::look("locations"));
    ASSERT_TRUE(w.type("locationSearchField", "fin"));
    EXPECT_TRUE(w.waitFor("location_fi"));
    // The wait for "location_fi" alone would prove nothing, as Finland is in the unfiltered list
    // too; the row for Germany has to disappear.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("location_de") == nullptr; }, 5s)) << "the search filters";
    EXPECT_TRUE(e2e::look("locations-search"));
    ASSERT_TRUE(w.click("locationsBackButton"));
    ASSERT_TRUE(w.waitForPage("HomeForm"));
    // Step 3 relies on this: it changes from "de" to "fi" and would see no change if the search
    // had already chosen Finland.
    EXPECT_EQ(e2e::homeView()->locationCode(), "de") << "back chooses nothing";
}

// The id selects the protocol and names the pictures, so each round saves its own; the name
// appears in the failure trace and in the recorded figure.
struct ProtocolRun {
    int id;
    const char* name;
};

// Each round goes through the same cycle: nothing blocked, attempt held and everything blocked,
// connected with only outside DNS blocked, disconnected with nothing blocked. Every round has to
// end unblocked, because the next one begins by waiting for that state.
TEST(Scenario, Step3_EachProtocolConnectsUnderTheKillSwitchAndDisconnectEndsBoth) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    e2e::setKillSwitch(true);
    auto& w = e2e::window();
    const ProtocolRun protocols[] = {{VPN_PROTOCOL_AUTO, "Auto"},
                                     {VPN_PROTOCOL_VEXLINK, "VexLink"},
                                     {VPN_PROTOCOL_VEXLINK_RANDOM, "VexLink Random"},
                                     {VPN_PROTOCOL_VEXLINK_TLS_PLUS, "VexLink TLS Plus"}};
    // The change of location is tried in the first round only; the other protocols then connect to
    // Finland, the location it leaves behind.
    bool locationChanged = false;
    for (const auto& protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        ASSERT_TRUE(e2e::chooseProtocol(protocol.id));
        // Starting from an open connection makes the block seen below the work of this attempt and
        // not a remainder of the round before.
        ASSERT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return !v.web4Blocked; }, 10s))
            << e2e::verdicts().explain;
        // Must exist before the switch is clicked. It keeps the attempt unfinished, so that the
        // caption, the verdicts and the running firewall program can be looked at without racing
        // the tunnel; release() then lets it complete.
        e2e::AttemptHold hold;
        ASSERT_TRUE(e2e::clickConnectSwitch());

        // During the attempt the kill switch blocks the internet, both address families.
        EXPECT_TRUE(e2e::waitForCaption("Connecting", 10s));
        EXPECT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return v.web4Blocked && v.web6Blocked; }, 30s))
            << e2e::verdicts().explain;
        EXPECT_TRUE(e2e::firewallProgramRuns("kill_switch"));
        EXPECT_TRUE(e2e::look(QString("connecting-%1").arg(protocol.id)));

        // The figure counts from the release, since the time before it is the test's own looking
        // and not the program's connecting.
        const double released = e2e::sinceStart();
        hold.release();
        ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
        e2e::recordFigure(std::string("connect with ") + protocol.name + " once the attempt was looked at",
                          e2e::sinceStart() - released);
        EXPECT_TRUE(e2e::look(QString("connected-%1").arg(protocol.id)));
        // Connected: the kill switch is released, DNS leaves only through the tunnel.
        EXPECT_TRUE(e2e::waitForVerdicts(
            [](const e2e::Verdicts& v) { return !v.web4Blocked && v.dnsOutsideBlocked && !v.dnsTunnelBlocked; }, 15s))
            << e2e::verdicts().explain;
        // The verdicts and the firewall programs are checked separately: the first tell what the
        // engine does with traffic, the second which program is alive behind it.
        EXPECT_TRUE(tkxtest::spinUntil([] { return !e2e::firewallProgramRuns("kill_switch"); }, 10s));
        EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::firewallProgramRuns("dns_leak"); }, 10s)) << dnsLeakHistory();
        // Read while the tunnel is up. Each round has its own tunnel, so the keys are collected
        // every time for the search through the logs in the last step.
        e2e::rememberTunnelKeys();

        if (!locationChanged) {
            // Another location while connected: the page goes back home and reconnects there.
            locationChanged = true;
            // Either method can start a tunnel, so both are counted together. The number is taken
            // before the location is clicked; taken later it could already include the
            // reconnection.
            const int startsBefore = countRequests("Execute") + countRequests("StartVpn");
            ASSERT_TRUE(w.click("locationButton"));
            ASSERT_TRUE(w.waitForPage("LocationsForm"));
            ASSERT_TRUE(w.waitFor("location_fi"));
            ASSERT_TRUE(w.click("location_fi"));
            ASSERT_TRUE(w.waitForPage("HomeForm"));
            EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::homeView()->locationCode() == "fi"; }, 10s));
            // Needed before the caption is looked at: "Connected" may still be the old tunnel's
            // caption, and the wait for it would then pass without any reconnection.
            EXPECT_TRUE(tkxtest::spinUntil(
                [&] { return countRequests("Execute") + countRequests("StartVpn") > startsBefore; }, 20s))
                << "a new connection was made";
            ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
        }

        // The same switch that connected now disconnects, so it may be clicked only once the
        // caption says "Connected".
        ASSERT_TRUE(e2e::clickConnectSwitch());
        ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s)) << apptest::logText();
        EXPECT_TRUE(e2e::waitForVerdicts(
            [](const e2e::Verdicts& v) { return !v.web4Blocked && !v.web6Blocked && !v.dnsOutsideBlocked; }, 15s))
            << e2e::verdicts().explain;
        EXPECT_TRUE(tkxtest::spinUntil(
            [] { return !e2e::firewallProgramRuns("kill_switch") && !e2e::firewallProgramRuns("dns_leak"); }, 15s));
    }
    // The setting outlives the test in the shared program; the following steps connect without
    // holding the attempt and expect no block.
    e2e::setKillSwitch(false);
}

// Sends three events through the push simulator and looks at what each does in the program: a
// toast that leads to the chat, the end of a connection, and the end of the session. "logout"
// comes last because it leaves the program signed out.
TEST(Scenario, Step4_PushesReachTheProgramThroughTheRealReceiver) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    // A push needs a receiver that is logged in to the simulator, so nothing is sent before the
    // first login has been seen.
    ASSERT_TRUE(apptest::pushSim().mcs().waitForLogins(1, 60s)) << apptest::logText();

    // A support message: a toast whose click opens the chat.
    winshim::testing::resetToasts();
    // The spy is set up before the toast is activated, so a signal emitted at once is still
    // counted.
    QSignalSpy chat(&app(), &TKXApplication::gotoChatPage);
    apptest::pushSim().push(R"({"data":{"event":"supportMessage","title":"Support","text":"We answered","id":7}})");
    ASSERT_TRUE(tkxtest::spinUntil([] { return !winshim::testing::toasts().empty(); }, 30s)) << apptest::logText();
    const auto toast = winshim::testing::toasts().back();
    // Exactly two lines in this order, title and then text; the event's name and id must not show
    // up in the toast.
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

// The web-API simulator's recorded requests to `path`, by their JSON bodies.
nlohmann::json requestsTo(const std::string& path) {
    // The result is an array with one entry for each matching request, so its size is the number
    // of requests and [0] is the oldest in the recorded order.
    nlohmann::json found = nlohmann::json::array();
    // The inner parse has exceptions turned off: a body that is not JSON becomes a discarded value
    // and still counts as a request, and a request without a body is read as an empty object.
    for (const nlohmann::json& r : nlohmann::json::parse(apptest::webSim().requestsJson()))
        if (r.value("path", "") == path) found.push_back(nlohmann::json::parse(r.value("body", "{}"), nullptr, false));
    return found;
}

// Follows a support conversation from the greeting to an uploaded archive, and checks each action
// twice: at the web simulator, for what was sent, and in the chat's rows, for what the user sees.
TEST(Scenario, Step5_TheSupportPageSendsAMessageAndUploadsTheLogs) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto& w = e2e::window();
    // The simulator hands out an uploaded archive by the session's token, so the token is taken
    // while the session is known to be valid.
    const std::string token = app().settings()->token();
    ASSERT_TRUE(e2e::openFromDrawer("drawerSupport", "ChatPage"));
    // An empty conversation: the greeting, and the question whether the FAQ would do.
    ASSERT_TRUE(w.waitFor("supportStayButton", 20s)) << apptest::logText();
    ASSERT_TRUE(e2e::popupOpened("supportDialog"));
    EXPECT_TRUE(e2e::look("support-question"));
    ASSERT_TRUE(w.click("supportStayButton"));
    ASSERT_TRUE(tkxtest::spinUntil([] { return e2e::popupGone("supportDialog"); }, 10s));
    EXPECT_TRUE(e2e::look("support-greeting"));

    ASSERT_TRUE(w.type("chatEditor", "The connection drops every hour"));
    ASSERT_TRUE(w.click("sendButton"));
    // The wait wants exactly one request, so a message from an earlier conversation in the record
    // would keep it from passing.
    ASSERT_TRUE(tkxtest::spinUntil([] { return requestsTo("/support-message").size() == 1; }, 20s))
        << apptest::webSim().requestsJson() << "\n"
        << apptest::logText();
    EXPECT_EQ(requestsTo("/support-message")[0].value("message", ""), "The connection drops every hour");
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("chatRow_0") != nullptr; }, 20s)) << "the message shows";

    // The logs go up as one archive, which holds the program's and the receiver's logs.
    ASSERT_TRUE(w.click("sendLogsButton"));
    ASSERT_TRUE(e2e::popupOpened("sendLogsDialog"));
    EXPECT_TRUE(e2e::look("support-send-logs"));
    ASSERT_TRUE(w.click("sendLogsYes"));
    std::string archive;
    // The lambda assigns as it polls: an empty answer means that nothing has been uploaded yet,
    // and the first answer that is not empty stays in archive for the checks below.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return !(archive = apptest::webSim().supportArchive(token)).empty(); }, 30s))
        << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("chatRow_1") != nullptr; }, 20s)) << "the upload shows";
    EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::popupGone("sendLogsDialog"); }, 10s));
    EXPECT_TRUE(e2e::look("support-conversation"));
    const std::string listing = e2e::unzip(archive, "names");
    EXPECT_NE(listing.find("Talvex VPN.log"), std::string::npos) << listing;
    EXPECT_NE(listing.find("tkxfb.log"), std::string::npos) << listing;
    // Has to come before the search, which can find only the secrets it has been told of; the
    // token and the like exist now because the session is open.
    e2e::rememberSessionSecrets();
    EXPECT_EQ(e2e::secretsIn(e2e::unzip(archive, "text")), std::vector<std::string>{}) << "the uploaded logs";

    emit app().gotoRootPage();
    ASSERT_TRUE(w.waitForPage("HomeForm"));
}

// The daemon simulator's view of the split tunnel and the route split.
nlohmann::json daemonState(const std::string& part) { return apptest::daemon().get("/state")[part]; }

// Saves the window's picture as `name`; true when it is mostly dark.
bool looksDark(const QString& name) {
    // Each call also writes the picture under the given name, so a polled call replaces it until
    // the wait ends and the last look is what remains.
    const QImage picture = e2e::window().grab(name);
    if (picture.isNull()) return false;
    // Every fourth pixel in both directions is enough for an average and keeps the polled check
    // quick.
    long long sum = 0;
    for (int y = 0; y < picture.height(); y += 4)
        for (int x = 0; x < picture.width(); x += 4) sum += QColor(picture.pixel(x, y)).lightness();
    // The number of pixels visited, rounded up as the loops do: a height of 10 visits rows 0, 4
    // and 8, and (10 + 3) / 4 is 3.
    const long long samples = ((picture.height() + 3) / 4) * ((picture.width() + 3) / 4);
    // Lightness runs from 0 to 255, so an average under 128 lies in the darker half. Light text on
    // a dark page moves the average only a little.
    return sum / samples < 128;
}

// Sets the preferences while disconnected, then makes one connection and looks for them in the
// tunnel's configuration, the engine's verdicts and the daemon's state. At the end it puts back
// what would disturb the later steps.
TEST(Scenario, Step6_PreferencesReachWhatTheyConcern) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s));
    auto& w = e2e::window();
    auto settings = app().settings();

    // Theme: the whole window turns dark, and back.
    ASSERT_TRUE(e2e::openFromDrawer("drawerPreferences", "PreferencesForm"));
    EXPECT_TRUE(e2e::look("preferences"));
    EXPECT_FALSE(looksDark("preferences-light"));
    ASSERT_TRUE(e2e::chooseInCombo("themeCombo", "Dark"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return looksDark("preferences-dark"); }, 5s));
    EXPECT_TRUE(e2e::look("preferences-dark"));
    ASSERT_TRUE(e2e::chooseInCombo("themeCombo", "Light"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return !looksDark("preferences-light"); }, 5s));

    // Protocol and port, the kill switch.
    ASSERT_TRUE(e2e::chooseInCombo("protocolCombo", "VexLink TLS Plus"));
    QQuickItem* ports = e2e::scrolledTo("portCombo", "preferencesScroll");
    ASSERT_NE(ports, nullptr);
    QStringList portLabels;
    // The labels are read through the combo's own textAt, called by name because it belongs to the
    // QML control; this gives what the user reads and not the model behind it.
    for (int row = 0; row < ports->property("count").toInt(); ++row) {
        QString label;
        QMetaObject::invokeMethod(ports, "textAt", Q_RETURN_ARG(QString, label), Q_ARG(int, row));
        portLabels << label;
    }
    EXPECT_EQ(portLabels, QStringList({"Auto", "443", "8443"}));
    ASSERT_TRUE(e2e::chooseInCombo("portCombo", "8443"));
    // Checked in the settings here and again in the tunnel's configuration after connecting, which
    // tells a choice that was not stored from one that was not used.
    EXPECT_EQ(settings->savedProtocol()->port, 8443);
    // A flip and not a set: it turns the kill switch on only because step 3 left it off.
    ASSERT_TRUE(e2e::flipSwitch("killSwitchSwitch", "preferencesScroll"));
    EXPECT_TRUE(settings->killSwitch());

    // Content restriction: ads blocked, by the resolver the service names for it.
    QQuickItem* restrictions = e2e::scrolledTo("contentRestrictionsRow", "preferencesScroll");
    ASSERT_NE(restrictions, nullptr);
    ASSERT_TRUE(w.clickItem(restrictions));
    ASSERT_TRUE(w.waitForPage("AdsTrackerMalvareSettings"));
    ASSERT_TRUE(e2e::flipSwitch("blockAdsSwitch"));
    EXPECT_TRUE(settings->adsBlocked());
    EXPECT_TRUE(e2e::look("content-restrictions"));
    ASSERT_TRUE(w.click("contentBackButton"));
    ASSERT_TRUE(w.waitForPage("PreferencesForm"));

    // Split tunnelling: a program of the user's, added through the file dialog, kept outside.
    winshim::testing::TestExecutable probe;
    // The description is the name the list is searched for below, so it has to differ from the
    // names of other listed programs.
    probe.versionStrings = {{L"040904b0", {{L"FileDescription", L"Probe Tool"}}}};
    const std::string probePath = apptest::root() + "/probe.exe";
    ASSERT_TRUE(winshim::testing::writeTestExecutable(probePath, probe));
    // Installed before the add button is clicked, so the dialog is answered with the probe's path
    // and does not wait for a user. The lambda refers to probePath, which must live as long as the
    // answer is installed.
    winshim::testing::answerFileDialogs(
        [&](const winshim::testing::FileDialogRequest&) { return QString::fromStdString(probePath); });
    QQuickItem* splitRow = e2e::scrolledTo("splitTunnelRow", "preferencesScroll");
    ASSERT_NE(splitRow, nullptr);
    ASSERT_TRUE(w.clickItem(splitRow));
    ASSERT_TRUE(w.waitForPage("SplitTunnelSettingsPage"));
    ASSERT_TRUE(e2e::chooseInCombo("splitTunnelModeCombo", "Exclusion"));
    ASSERT_TRUE(w.waitFor("excludedAddApp"));
    ASSERT_TRUE(w.click("excludedAddApp"));
    // Takes the answer away again once the click is done, while probePath still exists.
    winshim::testing::answerFileDialogs({});
    QQuickItem* probeRow = nullptr;
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] {
            // The row's number depends on what else is listed, so up to 50 rows are searched by
            // the shown name. Rows that do not exist are passed over, and the loop stops at the
            // first match.
            for (int row = 0; row < 50 && !probeRow; ++row)
                if (QQuickItem* r = w.find(QString("excludedApp_%1").arg(row)))
                    if (QQuickItem* name = r->findChild<QQuickItem*>("appName");
                        name && name->property("text").toString() == "Probe Tool")
                        probeRow = r;
            return probeRow != nullptr;
        },
        10s))
        << "the added program is listed";
    // Being listed does not exclude the program; its switch does, and only then does the setting
    // hold an entry.
    ASSERT_TRUE(w.clickItem(probeRow->findChild<QQuickItem*>("appSwitch")));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !settings->excludedApps().empty(); }, 5s));
    EXPECT_TRUE(e2e::look("split-tunnel"));
    ASSERT_TRUE(w.click("splitTunnelBackButton"));
    ASSERT_TRUE(w.waitForPage("PreferencesForm"));

    // The route split of a service that allows only Russia's: the account data say so from the
    // next download on.
    FlatIniCache cache;
    // Starts from the account data the program itself has cached, so the scripted answer stays
    // complete and differs only in the two flags. Parsing does not throw; unusable data fail the
    // check for an object on the next line.
    nlohmann::json hosts =
        nlohmann::json::parse(cache.readData("hosts-win", "hosts-win").as_blocking().first(), nullptr, false);
    ASSERT_TRUE(hosts.is_object());
    hosts["split_cn_allowed"] = false;
    hosts["split_ru_allowed"] = true;
    // The simulator gives this answer until it is reset at the end of the step, so the connection
    // below has to be made before that.
    apptest::webSim().script("hosts-win", 200, hosts.dump());

    ASSERT_TRUE(e2e::openFromDrawer("drawerMain", "HomeForm"));
    e2e::AttemptHold hold;
    ASSERT_TRUE(e2e::clickConnectSwitch());
    // The switch was flipped on the preferences page and not set by the test helper, so this shows
    // that the page's choice reaches the firewall.
    EXPECT_TRUE(e2e::waitForVerdicts([](const e2e::Verdicts& v) { return v.web4Blocked; }, 30s))
        << "the kill switch holds during the attempt";
    hold.release();
    ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
    // Read while connected: the port and the resolver are looked for in what the tunnel really
    // uses, not in the settings.
    const std::string tunnel = e2e::tunnelConfigText();
    EXPECT_NE(tunnel.find("8443"), std::string::npos) << "the chosen port\n" << tunnel;
    EXPECT_NE(tunnel.find("10.254.254.1"), std::string::npos) << "the ad-blocking resolver\n" << tunnel;
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] {
            // All three must hold in one snapshot of the daemon's state: enabled, the mode that
            // "Exclusion" leads to, and the probe in the list. Asking for them one by one could
            // mix two states.
            const auto split = daemonState("split_tunnel");
            return split["enabled"] == true && split["mode"] == 0 &&
                   split["splitted_apps"].dump().find("probe.exe") != std::string::npos;
        },
        20s))
        << daemonState("split_tunnel").dump();
    e2e::rememberTunnelKeys();

    // On the home page, the route split for Russia.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return w.find("subnetSplitBox") != nullptr; }, 20s))
        << "the route split is offered";
    // It fades in.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return w.find("subnetSplitBox")->opacity() >= 1.0; }, 10s));
    ASSERT_TRUE(e2e::flipSwitch("subnetSplitSwitch"));
    EXPECT_TRUE(settings->ruRouteSplit());
    EXPECT_TRUE(tkxtest::spinUntil(
        [] {
            const auto split = daemonState("route_split");
            // An enabled split with an empty list would route nothing differently, so the ranges
            // have to be there too.
            return split["enabled"] == true && !split["excluded_cidrs"].empty();
        },
        20s))
        << daemonState("route_split").dump();
    EXPECT_TRUE(e2e::look("route-split"));

    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s));
    // The setting is still on at this point; the split ends with the connection.
    EXPECT_TRUE(tkxtest::spinUntil([] { return daemonState("route_split")["enabled"] == false; }, 20s));

    // What the later steps start from.
    apptest::webSim().reset();
    e2e::setKillSwitch(false);
    settings->setAdsBlocked(false);
    settings->setSplitTunnelMode(0);
    settings->setRuRouteSplit(false);
}

// Signs out from a running connection and checks each place that held something of the session:
// the daemon, the service's push tokens, the pages, the settings file and the push settings.
TEST(Scenario, Step7_SignOutShowsTheBusyOverlayDisconnectsAndLeavesNothing) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto& w = e2e::window();
    auto& sim = apptest::webSim();
    // The token is registered some time after the sign-in, so the step waits for it; an empty list
    // here would make the later check for "[]" meaningless.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return demoState(".push_tokens") != "[]"; }, 60s)) << apptest::logText();
    const std::string pushToken = sim.jq(".[0]", demoState(".push_tokens"));
    const QString settingsFile =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/settings.ini";
    // Shows that the file is there beforehand, so that its absence at the end is the work of the
    // sign-out.
    ASSERT_TRUE(QFile::exists(pushSettingsPath()));
    // Must come before the sign-out, which removes the token and the rest that the next step
    // searches the logs for.
    e2e::rememberSessionSecrets();

    // The payment link where the system has no opener for it: the shell refuses it and the
    // program says so without the link, whose query holds the session's token (the secret scan
    // of the next step reads the log).
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        app().openSubscribtionLink();
        EXPECT_TRUE(tkxtest::spinUntil(
            [] { return apptest::logText().find("The system could not open a link: error 1155") != std::string::npos; },
            20s))
            << apptest::logText();
    }
    sim.reset();

    // Connected, so the drawer asks first; the busy overlay shows while the session ends.
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(e2e::waitForCaption("Connected", 30s)) << apptest::logText();
    // The overlay can come and go between two polls, so the signal is counted from before the
    // sign-out begins.
    QSignalSpy busy(&app(), &TKXApplication::showBusy);
    // A QPointer becomes null when the page is destroyed, which lets the test see the deletion
    // without keeping the page alive.
    const QPointer<QQuickItem> homePage = w.currentPage();
    ASSERT_TRUE(homePage);
    ASSERT_TRUE(w.click("menuBurger"));
    ASSERT_TRUE(w.waitFor("drawerLogout"));
    ASSERT_TRUE(e2e::waitForDrawerOpen());
    EXPECT_TRUE(e2e::look("drawer"));
    ASSERT_TRUE(w.click("drawerLogout"));
    ASSERT_TRUE(e2e::popupOpened("logoutDialog"));
    EXPECT_TRUE(e2e::look("sign-out-question"));
    ASSERT_TRUE(w.click("logoutDialogOk"));
    EXPECT_TRUE(tkxtest::spinUntil([&] { return busy.count() >= 1; }, 10s));

    ASSERT_TRUE(w.waitFor("loginEmailField", 30s)) << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("busyFrame") == nullptr; }, 30s)) << "the overlay goes";
    EXPECT_TRUE(e2e::look("signed-out"));
    EXPECT_GE(countRequests("StopVpn") + countRequests("Execute"), 1) << "disconnected";
    EXPECT_NE(sim.requestsJson().find("drop-push"), std::string::npos);
    // The token is jq's text with its quotes, so the first and last characters are cut off: "abc"
    // with quotes has 5 characters, and substr(1, 3) leaves abc.
    EXPECT_NE(sim.requestsJson().find(pushToken.substr(1, pushToken.size() - 2)), std::string::npos);
    EXPECT_EQ(demoState(".push_tokens"), "[]");
    // The pages taken down go as the program's own loop would let them go (the tests run
    // inside one turn of it): none writes a setting back.
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] {
            // Qt holds back a deleteLater until control returns to the loop it was called from,
            // which does not happen while a test is running; sending the DeferredDelete events by
            // hand carries it out.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return homePage.isNull();
        },
        10s))
        << "the home page is taken down";
    {
        // The account's settings go; the device's choices stay for the next sign-in.
        QSettings stored(settingsFile, QSettings::IniFormat);
        // Read only after the home page is gone, since a page that is still being taken down could
        // write one of these keys again.
        for (const char* key : {"TokenKey", "LoginKey", "CurrentLocationCode", "primaryScreenPositionX"})
            EXPECT_FALSE(stored.contains(key)) << key;
    }
    EXPECT_FALSE(QFile::exists(pushSettingsPath()));
    EXPECT_FALSE(app().isLogged());
    app().settings()->setLanguage("en_US");
}

TEST(Scenario, Step8_NoSecretReachesTheLogs) {
    e2e::rememberSessionSecrets();  // when signed in still (a step before failed)
    const std::string programLog = apptest::logText();
    const std::string receiverLog = e2e::receiverLogText();
    // A search through an empty log would pass without having looked at anything.
    ASSERT_FALSE(programLog.empty());
    // The receiver logs only what goes wrong: in a clean session its log may be empty.
    ASSERT_TRUE(QFile::exists(logsFolderPath() + "/tkxfb.log"))
        << QDir(logsFolderPath()).entryList(QDir::Files).join(' ').toStdString();
    // Compared with an empty list, so a failure prints which entries were found and not merely
    // that there were some.
    EXPECT_EQ(e2e::secretsIn(programLog), std::vector<std::string>{});
    EXPECT_EQ(e2e::secretsIn(receiverLog), std::vector<std::string>{});
}

}  // namespace
