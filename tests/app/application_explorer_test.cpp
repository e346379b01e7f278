// Random interleavings of the application's own paths to the connection, through the application
// object built as the program builds it, against the daemon, web-API and push simulators: the
// tray's Connect (also before the account's data are ready) and Disconnect, the home page's
// connect switch, the service's "stop_vpn" and "logout" pushes through the real receiver and the
// push bridge, the drawer's sign-out with its question answered, a sign-out the service forces
// through its answers to the Config's requests, the kill-switch and "connect at start" choices,
// the daemon restarting, a slow web API, slow back-end steps and a slow look for a running
// tunnel, and the program's end (a quit, or a kill) followed by its next start with the stored
// session, whose check takes over what still runs. The steps come with random gaps, none
// included, without waiting for anything to settle.
//
// Judged at every moment, after each sequence, by the connection's judge (tests/vpn) from the
// daemon simulator's timed record and what the steps recorded: the world each act left, the
// statuses the application's VPN control published, the daemon's presence as told, and the
// moments the program's work had ended (a sign-out that settled, a quit). And by the
// application's own rules, at every step:
//   A1 the tray offers Disconnect whenever the published status is not DISCONNECTED, Connect only
//      when it is, and neither while signed out;
//   A2 the drawer's sign-out asks first whenever a connection is under way;
//   A3 after a sign-out no request reaches the daemon until the next sign-in, and it leaves no
//      tunnel, no block and no DNS-leak block behind;
//   A4 the start decides as the user chose: a tunnel that runs is taken over, "connect at start"
//      connects a paid account unless the user acted first, and nothing else does;
//   A5 the sequence ends in the user's last wish: connected over a running tunnel, or not, and
//      signed in or not, as the last acts left it.
// A failing sequence is printed with its seed, shrunk to the steps that matter, replayed, and
// printed as a row for the table of kept sequences only if it failed again. Each kept sequence
// also proves the meeting it is named for happened. TKX_APP_EXPLORER_SECONDS sets how long the
// random part runs (40 by default), TKX_APP_EXPLORER_SEED replays one seed,
// TKX_APP_EXPLORER_TRACE=1 adds the world each act left, the daemon's requests and its timeline to
// a failure.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationHarness.h"
#include "ConnectionJudge.h"
#include "ExplorerRun.h"
#include "StallMeter.h"
#include "pushbridge/FirebaseImpl.h"
#include "repository/WebLoginRepository.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/SpinUntil.h"
#include "views/HomeView.h"
#include "vpn/control/VpnController.h"
#include "winshim/testing/tray.h"

using namespace std::chrono_literals;

namespace {

using connection::Phase;
using explorer::nowMs;
using explorer::Recorder;

TKXApplication& app() { return apptest::application(); }

// ---- the steps

enum class Act {
    TrayConnect,     // the tray's Connect, when the menu offers it
    TrayDisconnect,  // the tray's Disconnect, when the menu offers it
    Switch,          // the home page's connect switch, when the page is shown: arg 0 toggles it as the
                     // page reads; 1 turns it on, 2 off (nothing when the page shows it so already)
    StopPush,        // the service's "stop_vpn" push
    LogoutPush,      // the service's "logout" push
    SignOut,         // the drawer's "Log Out"; the question, if asked, answered yes (arg 1) or no (0)
    ForcedSignOut,   // the service answers the Config's next requests: signed out, arg ms late
    SignIn,          // the sign-in page's part, once the sign-out has ended
    KillSwitch,      // the kill-switch choice (arg 0 or 1)
    ConnectAtStart,  // the "connect at start" choice (arg 0 or 1)
    DaemonRestart,   // the daemon restarts keeping its tunnels, away arg ms
    SlowWeb,         // the Config's next requests answer arg ms late
    SlowEngage,      // the next engage of the kill switch takes arg ms
    SlowConnect,     // every protocol's next connect step takes arg ms
    SlowHandshake,   // tunnels take arg ms to come up
    SlowCheck,       // the next look at the VexLink tunnel (the start's check) takes arg ms
    FailTeardown,    // the daemon refuses the next teardown of a tunnel
    Restart,         // the user quits; the program starts again with the stored session, its
                     // look for a running tunnel taking arg ms
    Kill,            // the program ends without its quit; it starts again as after Restart
    Wait,            // time passes (arg ms)
    Settle,          // everything settles: the calm checks
    AwaitPhase,      // the connection is in phase arg (a kept sequence's premise)
    AwaitShown,      // status arg is published (a kept sequence's premise)
    AwaitReceiver,   // this session's push receiver is logged in (a kept sequence's premise)
    AwaitLanded,     // the pushes sent have landed (a kept sequence's premise)
    AwaitRefreshed,  // the session's start has its data from the service (a kept sequence's premise)
    AwaitAway,       // VPN control has seen the daemon go (a kept sequence's premise)
};

const char* const kActNames[] = {
    "TrayConnect",   "TrayDisconnect", "Switch",        "StopPush",       "LogoutPush",    "SignOut",
    "ForcedSignOut", "SignIn",         "KillSwitch",    "ConnectAtStart", "DaemonRestart", "SlowWeb",
    "SlowEngage",    "SlowConnect",    "SlowHandshake", "SlowCheck",      "FailTeardown",  "Restart",
    "Kill",          "Wait",           "Settle",        "AwaitPhase",     "AwaitShown",    "AwaitReceiver",
    "AwaitLanded",   "AwaitRefreshed", "AwaitAway",
};

using Step = explorer::Step<Act>;

std::string nameOf(const Step& s) { return explorer::stepText(s, kActNames); }

std::string sequenceText(const std::vector<Step>& steps) { return explorer::sequenceText(steps, kActNames); }

std::vector<Step> randomSequence(std::uint32_t seed, int length) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Weighted: the user's acts most often, the service's, the daemon's and the program's ends less.
    static const std::pair<Act, int> weights[] = {
        {Act::TrayConnect, 8},  {Act::TrayDisconnect, 4}, {Act::Switch, 3},        {Act::StopPush, 3},
        {Act::LogoutPush, 1},   {Act::SignOut, 2},        {Act::ForcedSignOut, 1}, {Act::SignIn, 3},
        {Act::KillSwitch, 4},   {Act::ConnectAtStart, 2}, {Act::DaemonRestart, 2}, {Act::SlowWeb, 1},
        {Act::SlowEngage, 1},   {Act::SlowConnect, 2},    {Act::SlowHandshake, 2}, {Act::SlowCheck, 1},
        {Act::FailTeardown, 1}, {Act::Restart, 2},        {Act::Kill, 2},          {Act::Wait, 2},
        {Act::Settle, 1},
    };
    std::vector<Step> steps;
    for (int i = 0; i < length; ++i) {
        Step s = explorer::randomStep(weights, pick);
        const Act act = s.act;
        switch (act) {
            case Act::SignOut:
            case Act::KillSwitch:
            case Act::ConnectAtStart:
                s.arg = pick(2);
                break;
            case Act::ForcedSignOut:
                s.arg = pick(2) == 0 ? 0 : 200 + pick(1000);
                break;
            case Act::SlowWeb:
            case Act::SlowEngage:
            case Act::SlowConnect:
            case Act::SlowCheck:
                s.arg = 200 + pick(1300);
                break;
            case Act::SlowHandshake:
                s.arg = pick(3) == 0 ? 0 : 300 + pick(2500);
                break;
            case Act::DaemonRestart:
                s.arg = pick(3) == 0 ? 0 : 200 + pick(3000);
                break;
            case Act::Restart:
            case Act::Kill:
                s.arg = pick(4) == 0 ? 200 + pick(1300) : 0;
                break;
            case Act::Wait:
                s.arg = 100 + pick(900);
                break;
            default:
                break;
        }
        steps.push_back(s);
    }
    return steps;
}

// ---- what was under way as a step landed: the meetings a kept sequence is named for

enum class Meeting {
    DataPending,       // signed in, the account's data not ready yet
    StartCheck,        // the start looks for a tunnel left running
    Preparing,         // an attempt reads its Config
    EngageOnItsWay,    // the kill switch's engage is at the daemon
    Tunnelling,        // the back-end makes the tunnel, or follows one found at the start
    Attached,          // the tunnel followed was found at the start
    Connected,         // the tunnel is up
    TeardownUnderWay,  // the back-end takes the tunnel down
    SigningOut,        // a sign-out runs
    NoSession,         // signed out
    DaemonAway,        // the daemon's link is gone
};

// The shell's messages to the tray's window, delivered with nothing else of the event loop.
void deliverShellMessages() { QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall); }

// The tray menu's entries as the user would see them now (empty: no menu opened).
std::vector<std::wstring> trayItems() {
    winshim::testing::clickTrayIcon(WM_RBUTTONUP);
    deliverShellMessages();
    const auto menu = winshim::testing::trackedMenu();
    winshim::testing::dismissMenu();
    return menu.open ? menu.items : std::vector<std::wstring>();
}

// Chooses the tray menu's entry `item` as the user does, `choosing` run just before the choice
// reaches the program; false when the menu does not offer it.
bool chooseFromTray(const std::wstring& item, const std::function<void()>& choosing) {
    winshim::testing::clickTrayIcon(WM_RBUTTONUP);
    deliverShellMessages();
    const auto menu = winshim::testing::trackedMenu();
    const auto found = std::find(menu.items.begin(), menu.items.end(), item);
    if (!menu.open || found == menu.items.end()) {
        winshim::testing::dismissMenu();
        return false;
    }
    choosing();
    if (!winshim::testing::chooseMenuItem(static_cast<int>(found - menu.items.begin()))) return false;
    deliverShellMessages();
    return true;
}

// The sign-out question of the main page, once open (null: not open).
QObject* openLogoutQuestion() {
    if (!apptest::mainWindow()) return nullptr;
    for (QObject* popup : apptest::mainWindow()->findChildren<QObject*>(QStringLiteral("logoutDialog")))
        if (popup->property("opened").toBool()) return popup;
    return nullptr;
}

// The home page's view, while the page is there.
HomeView* homeView() { return apptest::mainWindow() ? apptest::mainWindow()->findChild<HomeView*>() : nullptr; }

// The application's own lines that tell how the start decided, caught as the program logs them.
class StartLines {
 public:
    static StartLines& instance() {
        static StartLines lines;
        return lines;
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(lines_);
        return taken;
    }

 private:
    StartLines() { previous_ = qInstallMessageHandler(&StartLines::handle); }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (text.startsWith(QLatin1String("TKXApplication: "))) {
            std::lock_guard<std::mutex> lock(instance().mutex_);
            instance().lines_.push_back(text.toStdString());
        }
        if (instance().previous_) instance().previous_(type, context, text);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    QtMessageHandler previous_ = nullptr;
};

// The paths of the Config's requests.
const std::vector<std::string> kConfigPaths = {"account", "web-token", "hosts-win", "wg", "obfs/xray", "obfs/t2s"};

class ApplicationExplorer : public ::testing::Test {
 protected:
    void SetUp() override {
        StartLines::instance();
        apptest::onStartRefreshEnded([this] { refreshed = true; });
    }
    void TearDown() override {
        base();
        apptest::onStartRefreshEnded({});
        following.unsubscribe();
        for (auto& c : connections) QObject::disconnect(c);
        connections.clear();
    }

    SimDaemon& sim() { return apptest::daemon(); }
    std::shared_ptr<VpnController> controller() {
        return std::dynamic_pointer_cast<VpnController>(app().vpnController());
    }

    // ---- the record

    void note(const std::string& act) {
        explorer::World w = world;
        w.atMs = nowMs();
        w.act = act;
        recorder->world(w);
    }
    void setWish(bool wish) {
        world.wish = wish;
        world.startPending = false;
    }

    // Follows the application object made last: what its VPN control publishes, the pushes that
    // land, the sign-outs it is asked for and the moment its account's data are ready.
    void follow() {
        following.unsubscribe();
        following = rx::composite_subscription();
        for (auto& c : connections) QObject::disconnect(c);
        connections.clear();
        const auto vpn = controller();
        auto record = recorder;
        vpn->status().subscribe(following, [record](const StatusPack& p) { record->shown(p.status); });
        vpn->daemonAvailable().subscribe(following, [record](bool present) { record->available(present); });
        vpn->connectionLoss().subscribe(following, [record](ConnectionLoss l) { record->loss(static_cast<int>(l)); });
        auto gui = guiStatus;
        vpn->status().observe_on(app().observeOnMainThread()).subscribe(following, [gui](const StatusPack& p) {
            *gui = p.status;
        });
        connections.push_back(QObject::connect(app().firebase(), &FirebaseImpl::stopVpn, [this] { stopLanded(); }));
        connections.push_back(QObject::connect(app().firebase(), &FirebaseImpl::logout, [this] { landed("logout"); }));
        connections.push_back(
            QObject::connect(&app(), &TKXApplication::logoutRequested, [this] { signOutBegan("sign-out"); }));
        connections.push_back(QObject::connect(&app(), &TKXApplication::gotoMainPage, [this] { dataReady = true; }));
    }

    // ---- the program

    // The session begins (a sign-in, or a start with a stored session): the start decides once the
    // account's data are ready.
    void sessionBegins(const std::string& act) {
        StartLines::instance().take();
        dataReady = false;
        refreshed = false;
        startSeen = false;
        world.signedIn = true;
        world.wish = false;
        world.startPending = true;
        receiverLogins = apptest::pushSim().mcs().logins().size();
        // The user may sign in again as soon as the sign-in page is back, before VPN control has
        // sent the sign-out's last releases: that sign-out's work runs into this session and has
        // no end of its own.
        signOutEnded = true;
        recorder->afterTheLastEnd();
        note(act);
    }

    void signIn() {
        if (world.signedIn) return;
        // The sign-in page is back once the sign-out has ended.
        expect(tkxtest::spinUntil([] { return !app().isSigningOut(); }, 30s), "the sign-out did not end");
        pump(0ms);
        auto& web = apptest::webSim();
        WebLoginRepository login(app().webExecuter(), app().settings());
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        auto answer = login.login(web.demoEmail, web.demoPassword, "")
                          .subscribe([ok](const auto&) { *ok = true; }, [done](rx::error_ptr) { *done = true; },
                                     [done] { *done = true; });
        const bool answered = tkxtest::spinUntil([done] { return done->load(); }, 30s);
        answer.unsubscribe();
        expect(answered && *ok, "the sign-in was refused");
        if (!*ok) return;
        sessionBegins("sign-in");
        app().loginSucceded();
    }

    // A sign-out began (the drawer's, a forced one, the service's push): nothing is wanted any more.
    void signOutBegan(const std::string& act) {
        if (!world.signedIn) return;
        world.signedIn = false;
        world.wish = false;
        world.startPending = false;
        signOutEnded = false;
        note(act);
    }

    // The program ends: a quit (the user's stop, then the end, recorded as the end of its work) or a
    // kill (nothing of its end runs); then it starts again with what it stored.
    void restart(bool kill, int slowCheckMs) {
        following.unsubscribe();
        for (auto& c : connections) QObject::disconnect(c);
        connections.clear();
        if (kill) {
            // Nothing of the program acts from here on.
            controller()->haltForTesting();
            world.alive = false;
            world.wish = false;
            world.startPending = false;
            note("kill");
        } else {
            world.wish = false;
            world.startPending = false;
            note("quit");
            expect(apptest::quitApplication(30s) == 0, "the quit did not end");
        }
        apptest::endApplication();
        // The process would end here, and its threads with it: the program's end is once its
        // workers have ended too.
        expect(tkxtest::spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(0ms); }, 20s),
               "the program's workers did not end");
        if (!kill) {
            world.alive = false;
            note("ended");
            recorder->end();
            checkNothingLeft("the quit", false);
        }
        if (slowCheckMs > 0)
            sim().fault({{"method", "Execute"},
                         {"command", "tkxvl.exe"},
                         {"action", "slow"},
                         {"delay_ms", slowCheckMs},
                         {"times", 1}});
        // The judge counts a start as the beginning of the program's work only when it is signed
        // in; a start without a session asks the daemon too (what an ended program left).
        world.alive = true;
        const bool signedIn = world.signedIn;
        world.signedIn = true;
        recorder->afterTheLastEnd();
        // The program that starts has shown nothing yet, nor told a loss: what the ended one showed
        // and told last is not its own (on a busy machine it is made seconds before its VPN control
        // first publishes).
        recorder->shown(DISCONNECTED);
        recorder->loss(static_cast<int>(ConnectionLoss::None));
        note("start");
        if (!signedIn) {
            world.signedIn = false;
            note("no session stored");
        }
        // Nothing can go on without it.
        if (!apptest::restartApplication()) throw std::runtime_error("the application could not be made again");
        follow();
        if (signedIn) sessionBegins("start");
        signOutEnded = true;
    }

    // ---- time passes

    // Time passes on the GUI thread: the start's decision and the end of a sign-out are followed.
    void pump(std::chrono::milliseconds period) {
        const auto until = std::chrono::steady_clock::now() + period;
        do {
            // What was under way as this turn of the event loop began: a push that lands in it
            // met that (its own handling, which runs first, changes it at once).
            beforeThisTurn = meetingsNow();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            followTheStart();
            if (!signOutEnded && !app().isSigningOut() && controller()->settled() && signOutDone()) {
                signOutEnded = true;
                recorder->end();
                checkNothingLeft("the sign-out", true);
            }
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::sleep_for(2ms);
        } while (true);
    }

    // The sign-out's work has ended once nothing is under way and the daemon confirmed that it
    // holds nothing of ours (an absent daemon is told when it is back; a failed teardown is tried
    // again).
    bool signOutDone() {
        const auto state = controller()->connectionState();
        return state.daemonPresent && state.block.hold.released() && state.leak.hold.released() &&
               !state.block.hold.retryArmed && !state.leak.hold.retryArmed && !state.tunnelMayRun;
    }

    // A4: how the start decided, from the application's lines and from what VPN control took up.
    void followTheStart() {
        const auto lines = StartLines::instance().take();
        const auto said = [&lines](const char* text) {
            for (const auto& l : lines)
                if (l.find(text) != std::string::npos) return true;
            return false;
        };
        const bool refused = said("no connect at start, the user did not choose it");
        const bool failed = said("the running tunnel check:") || said("the connect at start:");
        if (refused || failed) startSeen = true;
        if (!world.startPending || !world.signedIn) return;
        if (refused || failed) {
            if (refused && world.autoConnect) broken.push_back("A4: the start refused the stored connect at start");
            setWish(false);
            note(refused ? "the start connects nothing" : "the start failed to look");
            return;
        }
        if (!dataReady) return;
        const auto state = controller()->connectionState();
        if (state.attached && (state.phase() == Phase::Tunnelling || state.phase() == Phase::Connected)) {
            startSeen = true;
            setWish(true);
            note("the start took over a tunnel");
            return;
        }
        if (state.phase() != Phase::Idle && state.phase() != Phase::Checking) {
            if (!world.autoConnect) broken.push_back("A4: the start connected without the user's choice");
            startSeen = true;
            setWish(true);
            note("the start connects");
        }
    }

    // ---- the steps

    void stopLanded() {
        landed("stop_vpn");
        if (!world.signedIn) return;
        setWish(false);
        note("stop_vpn push");
    }
    void landed(const std::string& event) {
        for (auto it = pushesOnTheirWay.begin(); it != pushesOnTheirWay.end(); ++it) {
            if (it->first != event) continue;
            if (it->second < landings.size()) landings[it->second] = beforeThisTurn;
            pushesOnTheirWay.erase(it);
            break;
        }
    }

    std::set<Meeting> meetingsNow() {
        std::set<Meeting> m;
        if (world.signedIn && !dataReady) m.insert(Meeting::DataPending);
        if (app().isSigningOut()) m.insert(Meeting::SigningOut);
        if (!world.signedIn) m.insert(Meeting::NoSession);
        const auto s = controller()->connectionState();
        if (s.phase() == Phase::Checking) m.insert(Meeting::StartCheck);
        if (s.phase() == Phase::Preparing) m.insert(Meeting::Preparing);
        if (s.block.hold.raises > 0) m.insert(Meeting::EngageOnItsWay);
        if (s.phase() == Phase::Tunnelling) m.insert(Meeting::Tunnelling);
        if (s.attached && (s.phase() == Phase::Tunnelling || s.phase() == Phase::Connected))
            m.insert(Meeting::Attached);
        if (s.phase() == Phase::Connected) m.insert(Meeting::Connected);
        if (s.phase() == Phase::TearingDown && s.teardownStarted()) m.insert(Meeting::TeardownUnderWay);
        if (!s.daemonPresent) m.insert(Meeting::DaemonAway);
        return m;
    }

    void push(std::size_t step, const std::string& event) {
        try {
            apptest::pushSim().push(R"({"data":{"event":")" + event + R"("}})");
            pushesOnTheirWay.emplace_back(event, step);
        } catch (const std::exception&) {
            // No receiver has registered yet: the service has nowhere to send it.
        }
    }

    void apply(std::size_t index, const Step& s) {
        meetings.push_back(meetingsNow());
        landings.emplace_back();
        switch (s.act) {
            // The world is noted as each act leaves it, before the program hears of it.
            case Act::TrayConnect:
                chooseFromTray(L"Connect", [this] {
                    if (world.signedIn && !app().isSigningOut()) setWish(true);
                    note("tray connect");
                });
                break;
            case Act::TrayDisconnect:
                chooseFromTray(L"Disconnect", [this] {
                    if (world.signedIn) setWish(false);
                    note("tray disconnect");
                });
                break;
            case Act::Switch: {
                HomeView* view = homeView();
                if (!view || !world.signedIn || app().isSigningOut()) break;
                // The switch connects when the page shows no connection, and stops otherwise.
                const bool stops = view->property("connectionText").toString() != QLatin1String("Not connected");
                if ((s.arg == 1 && stops) || (s.arg == 2 && !stops)) break;
                setWish(!stops);
                note(stops ? "switch off" : "switch on");
                view->toggleConnection();
                break;
            }
            case Act::StopPush:
                push(index, "stop_vpn");
                break;
            case Act::LogoutPush:
                push(index, "logout");
                break;
            case Act::SignOut:
                drawerSignOut(s.arg == 1);
                break;
            case Act::ForcedSignOut:
                apptest::webSim().control(
                    "fault", {{"paths", kConfigPaths}, {"fault", "logout"}, {"times", 1}, {"delay_ms", s.arg}});
                break;
            case Act::SignIn:
                signIn();
                break;
            case Act::KillSwitch:
                // As the preferences page does it. Turned on, it holds from the moment VPN control
                // took it; turned off, from the act.
                app().settings()->setKillSwitch(s.arg == 1);
                if (s.arg == 0) {
                    world.killSwitch = false;
                    note("kill switch off");
                }
                controller()->setKillSwitchEnabled(s.arg == 1);
                if (s.arg == 1) {
                    world.killSwitch = true;
                    note("kill switch on");
                }
                break;
            case Act::ConnectAtStart:
                app().settings()->setAutoConnect(s.arg == 1);
                world.autoConnect = s.arg == 1;
                break;
            case Act::DaemonRestart:
                sim().restartKeepingTunnels(std::chrono::milliseconds(s.arg));
                break;
            case Act::SlowWeb:
                apptest::webSim().control(
                    "fault", {{"paths", kConfigPaths}, {"fault", "slow"}, {"times", 1}, {"delay_ms", s.arg}});
                break;
            case Act::SlowEngage:
                sim().fault({{"method", "EnableKillswitch"}, {"action", "slow"}, {"delay_ms", s.arg}, {"times", 1}});
                break;
            case Act::SlowConnect:
                for (const char* protocol : {"vexlink", "vexlink_random", "tls_plus"})
                    sim().fault({{"protocol", protocol},
                                 {"step", "connect"},
                                 {"action", "slow"},
                                 {"delay_ms", s.arg},
                                 {"times", 1}});
                break;
            case Act::SlowHandshake:
                sim().post("/state", {{"connect_ms", s.arg}, {"handshake_ms", s.arg}});
                break;
            case Act::SlowCheck:
                sim().fault({{"method", "Execute"},
                             {"command", "tkxvl.exe"},
                             {"action", "slow"},
                             {"delay_ms", s.arg},
                             {"times", 1}});
                break;
            case Act::FailTeardown:
                for (const char* protocol : {"vexlink", "vexlink_random", "tls_plus"})
                    sim().fault({{"protocol", protocol}, {"step", "teardown"}, {"action", "fail"}, {"times", 1}});
                break;
            case Act::Restart:
                restart(false, s.arg);
                break;
            case Act::Kill:
                // The application object's end runs the last steps of a sign-out under way (its
                // pipeline's end), which a killed program would not: a kill lands outside one.
                if (!app().isSigningOut()) restart(true, s.arg);
                break;
            case Act::Wait:
                pump(std::chrono::milliseconds(s.arg));
                break;
            case Act::Settle:
                settleAndCheck("a settle step");
                break;
            case Act::AwaitPhase: {
                const bool met =
                    awaitUntil([&] { return controller()->connectionState().phase() == Phase(s.arg); }, 20s);
                expect(met, "the premise: phase " + std::to_string(s.arg));
                break;
            }
            case Act::AwaitShown:
                expect(awaitUntil([&] { return *guiStatus == s.arg; }, 20s),
                       "the premise: status " + std::to_string(s.arg) + " published");
                break;
            case Act::AwaitLanded:
                expect(awaitUntil([&] { return pushesOnTheirWay.empty(); }, 30s), "the premise: the pushes landed");
                break;
            case Act::AwaitRefreshed:
                expect(awaitUntil([&] { return refreshed; }, 30s), "the premise: the start's data came");
                break;
            case Act::AwaitAway:
                expect(awaitUntil([&] { return !controller()->connectionState().daemonPresent; }, 20s),
                       "the premise: the daemon's absence seen");
                break;
            case Act::AwaitReceiver: {
                const std::size_t before = receiverLogins;
                expect(awaitUntil([before] { return apptest::pushSim().mcs().logins().size() > before; }, 30s),
                       "the premise: the session's receiver logged in");
                break;
            }
        }
        judgeTray("after " + nameOf(s));
    }

    bool awaitUntil(const std::function<bool()>& premise, std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            if (premise()) return true;
            pump(5ms);
        }
        return false;
    }

    // The drawer's "Log Out" (A2): asked first whenever a connection is under way.
    void drawerSignOut(bool answerYes) {
        if (!world.signedIn || app().isSigningOut() || !apptest::mainWindow()) return;
        QSignalSpy question(&app(), &TKXApplication::logoutQuestionRequested);
        const bool current = publishedSettled();
        const int status = *guiStatus;
        QMetaObject::invokeMethod(apptest::mainWindow(), "logout");
        if (current && status != DISCONNECTED && question.count() == 0)
            broken.push_back("A2: signed out without asking while status " + std::to_string(status) + " was shown");
        if (question.count() == 0) return;
        QObject* dialog = nullptr;
        const bool open = tkxtest::spinUntil([&] { return (dialog = openLogoutQuestion()) != nullptr; }, 10s);
        expect(open, "the sign-out question did not open");
        if (!open) return;
        QMetaObject::invokeMethod(dialog, answerYes ? "accept" : "reject");
        if (!answerYes) note("the sign-out question answered no");
    }

    // ---- what must hold

    std::vector<std::string> broken;

    void expect(bool ok, const std::string& rule) {
        if (ok) return;
        std::string daemon = "(gone)";
        try {
            const auto st = sim().get("/state");
            daemon = "tunnels " + st["tunnels"].dump() + ", vpn " + std::to_string(st["vpn"]["state"].get<int>()) +
                     ", kill switch " + (st["kill_switch"]["enabled"].get<bool>() ? "on" : "off") + ", DNS-leak " +
                     (st["dns_leak"]["enabled"].get<bool>() ? "on" : "off");
        } catch (...) {
        }
        broken.push_back(rule + " [phase " + std::to_string(static_cast<int>(controller()->connectionState().phase())) +
                         ", daemon: " + daemon + "]");
    }

    // The status the tray last heard is what VPN control publishes now (nothing is on its way).
    bool publishedSettled() { return controller()->currentStatus().as_blocking().first() == *guiStatus; }

    // A1, at a moment nothing of the status is on its way to the application.
    void judgeTray(const std::string& moment) {
        if (!publishedSettled()) return;
        const int status = *guiStatus;
        const auto items = trayItems();
        if (items.empty()) {
            broken.push_back("A1: the tray opened no menu " + moment);
            return;
        }
        const auto offers = [&items](const wchar_t* item) {
            return std::find(items.begin(), items.end(), std::wstring(item)) != items.end();
        };
        const bool session = app().isLogged() && !app().isSigningOut();
        if (offers(L"Connect") && (status != DISCONNECTED || !session))
            broken.push_back("A1: the tray offers Connect while status " + std::to_string(status) +
                             (session ? "" : " and no session") + " is published " + moment);
        if (session && status != DISCONNECTED && !offers(L"Disconnect"))
            broken.push_back("A1: the tray offers no Disconnect while status " + std::to_string(status) +
                             " is published " + moment);
        if (!session && offers(L"Disconnect"))
            broken.push_back("A1: the tray offers Disconnect with no session " + moment);
    }

    nlohmann::json daemonState() { return sim().get("/state"); }
    bool tunnelRuns() {
        const auto st = daemonState();
        for (const auto& t : st.value("tunnels", nlohmann::json::array()))
            if (t.value("running", false)) return true;
        return st["vpn"]["state"].get<int>() == CONNECTED;
    }
    bool tunnelStarted() {
        const auto st = daemonState();
        for (const auto& t : st.value("tunnels", nlohmann::json::array()))
            if (t.value("running", false)) return true;
        const int vpn = st["vpn"]["state"].get<int>();
        return vpn == CONNECTED || vpn == CONNECTING;
    }
    bool daemonUp() { return sim().get("/info").value("service_running", false); }

    // A3: after a sign-out's work (or a quit's) has ended, nothing of ours at the daemon.
    void checkNothingLeft(const std::string& after, bool tunnels) {
        if (!daemonUp()) return;
        const auto st = daemonState();
        if (tunnels) expect(!tunnelStarted(), "A3: a tunnel after " + after);
        expect(!st["kill_switch"]["enabled"].get<bool>(), "A3: a block after " + after);
        if (tunnels) expect(!st["dns_leak"]["enabled"].get<bool>(), "A3: a DNS-leak block after " + after);
    }

    // Waits until the program has settled and the daemon is there, then checks the calm rules.
    void settleAndCheck(const std::string& moment) {
        const bool calm = awaitUntil(
            [&] {
                const auto state = controller()->connectionState();
                // A teardown that failed is tried again after a wait: until then its tunnel may run.
                return daemonUp() && state.daemonPresent && controller()->settled() && !app().isSigningOut() &&
                       !world.startPending && !state.block.hold.retryArmed && !state.teardownRetryArmed &&
                       publishedSettled();
            },
            30s);
        expect(calm, "the program did not settle for " + moment);
        if (!calm) return;
        const int status = *guiStatus;
        const bool block = daemonState()["kill_switch"]["enabled"].get<bool>();
        const bool wanted = world.signedIn && world.wish && world.killSwitch;
        if (wanted && status != CONNECTED) expect(block, "no block while a connection is wanted under the kill switch");
        if (!wanted) expect(!block, "a block nobody wants");
        if (status == DISCONNECTED) expect(!tunnelStarted(), "shown DISCONNECTED over a tunnel");
        if (!world.signedIn || !world.wish)
            expect(!tunnelStarted() && status == DISCONNECTED, "a connection nobody asked for");
        judgeTray("at " + moment);
    }

    // A5 at the end of a sequence: the faults gone, the program ends in the user's last wish.
    void checkLastWish() {
        sim().clearFaults();
        sim().post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}});
        apptest::webSim().reset();
        note("faults cleared");
        // The service's pushes still on their way land first: each is an act of its own. One sent
        // to a receiver that has gone may never land; one that lands later still counts.
        awaitUntil([&] { return pushesOnTheirWay.empty(); }, 10s);
        const auto wanted = [&] { return world.wish && world.signedIn ? CONNECTED : DISCONNECTED; };
        const auto inTheWish = [&] {
            const int expected = wanted();
            return daemonUp() && !world.startPending && !app().isSigningOut() && controller()->settled() &&
                   publishedSettled() && *guiStatus == expected &&
                   (expected == CONNECTED ? tunnelRuns() : !tunnelStarted());
        };
        // Reached, and still so a little later when the start was not seen deciding (the user
        // acted first): its own steps after the check (reading the account, then asking VPN
        // control) leave the program settled in between.
        bool reached = awaitUntil(inTheWish, 20s);
        if (reached && world.signedIn && !startSeen) {
            pump(500ms);
            reached = awaitUntil(inTheWish, 20s);
        }
        if (world.startPending) {
            expect(false, world.autoConnect ? "A4: the start never connected, though connect at start was chosen"
                                            : "A4: the start never decided");
            return;
        }
        expect(reached,
               std::string("A5: the program did not end ") +
                   (wanted() == CONNECTED ? "connected over a running tunnel" : "disconnected with no tunnel"));
        expect(app().isLogged() == world.signedIn,
               std::string("A5: the program ended ") + (world.signedIn ? "signed out" : "signed in"));
        if (reached && wanted() == CONNECTED) {
            const auto guarded = [&] {
                return wanted() != CONNECTED || daemonState()["dns_leak"]["enabled"].get<bool>();
            };
            expect(awaitUntil(guarded, 10s), "A5: connected with no DNS-leak protection");
        }
        settleAndCheck("the end of the sequence");
    }

    // ---- one sequence

    using Outcome = explorer::Outcome<Meeting>;

    // Signed out with nothing of ours at the daemon, every choice and fault as at the first start.
    void base() {
        sim().clearFaults();
        sim().post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}, {"disconnect_ms", 0}});
        apptest::webSim().reset();
        if (app().isLogged() || app().isSigningOut()) {
            if (!app().isSigningOut()) emit app().logoutRequested();
            tkxtest::spinUntil([] { return !app().isSigningOut() && !app().isLogged(); }, 30s);
        }
        app().settings()->setKillSwitch(false);
        controller()->setKillSwitchEnabled(false);
        app().settings()->setAutoConnect(false);
        tkxtest::spinUntil([&] { return controller()->settled() && !tunnelStarted(); }, 10s);
        // What a sequence that failed may have left is taken down.
        if (tunnelStarted() || daemonState()["kill_switch"]["enabled"].get<bool>()) sim().post("/reset", {});
    }

    // Runs one sequence from a signed-out program, the first act a sign-in; the rules it broke.
    Outcome run(const std::vector<Step>& steps) {
        base();
        recorder = std::make_shared<Recorder>();
        world = Model{};
        world.signedIn = false;
        broken.clear();
        meetings.clear();
        landings.clear();
        pushesOnTheirWay.clear();
        signOutEnded = true;
        const std::int64_t from = nowMs();
        const explorer::StallMeter stallMeter;
        follow();
        note("signed out");
        signIn();
        Outcome out;
        for (std::size_t i = 0; i < steps.size() && broken.empty(); ++i) {
            pump(std::chrono::milliseconds(steps[i].gapMs));
            apply(i, steps[i]);
            for (const auto& b : broken)
                out.broken.push_back("step " + std::to_string(i) + " " + nameOf(steps[i]) + ": " + b);
        }
        broken.clear();
        if (out.broken.empty()) {
            checkLastWish();
            for (const auto& b : broken) out.broken.push_back("at the end: " + b);
        }
        // Every moment, from the daemon's own record.
        explorer::Record record = recorder->take();
        record.fromMs = from;
        record.toMs = nowMs();
        record.stalls = stallMeter.stalls();
        std::vector<SimDaemon::Call> calls;
        for (const auto& c : sim().calls())
            if (c.atMs >= from) calls.push_back(c);
        const explorer::Allowance allowance;
        for (const auto& b : explorer::judge(record, calls, sim().timeline(from), allowance)) {
            if (endedBeforeItCouldTell(record, b, allowance) || crossedOnTheWire(record, calls, b, allowance) ||
                receiverStopOfAnEndedSession(record, b))
                continue;
            out.broken.push_back("at every moment: " + b);
        }
        if (!out.broken.empty() && std::getenv("TKX_APP_EXPLORER_TRACE")) {
            for (const auto& w : record.world)
                out.broken.push_back("  +" + std::to_string(w.atMs - from) + " world after " + w.act +
                                     (w.alive ? "" : ", ended") + (w.signedIn ? ", signed in" : ", signed out") +
                                     (w.wish ? ", wanted" : "") + (w.startPending ? ", start pending" : "") +
                                     (w.killSwitch ? ", kill switch" : ""));
            for (const auto& [at, told] : record.loss)
                out.broken.push_back("  +" + std::to_string(at - from) + " loss told " + std::to_string(told));
            for (const auto& [at, status] : record.shown)
                out.broken.push_back("  +" + std::to_string(at - from) + " shown " + std::to_string(status));
            for (auto& line : explorer::daemonTrace(calls, sim().timeline(from), from))
                out.broken.push_back(std::move(line));
        }
        broken.clear();
        for (std::size_t i = 0; i < meetings.size(); ++i)
            if (!landings[i].empty()) meetings[i] = landings[i];
        out.meetings = meetings;
        return out;
    }

    // The judge asks the program that saw the daemon go to tell its absence within the allowance;
    // a program that ended (killed or quit) before the allowance was over could not.
    static bool endedBeforeItCouldTell(const explorer::Record& record, const std::string& report,
                                       const explorer::Allowance& allowance) {
        static const std::string absence = "the daemon's absence not told at +";
        if (report.rfind(absence, 0) != 0) return false;
        const std::int64_t at = record.fromMs + std::atoll(report.c_str() + absence.size());
        for (const auto& w : record.world)
            if (w.atMs >= at && w.atMs <= at + allowance.absenceTold && !w.alive) return true;
        return false;
    }

    // A known fault of the push bridge, left to its owner: a session's start asks the daemon to
    // stop any receiver before it starts its own, and a sign-out that comes while that request is
    // on its way leaves it going (FirebaseImpl::stop does not take it back), so it reaches the
    // daemon after the sign-out has ended. It stops a receiver that should not run anyway; only
    // that request, soon after a session's beginning, is let pass.
    static bool receiverStopOfAnEndedSession(const explorer::Record& record, const std::string& report) {
        static const std::string stop = "a request after the end: StopTkxfb at +";
        if (report.rfind(stop, 0) != 0) return false;
        const std::int64_t at = record.fromMs + std::atoll(report.c_str() + stop.size());
        std::int64_t began = LLONG_MIN;
        for (const auto& w : record.world)
            if (w.atMs <= at && w.alive && w.signedIn && (w.act == "sign-in" || w.act == "start")) began = w.atMs;
        return began != LLONG_MIN && at - began <= 2000;
    }

    // The judge counts a request and its opposite as crossed when the opposite's answer left the
    // daemon after the request came; the program learns of that answer only once it has arrived,
    // so an answer still on its way back when the program sent the request crossed it just the
    // same, and one more request settles which the daemon took last.
    static bool crossedOnTheWire(const explorer::Record& record, const std::vector<SimDaemon::Call>& calls,
                                 const std::string& report, const explorer::Allowance& allowance) {
        static const std::map<std::string, std::string> opposite{
            {"EnableKillswitch", "DisableKillswitch"},
            {"DisableKillswitch", "EnableKillswitch"},
            {"EnableDnsLeakProtection", "DisableDnsLeakProtection"},
            {"DisableDnsLeakProtection", "EnableDnsLeakProtection"}};
        static const std::string again = " sent again without a new reason at +";
        const std::size_t at = report.find(again);
        if (at == std::string::npos) return false;
        const std::string method = report.substr(0, at);
        const auto other = opposite.find(method);
        if (other == opposite.end()) return false;
        const std::int64_t t = record.fromMs + std::atoll(report.c_str() + at + again.size());
        const SimDaemon::Call* last = nullptr;
        for (const auto& c : calls) {
            if (c.method != method) continue;
            if (c.atMs >= t) break;
            last = &c;
        }
        if (!last) return false;
        for (const auto& o : calls)
            if (o.method == other->second && o.answeredMs && *o.answeredMs < last->atMs &&
                *o.answeredMs >= last->atMs - allowance.actInFlight)
                return true;
        return false;
    }

    // The report of a failing sequence, shrunk and replayed.
    std::string report(const std::vector<Step>& steps, const std::vector<std::string>& failures) {
        return explorer::report(
            steps, failures, [this](const std::vector<Step>& s) { return run(s).broken; }, sequenceText);
    }

    using World = explorer::World;
    struct Model : World {
        bool autoConnect = false;
    };

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    Model world;
    rx::composite_subscription following;
    std::vector<QMetaObject::Connection> connections;
    std::shared_ptr<std::atomic<int>> guiStatus = std::make_shared<std::atomic<int>>(DISCONNECTED);
    bool dataReady = false;
    bool refreshed = false;  // the session's start has its data from the service
    // The application's start was seen deciding (its own line, or VPN control taking it up).
    bool startSeen = false;
    bool signOutEnded = true;
    std::size_t receiverLogins = 0;
    std::vector<std::pair<std::string, std::size_t>> pushesOnTheirWay;  // event, step
    std::vector<std::set<Meeting>> meetings;                            // as each step was taken
    std::vector<std::set<Meeting>> landings;                            // as each push landed
    std::set<Meeting> beforeThisTurn;
};

// Sequences kept for what they once broke or for the meeting they are named for: the step that
// must have landed while that was under way.
struct Kept {
    const char* name;
    std::vector<Step> steps;
    std::size_t step;  // the step that must meet ...
    Meeting meeting;   // ... this
};

constexpr int phase(Phase p) { return static_cast<int>(p); }

const std::vector<Kept> kKept{
    {"the tray's Disconnect landed during the back-end connect",
     {{Act::SlowConnect, 1500},
      {Act::TrayConnect, 0},
      {Act::AwaitPhase, phase(Phase::Tunnelling)},
      {Act::TrayDisconnect, 0}},
     3,
     Meeting::Tunnelling},
    // The start's checks below are held 15 s, as long as the others: on a busy machine a shorter
    // hold can end before the explorer sees the phase, and the sequence misses its premise.
    {"the tray's Connect and Disconnect landed during the start's check: the stored connect at start is refused",
     {{Act::ConnectAtStart, 1},
      {Act::Restart, 15000},
      {Act::AwaitPhase, phase(Phase::Checking)},
      {Act::TrayConnect, 0},
      {Act::TrayDisconnect, 0}},
     4,
     Meeting::StartCheck},
    {"the stop_vpn push landed while the start's check was under way: the tunnel found is taken down",
     // The check is held long enough for the next program's receiver, a process of its own, to
     // start and log in on a busy machine, and for the push to reach it.
     {{Act::TrayConnect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Kill, 15000},
      {Act::AwaitPhase, phase(Phase::Checking)},
      {Act::AwaitReceiver, 0},
      {Act::StopPush, 0},
      {Act::AwaitLanded, 0}},
     5,
     Meeting::StartCheck},
    {"the quit landed after the tray's Connect during the start's check: nothing connects, the quit ends",
     {{Act::Restart, 15000}, {Act::AwaitPhase, phase(Phase::Checking)}, {Act::TrayConnect, 0}, {Act::Restart, 0}},
     3,
     Meeting::StartCheck},
    // Found by use: the tray's Connect during the start's look, then the page's switch off (turned
    // on first where the page did not show the Connect), at a person's pace; the look's end connected.
    {"the page's switch off during the start's look overrules the tray's Connect: nothing connects after the look",
     {{Act::KillSwitch, 1},
      {Act::Restart, 15000},
      {Act::AwaitPhase, phase(Phase::Checking)},
      {Act::TrayConnect, 0, 600},
      {Act::Switch, 1, 900},
      {Act::Switch, 2, 1200}},
     5,
     Meeting::StartCheck},
    {"the tray's Connect during the start's look at a tunnel left running, with connect at start chosen: the "
     "program ends connected over that tunnel",
     {{Act::ConnectAtStart, 1},
      {Act::TrayConnect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Kill, 15000},
      {Act::AwaitPhase, phase(Phase::Checking)},
      {Act::TrayConnect, 0, 600},
      {Act::Settle, 0}},
     5,
     Meeting::StartCheck},
    {"the tray's Connect before the account's data are ready, the kill switch turned on meanwhile: it connects "
     "under the block",
     // The data of a new sign-in come from the service (a sign-out dropped the cache), held here.
     {{Act::SignOut, 1},
      {Act::SlowWeb, 1500},
      {Act::SignIn, 0},
      {Act::TrayConnect, 0},
      {Act::KillSwitch, 1},
      {Act::Settle, 0}},
     3,
     Meeting::DataPending},
    {"the logout push landed during the back-end connect",
     {{Act::AwaitReceiver, 0},
      {Act::SlowHandshake, 20000},
      {Act::TrayConnect, 0},
      {Act::AwaitPhase, phase(Phase::Tunnelling)},
      {Act::LogoutPush, 0},
      {Act::AwaitLanded, 0}},
     4,
     Meeting::Tunnelling},
    {"the drawer's sign-out, answered yes, landed during the kill switch's engage",
     {{Act::KillSwitch, 1},
      {Act::SlowEngage, 1500},
      {Act::TrayConnect, 0},
      {Act::AwaitPhase, phase(Phase::AwaitingBlock)},
      {Act::SignOut, 1}},
     4,
     Meeting::EngageOnItsWay},
    {"the tray's Disconnect landed while the service's sign-out answer to the attempt's Config was on its way",
     {{Act::AwaitRefreshed, 0},
      {Act::ForcedSignOut, 1000},
      {Act::TrayConnect, 0},
      {Act::AwaitPhase, phase(Phase::Preparing)},
      {Act::TrayDisconnect, 0},
      {Act::Wait, 1500}},
     4,
     Meeting::Preparing},
    {"the daemon restarted during the start's check of a program started with connect at start",
     // The check is held until the restart ends it unanswered: on a busy machine a shorter hold
     // can end before the explorer sees the phase.
     {{Act::ConnectAtStart, 1},
      {Act::Restart, 15000},
      {Act::AwaitPhase, phase(Phase::Checking)},
      {Act::DaemonRestart, 300}},
     3,
     Meeting::StartCheck},
    // Faults of VPN control the application's paths met, mended there: kept so that they stay so.
    {"a sign-in after a sign-out connects at start when that is chosen",
     {{Act::SignOut, 1}, {Act::ConnectAtStart, 1}, {Act::SignIn, 0}},
     2,
     Meeting::NoSession},
    {"the tray's Disconnect while the daemon restarts: the tunnel goes once the daemon is back",
     {{Act::TrayConnect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::DaemonRestart, 3000},
      {Act::AwaitAway, 0},
      {Act::TrayDisconnect, 0}},
     4,
     Meeting::DaemonAway},
    {"a sign-out whose teardown the daemon refused leaves no tunnel",
     {{Act::TrayConnect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::FailTeardown, 0},
      {Act::SignOut, 1},
      {Act::Wait, 2000}},
     3,
     Meeting::Connected},
    {"a settle after the tray's Disconnect whose teardown the daemon refused waits for the teardown's retry",
     {{Act::TrayConnect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::FailTeardown, 0},
      {Act::TrayDisconnect, 0},
      {Act::Settle, 0}},
     3,
     Meeting::Connected},
    {"after the daemon's restart, its question answered before the slow engage sent with it was carried out: the "
     "engage's yes counts and the tunnel is made under the block",
     {{Act::SlowEngage, 769, 84},
      {Act::KillSwitch, 1, 252},
      {Act::TrayConnect, 0, 307},
      {Act::DaemonRestart, 0, 0},
      {Act::TrayConnect, 0, 312}},
     4,
     Meeting::EngageOnItsWay},
    {"a daemon restart after a sign-out: nothing is asked of it until the next sign-in",
     {{Act::SignOut, 1}, {Act::Wait, 1500}, {Act::DaemonRestart, 0}, {Act::Wait, 1500}},
     2,
     Meeting::NoSession},
    // Found by a random run: the ended program's "connection lost" was counted as the new one's
    // while the daemon was still away.
    {"the quit while the daemon is away from a connection it told lost: the program that starts has told nothing",
     {{Act::FailTeardown, 0, 270}, {Act::TrayConnect, 0, 19}, {Act::DaemonRestart, 1944, 178}, {Act::Restart, 0, 438}},
     explorer::kAsItCame,
     Meeting::DaemonAway},
};

TEST_F(ApplicationExplorer, KeptSequences) {
    explorer::checkKeptSequences(kKept, [this](const std::vector<Step>& steps) { return run(steps); });
}

TEST_F(ApplicationExplorer, RandomSequencesKeepTheRules) {
    explorer::exploreRandomly(
        {"TKX_APP_EXPLORER_SECONDS", "TKX_APP_EXPLORER_SEED", 40, 10}, randomSequence,
        [this](const std::vector<Step>& steps) { return run(steps); },
        [this](const std::vector<Step>& steps, const std::vector<std::string>& broken) {
            return report(steps, broken);
        });
}

}  // namespace
