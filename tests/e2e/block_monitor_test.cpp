// The kill switch in every state, end to end. Each row of the table drives the program (in-process,
// as `main` starts it) through one moment around the happy path, with the kill switch on, while a
// block monitor (BlockMonitor.h) watches the filtering engine's verdict on a browser's connections,
// the daemon simulator and the page: the tray's first "Connect", a connection with each protocol,
// a location change, a tunnel lost and made again, an engage the daemon refuses and then accepts,
// a sign-out while an engage is pending, a sign-out and sign-in, a daemon that stops and starts
// again on another port, the kill switch turned off and on during an attempt, a disconnect during a
// reconnect's teardown, a daemon restarted during an attempt. The monitor's rules fail a row with its timeline; so does
// a step that does not come.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "E2eSession.h"
#include "records/VpnProtocolId.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/SpinUntil.h"
#include "views/HomeView.h"
#include "vpn/control/VpnController.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace {

using Mark = e2e::BlockMonitor::Mark;

// How long a tunnel takes to come up where its speed is not the point, and where it is.
constexpr int kQuickMs = 300;
constexpr int kSlowMs = 4000;

void setTunnelStart(int ms) {
    apptest::daemon().post("/state", {{"connect_ms", ms}, {"handshake_ms", ms}, {"disconnect_ms", 100}});
}

int requestsOf(const std::string& method) { return static_cast<int>(apptest::daemon().requests(method).size()); }

// Command lines the daemon was asked to run that hold `text`, so far.
int commandsWith(const std::string& text) {
    int count = 0;
    for (const auto& r : apptest::daemon().requests("Execute")) {
        const std::string line = r.value("request", nlohmann::json::object()).value("commandLine", std::string());
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

// Requests that make or take down a tunnel, so far.
int tunnelRequests() { return requestsOf("StartVpn") + requestsOf("StopVpn") + commandsWith("tunnelservice"); }

bool v4Released(bool v4Blocked, bool) { return !v4Blocked; }
bool bothBlocked(bool v4Blocked, bool v6Blocked) { return v4Blocked && v6Blocked; }
bool bothPermitted(bool v4Blocked, bool v6Blocked) { return !v4Blocked && !v6Blocked; }

void killSwitchOn(e2e::BlockMonitor& m) {
    e2e::setKillSwitch(true);
    m.mark(Mark::KillSwitchOn, "the user's choice");
}

void connectByPage(e2e::BlockMonitor& m) {
    m.mark(Mark::Connect, "the user turns the connect switch on");
    ASSERT_TRUE(e2e::clickConnectSwitch());
}

void waitConnected(e2e::BlockMonitor& m, std::chrono::milliseconds bound = 30s) {
    ASSERT_TRUE(e2e::waitForCaption("Connected", bound)) << m.timeline();
    // Connected, the kill switch's block gives way to the tunnel: the browser's IPv4 flow is let
    // out again. IPv6 is not asked for: DNS-leak protection may keep blocking it while connected.
    EXPECT_TRUE(m.waitForVerdicts(v4Released, 15s)) << "released once connected\n" << m.timeline();
}

// The user disconnects on the page; the release is due once the page says so.
void disconnectByPage(e2e::BlockMonitor& m) {
    m.mark(Mark::Release, "the user turns the connect switch off");
    ASSERT_TRUE(e2e::clickConnectSwitch());
    ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s)) << m.timeline();
    m.settled("the page shows Not connected");
}

// The row's end: the block has gone (or the bound passed, which the rules then report).
void finish(e2e::BlockMonitor& m) { m.waitForVerdicts(bothPermitted, 15s); }

void connectAndDisconnect(e2e::BlockMonitor& m, int protocol) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(protocol));
    killSwitchOn(m);
    connectByPage(m);
    waitConnected(m);
    disconnectByPage(m);
}

struct Row {
    const char* name;
    void (*drive)(e2e::BlockMonitor&, const Row&);
    int protocol = VPN_PROTOCOL_VEXLINK;
    int tunnelMs = kQuickMs;
    const char* slowCall = nullptr;  // the call the daemon is slow over
    int slowMs = 0;
};

// The program starts signed out; the tray's menu offers "Connect" from the sign-in on, before the
// account's data is loaded: chosen at the first look that offers it.
void trayConnectFirstOffered(e2e::BlockMonitor& m, const Row&) {
    auto& app = apptest::application();
    if (app.isLogged()) {
        ASSERT_TRUE(e2e::signOutThroughDrawer());
    }
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    // The device's choice, made before the sign-in (it outlives a sign-out).
    e2e::setKillSwitch(true);
    m.mark(Mark::KillSwitchOn, "the device's choice before the sign-in");
    auto& w = e2e::window();
    auto& sim = apptest::webSim();
    ASSERT_TRUE(w.waitFor("loginEmailField", 30s));
    ASSERT_TRUE(w.type("loginEmailField", QString::fromStdString(sim.demoEmail)));
    ASSERT_TRUE(w.type("loginPasswordField", QString::fromStdString(sim.demoPassword)));
    ASSERT_TRUE(w.click("loginButton"));
    const auto chooseConnect = [&m] {
        if (!winshim::testing::clickTrayIcon(WM_RBUTTONUP)) return false;
        if (!tkxtest::spinUntil([] { return winshim::testing::trackedMenu().open; }, 2s)) return false;
        const auto items = winshim::testing::trackedMenu().items;
        const auto connect = std::find(items.begin(), items.end(), L"Connect");
        if (connect == items.end()) {
            winshim::testing::dismissMenu();
            return false;
        }
        m.mark(Mark::Connect, "the user chooses the tray's Connect");
        return winshim::testing::chooseMenuItem(static_cast<int>(connect - items.begin()));
    };
    ASSERT_TRUE(tkxtest::spinUntil(chooseConnect, 60s)) << "the tray never offered Connect\n" << m.timeline();
    ASSERT_TRUE(w.waitForPage("HomeForm", 60s)) << m.timeline();
    waitConnected(m);
    disconnectByPage(m);
}

void connectWithProtocol(e2e::BlockMonitor& m, const Row& row) { connectAndDisconnect(m, row.protocol); }

// The user chooses another location on the locations page and is back on the home page.
void chooseAnotherLocation(e2e::BlockMonitor& m) {
    auto& w = e2e::window();
    const QString other = e2e::homeView()->locationCode() == "fi" ? "de" : "fi";
    m.mark(Mark::Note, "the user chooses another location: " + other.toStdString());
    ASSERT_TRUE(w.click("locationButton"));
    // The page and its rows come slowly to a program sharing a busy machine with the suite.
    ASSERT_TRUE(w.waitForPage("LocationsForm", 30s));
    ASSERT_TRUE(w.waitFor("location_" + other, 30s));
    ASSERT_TRUE(w.click("location_" + other));
    ASSERT_TRUE(w.waitForPage("HomeForm", 30s));
}

// Another location while connected: the program reconnects there, the block up before the old
// tunnel goes down.
void changeLocationWhileConnected(e2e::BlockMonitor& m, const Row&) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    killSwitchOn(m);
    connectByPage(m);
    waitConnected(m);
    const int before = tunnelRequests();
    chooseAnotherLocation(m);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return tunnelRequests() > before; }, 20s)) << "no new connection\n"
                                                                                    << m.timeline();
    waitConnected(m);
    disconnectByPage(m);
}

// The tunnel goes away under the program: the block is up again until the connection is back,
// which the program makes again by itself, whichever way the tunnel went.
void tunnelLostThenMadeAgain(e2e::BlockMonitor& m, const Row& row) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(row.protocol));
    killSwitchOn(m);
    connectByPage(m);
    waitConnected(m);
    const bool core = row.protocol == VPN_PROTOCOL_VEXLINK_TLS_PLUS;
    m.lose(core ? "the tunnel core reports DISCONNECTED" : "the tunnel service ends", [core] {
        apptest::daemon().post("/state",
                               core ? nlohmann::json{{"vpn_state", 0}} : nlohmann::json{{"drop_tunnels", true}});
    });
    ASSERT_TRUE(tkxtest::spinUntil([] { return e2e::connectionCaption() != "Connected"; }, 30s))
        << "the page shows the loss\n"
        << m.timeline();
    EXPECT_TRUE(m.waitForVerdicts(bothBlocked, 30s)) << "the block holds while the connection is lost\n"
                                                     << m.timeline();
    waitConnected(m, 60s);
    disconnectByPage(m);
}

// The daemon refuses EnableKillswitch: the attempt waits in "Connecting" with the notice, no
// tunnel is made, the engage is tried again; once the daemon accepts, the connection follows.
void refusedEngageThenAccepted(e2e::BlockMonitor& m, const Row& row) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    setTunnelStart(row.tunnelMs);
    killSwitchOn(m);
    apptest::daemon().fault({{"method", "EnableKillswitch"}, {"action", "fail"}});
    const int engages = requestsOf("EnableKillswitch");
    const int tunnels = tunnelRequests();
    connectByPage(m);
    // The attempt held back for one wait between engages, or a tunnel made without the block.
    EXPECT_TRUE(
        tkxtest::spinUntil([&] { return requestsOf("EnableKillswitch") >= engages + 2 || tunnelRequests() > tunnels; },
                           VpnController::kRetryDelay + 15s))
        << m.timeline();
    EXPECT_EQ(e2e::connectionCaption(), "Connecting") << m.timeline();
    EXPECT_NE(e2e::pageStatus().find('['), std::string::npos) << "the kill switch's notice\n" << m.timeline();
    apptest::daemon().clearFaults();
    m.mark(Mark::Note, "the daemon accepts EnableKillswitch again");
    waitConnected(m, VpnController::kRetryDelay + std::chrono::milliseconds(row.tunnelMs) + 30s);
    disconnectByPage(m);
}

// An engage refused once, the user signs out while it waits to be tried again: nothing may put
// the block up under the sign-in page. The engage is the attempt's (VexLink), or the one after a
// lost connection, with the page on "Not connected" (VexLink TLS Plus).
void signOutDuringPendingEngage(e2e::BlockMonitor& m, const Row& row) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(row.protocol));
    killSwitchOn(m);
    const bool afterLoss = row.protocol == VPN_PROTOCOL_VEXLINK_TLS_PLUS;
    if (afterLoss) {
        connectByPage(m);
        waitConnected(m);
    }
    apptest::daemon().fault({{"method", "EnableKillswitch"}, {"action", "fail"}, {"times", 1}});
    const int engages = requestsOf("EnableKillswitch");
    if (afterLoss) {
        m.lose("the tunnel core reports DISCONNECTED", [] { apptest::daemon().post("/state", {{"vpn_state", 0}}); });
    } else {
        connectByPage(m);
    }
    ASSERT_TRUE(tkxtest::spinUntil([&] { return requestsOf("EnableKillswitch") > engages; }, 30s)) << m.timeline();
    const auto refused = std::chrono::steady_clock::now();
    // The sign-out comes well within the wait before the engage is tried again.
    EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::pageStatus().find('[') != std::string::npos; }, 2s))
        << "the kill switch's notice\n"
        << m.timeline();
    m.mark(Mark::Release, "the user signs out");
    ASSERT_TRUE(e2e::signOutThroughDrawer()) << m.timeline();
    m.settled("the sign-in page shows");
    apptest::application().settings()->setLanguage("en_US");
    // Nothing to wait for but the absence of a late engage: watched over the wait between
    // engages, counted from the refusal.
    const auto left = refused + VpnController::kRetryDelay + 1500ms - std::chrono::steady_clock::now();
    tkxtest::spinFor(std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
}

// The kill switch turned on in the preferences, the user signs out and in again: the choice is
// the device's and stays, and the next connection runs under it.
void signOutThenSignIn(e2e::BlockMonitor& m, const Row&) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    e2e::setKillSwitch(false);
    ASSERT_TRUE(e2e::openFromDrawer(QStringLiteral("drawerPreferences"), QStringLiteral("PreferencesForm")));
    ASSERT_TRUE(e2e::flipSwitch("killSwitchSwitch", "preferencesScroll"));
    m.mark(Mark::KillSwitchOn, "the user turns it on in the preferences");
    ASSERT_TRUE(e2e::openFromDrawer(QStringLiteral("drawerMain"), QStringLiteral("HomeForm")));
    ASSERT_TRUE(e2e::signOutThroughDrawer());
    apptest::application().settings()->setLanguage("en_US");
    ASSERT_TRUE(e2e::signInThroughPage());
    EXPECT_TRUE(apptest::application().settings()->killSwitch()) << "the choice was lost at the sign-out";
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    connectByPage(m);
    waitConnected(m);
    disconnectByPage(m);
}

// The daemon stops under a connection and starts again on another port: the program finds it,
// sees the tunnel gone, and makes it again under the block.
void daemonRestarted(e2e::BlockMonitor& m, const Row&) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    killSwitchOn(m);
    connectByPage(m);
    waitConnected(m);
    m.mark(Mark::Lost, "the daemon stops, and starts again on another port");
    int oldPort = 0;
    m.aroundDaemonRestart([&oldPort] {
        oldPort = apptest::daemon().grpcPort();
        apptest::daemon().stop();
        apptest::daemon().start(e2e::daemonArguments());
        setTunnelStart(kQuickMs);
    });
    EXPECT_NE(apptest::daemon().grpcPort(), oldPort);
    EXPECT_TRUE(tkxtest::spinUntil([] { return e2e::connectionCaption() != "Connected" || tunnelRequests() > 0; }, 30s))
        << "the program does not notice that the daemon lost its tunnel\n"
        << m.timeline();
    waitConnected(m, 60s);
    disconnectByPage(m);
}

// The kill switch turned off, then on again in the preferences while the attempt's tunnel is still
// being made: the block is up again at once, not at the next attempt.
void killSwitchOffThenOnDuringAnAttempt(e2e::BlockMonitor& m, const Row&) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    setTunnelStart(kSlowMs * 4);
    killSwitchOn(m);
    const int tunnels = tunnelRequests();
    connectByPage(m);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return tunnelRequests() > tunnels; }, 20s)) << m.timeline();
    ASSERT_TRUE(e2e::openFromDrawer(QStringLiteral("drawerPreferences"), QStringLiteral("PreferencesForm")));
    m.mark(Mark::KillSwitchOff, "the user turns it off in the preferences");
    ASSERT_TRUE(e2e::flipSwitch("killSwitchSwitch", "preferencesScroll"));
    EXPECT_TRUE(m.waitForVerdicts(bothPermitted, 15s)) << "let go when turned off\n" << m.timeline();
    m.mark(Mark::KillSwitchOn, "the user turns it on again");
    ASSERT_TRUE(e2e::flipSwitch("killSwitchSwitch", "preferencesScroll"));
    EXPECT_TRUE(m.waitForVerdicts(bothBlocked, 15s)) << "up again while the tunnel is being made\n" << m.timeline();
    ASSERT_TRUE(e2e::openFromDrawer(QStringLiteral("drawerMain"), QStringLiteral("HomeForm")));
    setTunnelStart(kQuickMs);
    waitConnected(m, 60s);
    disconnectByPage(m);
}

// Another location while connected, and the user's Disconnect while the old tunnel is still being
// taken down: the disconnect stands, no connection follows the teardown.
void disconnectDuringTheReconnectsTeardown(e2e::BlockMonitor& m, const Row&) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    killSwitchOn(m);
    connectByPage(m);
    waitConnected(m);
    apptest::daemon().fault({{"method", "Execute"},
                             {"command", "/uninstalltunnelservice"},
                             {"action", "delay"},
                             {"delay_ms", 3000},
                             {"times", 1}});
    const int uninstalls = commandsWith("/uninstalltunnelservice");
    chooseAnotherLocation(m);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return commandsWith("/uninstalltunnelservice") > uninstalls; }, 20s))
        << "the old tunnel is not being taken down\n"
        << m.timeline();
    disconnectByPage(m);
    const int tunnels = tunnelRequests();
    // Once the held teardown has ended and its consequences are done, no connection followed it.
    ASSERT_TRUE(e2e::waitForConnectionSettled(20s)) << m.timeline();
    EXPECT_EQ(tunnelRequests(), tunnels) << "a tunnel made after the user's disconnect\n" << m.timeline();
    EXPECT_EQ(e2e::connectionCaption(), "Not connected") << m.timeline();
}

// The daemon stops and starts again while an attempt waits for its tunnel under the block: it comes
// back without its firewall program, and the block is asked for again at once.
void daemonRestartedDuringAnAttempt(e2e::BlockMonitor& m, const Row&) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    setTunnelStart(kSlowMs * 4);
    killSwitchOn(m);
    connectByPage(m);
    ASSERT_TRUE(m.waitForVerdicts(bothBlocked, 20s)) << m.timeline();
    m.mark(Mark::Lost, "the daemon stops, and starts again");
    m.aroundDaemonRestart([] {
        apptest::daemon().stop();
        apptest::daemon().start(e2e::daemonArguments());
        setTunnelStart(kSlowMs * 4);
    });
    EXPECT_TRUE(tkxtest::spinUntil([&] { return requestsOf("EnableKillswitch") > 0; }, 20s))
        << "the block it lost is not asked for again\n"
        << m.timeline();
    EXPECT_TRUE(m.waitForVerdicts(bothBlocked, 20s)) << m.timeline();
    setTunnelStart(kQuickMs);
    waitConnected(m, 60s);
    disconnectByPage(m);
}

// The program's wait for a request whose call failed (VPN control's stray wait): the daemon may
// still carry such a request out until then, and the program confirms what it counts on after it.
constexpr auto kStrayWait = 5s;

bool v4ReleasedV6Blocked(bool v4Blocked, bool v6Blocked) { return !v4Blocked && v6Blocked; }

// The daemon has answered every call but one of `method`: the links drop under that one alone.
bool onlyOnItsWay(const std::string& method) {
    int open = 0;
    for (const auto& c : apptest::daemon().calls())
        if (!c.answeredMs && !c.endedMs) open += c.method == method ? 1 : 100;
    return open == 1;
}

// A call whose link drops while the daemon is slow over it fails to the program, and the daemon may
// still carry it out, however late. The user's steps, with the kill switch on: the call made slow,
// the daemon's links dropped while it is on its way, then the next Connect.
// - The release (DisableKillswitch): Disconnect during an attempt whose tunnel is still being made.
//   It lands during the next attempt and takes its block down: the program heard it fail, so it has
//   the block confirmed again once its stray wait has passed, before that attempt's tunnel. A
//   program that took another sending's answer for the release's own leaves the browser out until
//   the tunnel is up.
// - DNS-leak protection's release (DisableDnsLeakProtection): Disconnect while connected. It lands
//   once the next connection is up with its protection: the program puts the protection up again
//   under "Connected".
// - The engage (EnableKillswitch): Connect, the attempt's engage cut off; the program has the block
//   confirmed before the tunnel, Disconnect, and the next Connect while the engage may still land.
void callCutOffThenConnect(e2e::BlockMonitor& m, const Row& row) {
    const std::string call = row.slowCall;
    const bool leak = call == "DisableDnsLeakProtection";
    ASSERT_TRUE(e2e::ensureSignedIn());
    ASSERT_TRUE(e2e::chooseProtocol(VPN_PROTOCOL_VEXLINK));
    killSwitchOn(m);
    // The attempts' tunnels stay on their way (but the DNS-leak row's, which connects).
    std::optional<e2e::AttemptHold> hold;
    if (!leak) hold.emplace();
    const auto slow = [&] {
        apptest::daemon().fault({{"method", call}, {"action", "slow"}, {"delay_ms", row.slowMs}, {"times", 1}});
    };
    if (call == "EnableKillswitch") slow();
    int tunnels = tunnelRequests();
    const int sent = requestsOf(call);
    connectByPage(m);
    if (call == "EnableKillswitch") {
        ASSERT_TRUE(tkxtest::spinUntil([&] { return requestsOf(call) > sent && onlyOnItsWay(call); }, 20s))
            << m.timeline();
        m.dropLinks();
    }
    if (leak) {
        waitConnected(m);
        ASSERT_TRUE(m.waitForVerdicts(v4ReleasedV6Blocked, 15s)) << "DNS-leak protection up\n" << m.timeline();
    } else {
        ASSERT_TRUE(tkxtest::spinUntil([&] { return tunnelRequests() > tunnels; }, 30s)) << m.timeline();
    }
    const int releases = requestsOf(call);
    if (call != "EnableKillswitch") slow();
    m.mark(Mark::Release, "the user turns the connect switch off");
    ASSERT_TRUE(e2e::clickConnectSwitch());
    // The teardown over, the release alone on its way.
    if (call != "EnableKillswitch") {
        ASSERT_TRUE(tkxtest::spinUntil([&] { return requestsOf(call) > releases && onlyOnItsWay(call); }, 20s))
            << m.timeline();
        m.dropLinks();
    }
    ASSERT_TRUE(e2e::waitForCaption("Not connected", 30s)) << m.timeline();
    m.settled("the page shows Not connected");
    // What the stop left to do after the failure it heard is done.
    ASSERT_TRUE(e2e::waitForConnectionSettled(30s)) << m.timeline();
    tunnels = tunnelRequests();
    connectByPage(m);
    // The call cut off has been carried out by now: the daemon worked on it for its time from its
    // arrival (what it changed shows only where it found something to change).
    const std::int64_t arrived =
        apptest::daemon().calls(call).at(static_cast<std::size_t>(call == "EnableKillswitch" ? sent : releases)).atMs;
    ASSERT_TRUE(tkxtest::spinUntil([&] { return e2e::BlockMonitor::nowMs() > arrived + row.slowMs + 300; },
                                   std::chrono::milliseconds(row.slowMs) + 30s));
    m.mark(Mark::Note, "the call cut off has been carried out");
    if (call == "EnableKillswitch") {
        EXPECT_TRUE(m.waitForVerdicts(bothBlocked, 5s)) << "the next attempt's block\n" << m.timeline();
    }
    if (leak) {
        EXPECT_TRUE(m.waitForVerdicts(v4ReleasedV6Blocked, kStrayWait + 5s))
            << "DNS-leak protection not up again under Connected after the release that landed late\n"
            << m.timeline();
        EXPECT_EQ(e2e::connectionCaption(), "Connected") << m.timeline();
    } else if (call == "DisableKillswitch") {
        EXPECT_TRUE(m.waitForVerdicts(bothBlocked, kStrayWait + 5s))
            << "the block the release took down is not up again\n"
            << m.timeline();
    }
    if (hold) hold->release();
    waitConnected(m, 60s);
    disconnectByPage(m);
}

const Row kRows[] = {
    {"tray Connect at the first moment it is offered", trayConnectFirstOffered},
    {"connect with VexLink", connectWithProtocol, VPN_PROTOCOL_VEXLINK},
    {"connect with VexLink Random", connectWithProtocol, VPN_PROTOCOL_VEXLINK_RANDOM},
    {"connect with VexLink TLS Plus", connectWithProtocol, VPN_PROTOCOL_VEXLINK_TLS_PLUS},
    {"location change while connected", changeLocationWhileConnected},
    {"VexLink tunnel lost, then made again", tunnelLostThenMadeAgain, VPN_PROTOCOL_VEXLINK},
    {"VexLink TLS Plus tunnel lost, then connected again", tunnelLostThenMadeAgain, VPN_PROTOCOL_VEXLINK_TLS_PLUS},
    {"refused engage, then accepted (fast handshake)", refusedEngageThenAccepted, VPN_PROTOCOL_VEXLINK, kQuickMs},
    {"refused engage, then accepted (slow handshake)", refusedEngageThenAccepted, VPN_PROTOCOL_VEXLINK, kSlowMs},
    {"sign-out during a pending engage of an attempt", signOutDuringPendingEngage, VPN_PROTOCOL_VEXLINK},
    {"sign-out during a pending engage after a lost connection", signOutDuringPendingEngage,
     VPN_PROTOCOL_VEXLINK_TLS_PLUS},
    {"sign-out, then sign-in with the kill switch on", signOutThenSignIn},
    {"daemon stopped, then started again on a new port", daemonRestarted},
    {"kill switch off, then on, during an attempt", killSwitchOffThenOnDuringAnAttempt},
    {"disconnect while a reconnect takes the old tunnel down", disconnectDuringTheReconnectsTeardown},
    {"daemon restarted during an attempt under the block", daemonRestartedDuringAnAttempt},
    {"a release cut off by a dropped link, then the next connect", callCutOffThenConnect, VPN_PROTOCOL_VEXLINK,
     kQuickMs, "DisableKillswitch", 3000},
    {"an engage cut off by a dropped link, then the next connect", callCutOffThenConnect, VPN_PROTOCOL_VEXLINK,
     kQuickMs, "EnableKillswitch", 3000},
    // Carried out once the next connection is up with its protection, later than the owner's stray
    // wait: the owner raises the protection again each time that wait passes.
    {"a DNS-leak release cut off by a dropped link, then the next connect", callCutOffThenConnect, VPN_PROTOCOL_VEXLINK,
     kQuickMs, "DisableDnsLeakProtection", 6000},
};

// Not connected, as a user would start.
void disconnectIfConnected() {
    if (e2e::window().currentPageName() != "HomeForm" || e2e::connectionCaption() == "Not connected") return;
    e2e::clickConnectSwitch();
    e2e::waitForCaption("Not connected", 30s);
}

class KillSwitchInEveryState : public ::testing::TestWithParam<Row> {
 protected:
    // Each row starts where a user would: signed in (but the first, which signs in itself), not
    // connected, nothing blocked, no fault.
    void SetUp() override {
        apptest::daemon().clearFaults();
        setTunnelStart(kQuickMs);
        if (GetParam().drive != trayConnectFirstOffered) {
            ASSERT_TRUE(e2e::ensureSignedIn());
        }
        disconnectIfConnected();
    }
    void TearDown() override {
        apptest::daemon().clearFaults();
        setTunnelStart(kQuickMs);
        disconnectIfConnected();
        e2e::setKillSwitch(false);
        // A block a failed row left (one the program never lifted) is not the next row's: the
        // daemon starts afresh.
        if (!e2e::waitForVerdicts([](const e2e::Verdicts& v) { return !v.web4Blocked && !v.web6Blocked; }, 5s))
            apptest::daemon().post("/reset", nlohmann::json::object());
    }
};

TEST_P(KillSwitchInEveryState, HoldsItsPromise) {
    const Row& row = GetParam();
    auto monitor = e2e::watchBlocks(row.name);
    row.drive(*monitor, row);
    finish(*monitor);
    EXPECT_TRUE(monitor->check());
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return e2e::rowTestName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Rows, KillSwitchInEveryState, ::testing::ValuesIn(kRows), rowName);

}  // namespace
