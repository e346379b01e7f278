// Random interleavings of every event the connection meets, through the real controller, the
// real Windows kill switch and the real tunnel back-ends against the daemon simulator. The steps
// come with random gaps, none included, without waiting for anything to settle: a step lands
// while an engage, a release, the start's question or check, a teardown, a back-end connect, an
// attach, the daemon's absence or a pending retry is under way. Steps: the user's connect and
// stop, location, protocol and kill-switch changes, tunnels lost, the daemon refusing (engages,
// releases, starts), answering false, slow (engage, question, connect, teardown, handshake, the
// web API), restarting with and without its tunnels, its links dropped, a sign-out from the
// service during an attempt, sign-out and sign-in, a quit and a kill followed by a start.
//
// Judged at every moment, after each sequence, from the daemon simulator's timed record
// (ConnectionJudge): no tunnel before the block is confirmed, no gap in the block, a block
// nobody wants gone within a second, no request after the end, none sent again without a reason,
// DNS-leak protection held while shown connected, the absence told, a tunnel lost under the
// program told (the traffic told held only while the daemon holds the block). Judged at calm moments too
// (a Settle step, the end of each sequence):
//   I1 the kill switch on, a connection wanted, none up: the daemon holds the block;
//   I2 no block once nobody wants one;
//   I3 the end is the user's last wish, guarded against DNS leaks when connected;
//   I4 after a sign-out: no tunnel, no block, no DNS-leak block;
//   I5 the status is true: CONNECTED only over a running tunnel, never DISCONNECTED over one;
//   I6 once the daemon's link is back, what the program believes the daemon holds, it holds.
// A failing sequence is printed with its seed, shrunk to the steps that matter, replayed, and
// printed as a row for the table of kept sequences only if it failed again. Each kept sequence
// also proves the meeting it is named for happened. TKX_EXPLORER_SECONDS sets how long the random
// part runs (45 by default), TKX_EXPLORER_SEED replays one seed; a failure always carries the
// daemon's, the owner's and the page's record in time order (TKX_EXPLORER_TRACE=always prints it
// for every sequence),
// TKX_EXPLORER_REPLAY replays one printed sequence (TKX_EXPLORER_SHRINK=1 shrinks it when it
// fails), TKX_EXPLORER_KEPT runs the kept sequences whose name holds its text.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "ConnectionJudge.h"
#include "ExplorerRun.h"
#include "StallMeter.h"
#include "TunnelTestSupport.h"
#include "VpnFakes.h"
#include "repository/LogoutException.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "vpn/control/VpnController.h"

namespace {

using namespace tunneltest;
using connection::Holds;
using connection::Phase;
using explorer::nowMs;
using explorer::Recorder;

enum class Act {
    Connect,         // the connect switch, the tray's Connect
    Stop,            // the connect switch, the tray's Disconnect, the service's stop_vpn
    Location,        // another location
    Protocol,        // another protocol (arg: 2, 3 or 4)
    KillSwitch,      // the kill-switch choice (arg: 0 or 1)
    LoseTunnel,      // the tunnel goes under the program
    RefuseEngages,   // the daemon refuses every engage until told otherwise (arg: 0 ends it)
    EngageFalse,     // the next engage is answered false, the block put up all the same
    SlowEngage,      // the next engage takes arg ms before the daemon does it
    RefuseReleases,  // releases: arg 0 taken, 1 refused, 2 answered false with the block kept
    SlowAsk,         // the next IsKillswitchEnabled takes arg ms
    SlowConnect,     // every protocol's next connect step takes arg ms
    SlowTeardown,    // every protocol's next teardown step takes arg ms
    SlowHandshake,   // tunnels take arg ms to come up
    RefuseStart,     // the next StartVpn is answered false
    DaemonRestart,   // the daemon restarts keeping its tunnels, away arg ms
    DaemonAway,      // the daemon restarts losing its tunnels, away arg ms
    Relink,          // every link to the daemon drops; it holds what it held
    SignOut,         // and signs in again at once when arg is 1
    SignIn,
    LogoutAnswer,  // the service answers the attempt's next Config request: signed out
    SlowWeb,       // the next fresh Config takes arg ms from its request
    Quit,          // the user quits; the program starts again (arg 1: it connects at start)
    Kill,          // the program is killed; it starts again (arg 1: it connects at start)
    Wait,          // time passes (arg ms): retries come due
    Settle,        // everything settles: the calm checks
    AwaitShown,    // the page shows status arg (a kept sequence's premise)
    AwaitMeeting,  // the program is in the midst of meeting arg (a kept sequence's premise)
    SlowCheck,     // the next run of VexLink's status tool takes arg ms (the start's check among them)
    SlowStatus,    // every TLS Plus status request takes arg ms until the faults are cleared
    // A refused engage is asked again after arg ms, not 400: read as the sequence starts (the
    // program starts with it), nothing where it stands. A kept sequence that must land in that
    // wait has it wide enough for a busy machine.
    SlowBlockRetry,
    // The call's next sending takes arg ms at the daemon, and every link to the daemon drops once
    // the daemon has it: its caller hears a failure while the daemon may still carry it out.
    DropDuringEngage,
    DropDuringRelease,
    DropDuringLeakOn,
    DropDuringLeakOff,
    DropDuringTeardown,  // every protocol's next teardown step
};

using Step = explorer::Step<Act>;

// clang-format off
const char* const kActNames[] = {
    "Connect",       "Stop",             "Location",          "Protocol",         "KillSwitch",
    "LoseTunnel",    "RefuseEngages",    "EngageFalse",       "SlowEngage",       "RefuseReleases",
    "SlowAsk",       "SlowConnect",      "SlowTeardown",      "SlowHandshake",    "RefuseStart",
    "DaemonRestart", "DaemonAway",       "Relink",            "SignOut",          "SignIn",
    "LogoutAnswer",  "SlowWeb",          "Quit",              "Kill",             "Wait",
    "Settle",        "AwaitShown",       "AwaitMeeting",      "SlowCheck",        "SlowStatus",
    "SlowBlockRetry", "DropDuringEngage", "DropDuringRelease", "DropDuringLeakOn", "DropDuringLeakOff",
    "DropDuringTeardown"};
// clang-format on

std::string nameOf(const Step& s) { return explorer::stepText(s, kActNames); }

std::string sequenceText(const std::vector<Step>& steps) { return explorer::sequenceText(steps, kActNames); }

// A sequence as sequenceText prints it, for TKX_EXPLORER_REPLAY.
std::vector<Step> parseSequence(const std::string& text) { return explorer::parseSequence<Act>(text, kActNames); }

std::vector<Step> randomSequence(std::uint32_t seed, int length) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Weighted: the user's acts most often, the daemon's faults and the program's ends less.
    // clang-format off
    static const std::pair<Act, int> weights[] = {
        {Act::Connect, 8},          {Act::Stop, 5},              {Act::Location, 3},         {Act::Protocol, 3},
        {Act::KillSwitch, 5},       {Act::LoseTunnel, 3},        {Act::RefuseEngages, 1},    {Act::EngageFalse, 1},
        {Act::SlowEngage, 2},       {Act::RefuseReleases, 1},    {Act::SlowAsk, 1},          {Act::SlowConnect, 2},
        {Act::SlowTeardown, 2},     {Act::SlowHandshake, 2},     {Act::RefuseStart, 1},      {Act::DaemonRestart, 2},
        {Act::DaemonAway, 1},       {Act::Relink, 1},            {Act::SignOut, 2},          {Act::SignIn, 1},
        {Act::LogoutAnswer, 1},     {Act::SlowWeb, 1},           {Act::Quit, 1},             {Act::Kill, 1},
        {Act::Wait, 2},             {Act::Settle, 1},            {Act::DropDuringEngage, 1}, {Act::DropDuringRelease, 1},
        {Act::DropDuringLeakOn, 1}, {Act::DropDuringLeakOff, 1}, {Act::DropDuringTeardown, 1},
    };
    // clang-format on
    std::vector<Step> steps;
    for (int i = 0; i < length; ++i) {
        Step s = explorer::randomStep(weights, pick);
        const Act act = s.act;
        switch (act) {
            case Act::Protocol:
                s.arg = 2 + pick(3);
                break;
            case Act::KillSwitch:
            case Act::RefuseEngages:
            case Act::SignOut:
            case Act::Quit:
            case Act::Kill:
                s.arg = pick(2);
                break;
            case Act::RefuseReleases:
                s.arg = pick(3);
                break;
            case Act::SlowEngage:
            case Act::SlowAsk:
            case Act::SlowConnect:
            case Act::SlowTeardown:
            case Act::SlowWeb:
                s.arg = 200 + pick(1300);
                break;
            // Now within the program's stray wait, now past it.
            case Act::DropDuringEngage:
            case Act::DropDuringRelease:
            case Act::DropDuringLeakOn:
            case Act::DropDuringLeakOff:
            case Act::DropDuringTeardown:
                s.arg = 300 + pick(7000);
                break;
            case Act::SlowHandshake:
                s.arg = pick(3) == 0 ? 0 : 300 + pick(2500);
                break;
            case Act::DaemonRestart:
            case Act::DaemonAway:
                s.arg = pick(3) == 0 ? 0 : 200 + pick(3500);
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

// What was under way in the program as a step landed: the meetings a kept sequence is named for.
enum class Meeting {
    EngageOnItsWay,
    ReleaseOnItsWay,
    QuestionOnItsWay,
    TeardownUnderWay,
    ReconnectWaitsForBlock,
    Preparing,
    Tunnelling,
    StartCheck,
    Attached,
    DaemonAway,
    RetryPending,
    BlockRetryPending,
    Connected,
    // Seen in the daemon's record as well as the owner's state:
    AttachUnderWay,         // the start took over a tunnel, and the attach's first status request is at the daemon
    RetryAfterFalseEngage,  // the block's retry waits after an engage the daemon answered false
};

std::set<Meeting> meetingsOf(const connection::ConnectionState& s) {
    std::set<Meeting> m;
    if (s.block.hold.raises > 0) m.insert(Meeting::EngageOnItsWay);
    if (s.block.hold.lifts > 0) m.insert(Meeting::ReleaseOnItsWay);
    if (s.block.askInFlight) m.insert(Meeting::QuestionOnItsWay);
    if (s.phase() == Phase::TearingDown && s.teardownStarted()) m.insert(Meeting::TeardownUnderWay);
    if (s.phase() == Phase::TearingDown && !s.teardownStarted()) m.insert(Meeting::ReconnectWaitsForBlock);
    if (s.phase() == Phase::Preparing) m.insert(Meeting::Preparing);
    if (s.phase() == Phase::Tunnelling) m.insert(Meeting::Tunnelling);
    if (s.phase() == Phase::Checking) m.insert(Meeting::StartCheck);
    if (s.attached && (s.phase() == Phase::Tunnelling || s.phase() == Phase::Connected)) m.insert(Meeting::Attached);
    if (!s.daemonPresent) m.insert(Meeting::DaemonAway);
    if (s.retryArmed()) m.insert(Meeting::RetryPending);
    if (s.block.hold.retryArmed) m.insert(Meeting::BlockRetryPending);
    if (s.phase() == Phase::Connected) m.insert(Meeting::Connected);
    return m;
}

// The owner's states one after the other, as the controller hands over each step (any thread):
// what an act met is read from them.
class OwnerTrail {
 public:
    struct Moment {
        std::int64_t atMs = 0;
        std::size_t event = 0;  // the index of the event that led to it
        std::set<Meeting> meetings;
        bool attached = false;
        bool blockRetryArmed = false;
    };
    void step(const connection::Event& e, const connection::ConnectionState& after) {
        Moment m{nowMs(), e.index(), meetingsOf(after), after.attached, after.block.hold.retryArmed};
        std::lock_guard<std::mutex> lock(mutex_);
        moments_.push_back(std::move(m));
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return moments_.size();
    }
    // The moments [from, to).
    std::vector<Moment> between(std::size_t from, std::size_t to) const {
        std::lock_guard<std::mutex> lock(mutex_);
        to = std::min(to, moments_.size());
        return from < to ? std::vector<Moment>(moments_.begin() + static_cast<long>(from),
                                               moments_.begin() + static_cast<long>(to))
                         : std::vector<Moment>();
    }

 private:
    mutable std::mutex mutex_;
    std::vector<Moment> moments_;
};

// The owner's own event for a user's act (the controller hands it over before the call returns);
// none for the daemon's acts, the program's end and the test's waits.
std::optional<std::size_t> ownEvent(Act act) {
    switch (act) {
        case Act::Connect:
            return connection::Event(connection::UserConnect{}).index();
        case Act::Stop:
            return connection::Event(connection::UserStop{}).index();
        case Act::Location:
        case Act::Protocol:
            return connection::Event(connection::UserReconnect{}).index();
        case Act::KillSwitch:
            return connection::Event(connection::KillSwitchChoice{}).index();
        case Act::SignOut:
            return connection::Event(connection::SignOut{}).index();
        case Act::SignIn:
            return connection::Event(connection::SignIn{}).index();
        default:
            return std::nullopt;
    }
}

class ConnectionExplorer : public TunnelTest {
 protected:
    void SetUp() override {
        TunnelTest::SetUp();
        QCoreApplication::setApplicationVersion("2.0.0");
        useHandshakingClient();
        Config config = tunnelConfigWithPresets();
        ServerLocation nl = tunnelLocation();
        nl.code = "nl";
        nl.name = "Netherlands";
        nl.hosts = {"203.0.113.8"};
        config.locations.push_back(nl);
        repository = std::make_shared<vpntest::FakeRepository>();
        repository->setConfig(config);
        // The service's sign-out reaches the application, which signs out (on the GUI thread).
        services.rethrowLogout = [this](std::exception_ptr) { forcedSignOut = true; };
    }
    void TearDown() override {
        end(false);
        TunnelTest::TearDown();
    }

    // ---- the program

    // Starts as the application does: the controller, the sign-in's initialize, the start's check
    // for a tunnel left running, answered later; `autoConnect`: "connect at start" is stored.
    void startProgram(bool autoConnect) {
        VpnControllerSetup setup;
        setup.factories.backends = realBackends(backendSetup());
        setup.retryDelay = std::chrono::milliseconds(400);
        setup.blockRetryDelay = blockRetryDelay;
        setup.releaseRetryDelay = std::chrono::milliseconds(200);
        setup.releaseRetryLimit = std::chrono::milliseconds(800);
        {
            auto record = recordHandle;
            auto trail = ownerTrail;
            setup.ownerStep = [record, trail](const connection::Event& e,
                                              const std::vector<connection::Effect>& effects,
                                              const connection::ConnectionState& after) {
                record->owner(explorer::ownerStepText(e, effects, after));
                trail->step(e, after);
            };
        }
        settings->setToken("a token");
        settings->setAutoConnect(autoConnect);
        // Noted before the program is made: it asks the daemon what it holds as it is made. The
        // judge counts a start only after the end before it, not in the end's millisecond.
        recordHandle->afterTheLastEnd();
        world.alive = true;
        world.signedIn = true;
        world.startPending = true;
        note("start");
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<vpntest::RecordingSplitTunnel>(), setup);
        auto record = recordHandle;
        controller->status().subscribe([record](const StatusPack& p) { record->shown(p.status); });
        controller->daemonAvailable().subscribe([record](bool present) { record->available(present); });
        controller->connectionLoss().subscribe([record](ConnectionLoss l) { record->loss(static_cast<int>(l)); });
        controller->initialize();
        startAutoConnect = autoConnect;
        auto answer = startAnswer;
        *answer = -1;
        controller->checkConnection()
            .subscribe_on(rx::serialize_new_thread())
            .subscribe([answer](bool running) { *answer = running ? 1 : 0; }, [answer](rx::error_ptr) { *answer = 0; });
    }

    // The start decides once its check answered, as the application does.
    void followTheStart() {
        const int answer = startAnswer->exchange(-2);
        if (answer < 0) {
            if (answer == -1) startAnswer->store(-1);
            return;
        }
        if (!controller) return;
        if (answer == 1) {
            takenOverAt = nowMs();
            controller->restoreConnection().subscribe([](bool) {}, [](rx::error_ptr) {});
            if (world.startPending) setWish(true);
        } else if (startAutoConnect) {
            controller->connectAtStart();
            if (world.startPending) setWish(true);
        } else {
            controller->releaseHeldBlock();
            if (world.startPending) setWish(false);
        }
        if (world.startPending) {
            world.startPending = false;
            note("the start decided");
        }
    }

    // Ends the program: a quit (the user's stop, then the end) or a kill (nothing of its end).
    void end(bool kill) {
        if (!controller) return;
        if (kill) {
            controller->haltForTesting();
        } else {
            // The user's quit: from this moment nobody wants a connection or a block.
            world.wish = false;
            world.startPending = false;
            note("quit");
            bool done = false;
            controller->disconnectAndReleaseKillSwitch().subscribe([&](bool) { done = true; },
                                                                   [&](rx::error_ptr) { done = true; });
            expect(spinUntil([&] { return done; }, 30s), "the quit's stop did not end");
        }
        controller.reset();
        world.alive = false;
        world.wish = false;
        world.startPending = false;
        note(kill ? "kill" : "the program ended");
        if (!kill) recordHandle->end();
        // A fresh Config held back by the web API comes now: the program's request ends with it.
        repository->freshConfigGate.open();
        webOpenAt.reset();
        webSlow.reset();
        expect(spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(0ms); }, 15s),
               "the program's workers did not end");
    }

    // ---- the model

    void note(const std::string& act) {
        explorer::World w = world;
        w.atMs = nowMs();
        w.act = act;
        recordHandle->world(w);
    }
    void setWish(bool wish) {
        world.wish = wish;
        world.startPending = false;
    }

    // ---- the steps

    // Time passes on the GUI thread: the program's timers, the start's answer, the service's
    // sign-out, and the moment a sign-out's work has ended are followed meanwhile.
    void pump(std::chrono::milliseconds period) {
        const auto until = std::chrono::steady_clock::now() + period;
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            followTheStart();
            if (forcedSignOut.exchange(false) && controller && world.signedIn) signOut();
            // The slow reply's time counts from the request's arrival: on a busy machine the attempt
            // may ask later than the step that made the web API slow.
            if (webSlow && repository->freshConfigGate.waiting() > 0) {
                webOpenAt = std::chrono::steady_clock::now() + *webSlow;
                webSlow.reset();
            }
            if (webOpenAt && std::chrono::steady_clock::now() >= *webOpenAt) {
                repository->freshConfigGate.open();
                webOpenAt.reset();
            }
            dropWhenOnItsWay();
            // The sign-out's work has ended once nothing is under way and the daemon confirmed that
            // it holds nothing of ours (an absent daemon is told when it is back).
            if (controller && !world.signedIn && !signOutEnded && controller->settled() && signOutDone()) {
                signOutEnded = true;
                recordHandle->end();
                checkAfterSignOut();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < until);
    }

    // The calls a DropDuring act makes slow: their requests the daemon received so far.
    std::size_t slowCallsReceived(Act act) {
        std::size_t n = 0;
        const auto count = [&](const char* method, const char* command) {
            for (const auto& r : sim.requests(method)) {
                const nlohmann::json& q = r.at("request");
                if (!command || (!q.value("killProcess", false) &&
                                 q.value("commandLine", std::string()).find(command) != std::string::npos))
                    ++n;
            }
        };
        switch (act) {
            case Act::DropDuringEngage:
                count("EnableKillswitch", nullptr);
                break;
            case Act::DropDuringRelease:
                count("DisableKillswitch", nullptr);
                break;
            case Act::DropDuringLeakOn:
                count("EnableDnsLeakProtection", nullptr);
                break;
            case Act::DropDuringLeakOff:
                count("DisableDnsLeakProtection", nullptr);
                break;
            default:
                count("StopVpn", nullptr);
                count("Execute", "/uninstalltunnelservice");
                break;
        }
        return n;
    }

    // A DropDuring act's drop: once the daemon has received the slow call (the program may send
    // it any time after the act), every link to the daemon drops while the call is on its way.
    void dropWhenOnItsWay() {
        if (slowDrops.empty()) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < nextDropLook) return;
        nextDropLook = now + 5ms;
        const auto reached = std::find_if(slowDrops.begin(), slowDrops.end(),
                                          [this](const SlowDrop& d) { return slowCallsReceived(d.act) > d.received; });
        if (reached == slowDrops.end()) return;
        slowDrops.erase(reached);
        sim.dropLinks();
    }

    bool signOutDone() const {
        const auto state = controller->connectionState();
        return state.daemonPresent && state.block.hold.released() && state.leak.hold.released() &&
               !state.block.hold.retryArmed && !state.leak.hold.retryArmed && !state.tunnelMayRun;
    }

    // Noted before the program hears of it: deinitialize() returns once the sign-out was handled,
    // and its release may have reached the daemon by then. The start's answer still on its way is
    // the ended session's: the application drops it with that session's pipelines.
    void signOut() {
        world.signedIn = false;
        world.wish = false;
        world.startPending = false;
        signOutEnded = false;
        startAnswer = std::make_shared<std::atomic<int>>(-2);
        note("sign-out");
        controller->deinitialize();
    }

    // What is under way now: the owner's state, and for some meetings the daemon's record.
    std::set<Meeting> meetingsNow() {
        if (!controller) return {};
        const auto state = controller->connectionState();
        std::set<Meeting> m = meetingsOf(state);
        // The attach's first status request, the first after the start took the tunnel over, is
        // at the daemon and not answered yet.
        if (takenOverAt && state.attached) {
            for (const auto& c : sim.calls("GetVpnStatusSingle")) {
                if (c.atMs < *takenOverAt) continue;
                if (!c.answeredMs && !c.endedMs) m.insert(Meeting::AttachUnderWay);
                break;
            }
        }
        if (state.block.hold.retryArmed)
            for (const auto& c : sim.calls("EnableKillswitch"))
                if (c.answeredMs && c.status == 0 && c.reply.is_object() && !c.reply.value("result", true))
                    m.insert(Meeting::RetryAfterFalseEngage);
        return m;
    }

    // What the owner was in the midst of as the act at trail moment `from` (the trail's length as
    // it began) met it. A user's act: the state its own event found. Any other act: every state
    // from its beginning until the daemon carried it out (its record's first change since the
    // act began, else the act's end; a kill: the halt's end).
    std::set<Meeting> metBy(Act act, std::size_t from, std::size_t to, std::int64_t beganMs, std::int64_t endedMs) {
        if (from == 0) return {};
        const std::vector<OwnerTrail::Moment> moments = ownerTrail->between(from - 1, to);
        if (moments.empty()) return {};
        if (const auto own = ownEvent(act)) {
            for (std::size_t k = 1; k < moments.size(); ++k)
                if (moments[k].event == *own) return meetingsAt(moments[k - 1], moments[k].atMs);
            return {};
        }
        std::int64_t carriedOut = endedMs;
        for (const auto& e : sim.timeline(beganMs)) carriedOut = std::min(carriedOut, e.value("at_ms", carriedOut));
        std::set<Meeting> met = meetingsAt(moments.front(), carriedOut);
        for (std::size_t k = 1; k < moments.size() && moments[k].atMs <= carriedOut; ++k) {
            const std::set<Meeting> then = meetingsAt(moments[k], carriedOut);
            std::set<Meeting> both;
            std::set_intersection(met.begin(), met.end(), then.begin(), then.end(), std::inserter(both, both.end()));
            met = std::move(both);
        }
        return met;
    }

    // A moment's meetings at `atMs`, those the daemon's record tells included.
    std::set<Meeting> meetingsAt(const OwnerTrail::Moment& moment, std::int64_t atMs) {
        std::set<Meeting> m = moment.meetings;
        // The attach's first status request, the first after the start took the tunnel over, was
        // at the daemon and not answered yet.
        if (takenOverAt && moment.attached) {
            for (const auto& c : sim.calls("GetVpnStatusSingle")) {
                if (c.atMs < *takenOverAt) continue;
                const bool open = (!c.answeredMs || *c.answeredMs > atMs) && (!c.endedMs || *c.endedMs > atMs);
                if (c.atMs <= atMs && open) m.insert(Meeting::AttachUnderWay);
                break;
            }
        }
        if (moment.blockRetryArmed)
            for (const auto& c : sim.calls("EnableKillswitch"))
                if (c.answeredMs && *c.answeredMs <= atMs && c.status == 0 && c.reply.is_object() &&
                    !c.reply.value("result", true))
                    m.insert(Meeting::RetryAfterFalseEngage);
        return m;
    }

    void apply(const Step& s) {
        const std::size_t from = ownerTrail->size();
        const std::int64_t began = nowMs();
        actDone.reset();
        act(s);
        meetings.push_back(metBy(s.act, from, actDone.value_or(ownerTrail->size()), began, nowMs()));
    }

    void act(const Step& s) {
        switch (s.act) {
            // The world is noted as each act leaves it, before the program hears of it.
            case Act::Connect:
                if (world.signedIn && controller) setWish(true);
                note("connect");
                if (controller) controller->userRequestedConnect();
                break;
            case Act::Stop:
                if (controller) setWish(false);
                note("stop");
                if (controller)
                    controller->disconnectAndReleaseKillSwitch().subscribe([](bool) {}, [](rx::error_ptr) {});
                break;
            case Act::Location: {
                const std::string next = settings->currentLocationCode() == "nl" ? "de" : "nl";
                settings->setCurrentLocationCode(next);
                settings->setCurrentLocationChosen(true);
                if (!controller) break;
                controller->setPreferSavedLocation(true);
                note("location");
                controller->reconnect();
                break;
            }
            case Act::Protocol:
                settings->setSavedProtocol(tunnelPreset(s.arg, s.arg == 2 ? 51820 : s.arg == 3 ? 51821 : INT_MAX));
                if (!controller) break;
                note("protocol");
                controller->reconnect();
                break;
            case Act::KillSwitch:
                settings->setKillSwitch(s.arg == 1);
                // Turned on, it holds from the moment the owner took it; turned off, from the act.
                if (s.arg == 0) {
                    world.killSwitch = false;
                    note("kill switch off");
                }
                if (controller) controller->setKillSwitchEnabled(s.arg == 1);
                if (s.arg == 1) {
                    world.killSwitch = true;
                    note("kill switch on");
                }
                break;
            case Act::LoseTunnel:
                sim.post("/state", {{"drop_tunnels", true}});
                if (state()["vpn"]["state"].get<int>() != 0) sim.post("/state", {{"vpn_state", 0}});
                break;
            case Act::RefuseEngages:
                engagesRefused = s.arg == 1;
                sim.clearFaults();
                world.releasesRefused = false;
                world.engagesRefused = engagesRefused;
                if (engagesRefused) sim.fault({{"method", "EnableKillswitch"}, {"action", "fail"}});
                note("faults");
                break;
            case Act::EngageFalse:
                sim.fault({{"method", "EnableKillswitch"},
                           {"action", "reply"},
                           {"reply", {{"result", false}}},
                           {"times", 1}});
                break;
            case Act::SlowEngage:
                sim.fault({{"method", "EnableKillswitch"}, {"action", "slow"}, {"delay_ms", s.arg}, {"times", 1}});
                break;
            case Act::RefuseReleases:
                sim.clearFaults();
                engagesRefused = false;
                world.engagesRefused = false;
                world.releasesRefused = s.arg != 0;
                if (s.arg == 1) sim.fault({{"method", "DisableKillswitch"}, {"action", "fail"}});
                if (s.arg == 2)
                    sim.fault({{"method", "DisableKillswitch"},
                               {"action", "reply"},
                               {"reply", {{"result", false}}},
                               {"carry_out", false}});
                note("faults");
                break;
            case Act::SlowAsk:
                sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "slow"}, {"delay_ms", s.arg}, {"times", 1}});
                break;
            case Act::SlowConnect:
            case Act::SlowTeardown:
                for (const char* protocol : {"vexlink", "vexlink_random", "tls_plus"})
                    sim.fault({{"protocol", protocol},
                               {"step", s.act == Act::SlowConnect ? "connect" : "teardown"},
                               {"action", "slow"},
                               {"delay_ms", s.arg},
                               {"times", 1}});
                break;
            case Act::SlowHandshake:
                sim.post("/state", {{"connect_ms", s.arg}, {"handshake_ms", s.arg}});
                break;
            case Act::RefuseStart:
                // The next `arg` starts (one when 0).
                sim.fault({{"method", "StartVpn"},
                           {"action", "reply"},
                           {"reply", {{"result", false}}},
                           {"times", std::max(1, s.arg)}});
                break;
            case Act::DaemonRestart:
            case Act::DaemonAway:
                if (s.act == Act::DaemonAway) sim.post("/state", {{"drop_tunnels", true}, {"vpn_state", 0}});
                sim.restartKeepingTunnels(std::chrono::milliseconds(s.arg));
                break;
            case Act::Relink:
                sim.dropLinks();
                break;
            case Act::SignOut:
                if (controller && world.signedIn) signOut();
                if (s.arg == 1) {
                    pump(std::chrono::milliseconds(0));
                    signIn();
                }
                break;
            case Act::SignIn:
                signIn();
                break;
            case Act::LogoutAnswer:
                repository->failFreshConfig(std::make_exception_ptr(LogoutException()));
                break;
            case Act::SlowWeb:
                repository->freshConfigGate.close();
                webOpenAt.reset();
                webSlow = std::chrono::milliseconds(s.arg);
                break;
            case Act::Quit:
            case Act::Kill:
                end(s.act == Act::Kill);
                actDone = ownerTrail->size();
                if (s.act == Act::Quit) checkAfterQuit();
                startProgram(s.arg == 1);
                break;
            case Act::Wait:
                pump(std::chrono::milliseconds(s.arg));
                break;
            case Act::Settle:
                settleAndCheck("a settle step");
                break;
            case Act::AwaitShown:
                expect(awaitShown(s.arg, 20s), "the premise: status " + std::to_string(s.arg) + " shown");
                break;
            case Act::SlowCheck:
                sim.fault({{"method", "Execute"},
                           {"kill", false},
                           {"command", "tkxvl.exe"},
                           {"action", "slow"},
                           {"delay_ms", s.arg},
                           {"times", 1}});
                break;
            case Act::SlowStatus:
                sim.fault({{"method", "GetVpnStatusSingle"}, {"action", "slow"}, {"delay_ms", s.arg}});
                break;
            case Act::SlowBlockRetry:
                break;  // the program started with it
            case Act::DropDuringEngage:
            case Act::DropDuringRelease:
            case Act::DropDuringLeakOn:
            case Act::DropDuringLeakOff:
            case Act::DropDuringTeardown: {
                const nlohmann::json slow{{"action", "slow"}, {"delay_ms", s.arg}, {"times", 1}};
                const auto withMethod = [&slow](const char* method) {
                    nlohmann::json f = slow;
                    f["method"] = method;
                    return f;
                };
                if (s.act == Act::DropDuringEngage) sim.fault(withMethod("EnableKillswitch"));
                if (s.act == Act::DropDuringRelease) sim.fault(withMethod("DisableKillswitch"));
                if (s.act == Act::DropDuringLeakOn) sim.fault(withMethod("EnableDnsLeakProtection"));
                if (s.act == Act::DropDuringLeakOff) sim.fault(withMethod("DisableDnsLeakProtection"));
                if (s.act == Act::DropDuringTeardown)
                    for (const char* protocol : {"vexlink", "vexlink_random", "tls_plus"}) {
                        nlohmann::json f = slow;
                        f["protocol"] = protocol;
                        f["step"] = "teardown";
                        sim.fault(f);
                    }
                slowDrops.push_back(SlowDrop{s.act, slowCallsReceived(s.act)});
                slowWorkMayLand = true;
                break;
            }
            case Act::AwaitMeeting: {
                const auto until = std::chrono::steady_clock::now() + 20s;
                bool met = false;
                while (!met && controller && std::chrono::steady_clock::now() < until) {
                    met = meetingsNow().count(static_cast<Meeting>(s.arg)) > 0;
                    if (!met) pump(5ms);
                }
                expect(met, "the premise: meeting " + std::to_string(s.arg));
                break;
            }
        }
    }

    void signIn() {
        if (!controller || world.signedIn) return;
        controller->initialize();
        world.signedIn = true;
        note("sign-in");
    }

    bool awaitShown(int status, std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            if (controller && controller->currentStatus().as_blocking().first() == status) return true;
            pump(10ms);
        }
        return false;
    }

    // ---- what must hold at calm moments

    std::vector<std::string> broken;

    void expect(bool ok, const std::string& rule) {
        if (ok) return;
        std::string daemon = "(gone)";
        try {
            const auto st = state();
            daemon = "tunnels " + st["tunnels"].dump() + ", vpn " + std::to_string(st["vpn"]["state"].get<int>()) +
                     ", kill switch " + (st["kill_switch"]["enabled"].get<bool>() ? "on" : "off") + ", DNS-leak " +
                     (st["dns_leak"]["enabled"].get<bool>() ? "on" : "off");
        } catch (...) {
        }
        const std::string phase =
            controller ? std::to_string(static_cast<int>(controller->connectionState().phase())) : "(ended)";
        broken.push_back(rule + " [phase " + phase + ", daemon: " + daemon + "]");
    }

    // A tunnel service runs, or the TLS core is connected.
    bool tunnelRuns() {
        const auto st = state();
        for (const auto& t : st.value("tunnels", nlohmann::json::array()))
            if (t.value("running", false)) return true;
        return st["vpn"]["state"].get<int>() == CONNECTED;
    }
    bool tunnelStarted() {
        const auto st = state();
        for (const auto& t : st.value("tunnels", nlohmann::json::array()))
            if (t.value("running", false)) return true;
        const int vpn = st["vpn"]["state"].get<int>();
        return vpn == CONNECTED || vpn == CONNECTING;
    }
    bool daemonUp() { return sim.get("/info").value("service_running", false); }
    bool blockWanted() const {
        return world.alive && world.killSwitch && world.wish && world.signedIn && !world.startPending;
    }

    // Waits until the program has settled and the daemon is back, then checks the calm rules.
    void settleAndCheck(const std::string& moment) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        bool calm = false;
        while (std::chrono::steady_clock::now() < until) {
            pump(20ms);
            if (!controller) break;
            const auto state = controller->connectionState();
            // DNS-leak protection's guard over a release whose call failed (raised again each time
            // its growing wait passes, for as long as such a release may land) is no work to settle:
            // only the first wait after a failure is.
            // A request whose call failed may still land until its stray wait has passed: what the
            // owner does then (a release after a stray engage) is part of settling. A refusal the
            // daemon keeps up starts that wait anew with each call it fails, for as long as the
            // owner asks again: releases it refuses, and engages it refuses while the owner waits
            // to ask for the block again. That wait never passes, and what would follow it is
            // refused all the same: a settle does not wait it out.
            const bool refusalsRenewTheWait =
                world.releasesRefused || (engagesRefused && state.block.hold.retryArmed &&
                                          state.block.hold.retryFor == connection::Desire::Raise);
            const bool waitsForTime = (state.block.hold.retryArmed && !engagesRefused && !world.releasesRefused) ||
                                      (state.block.hold.strayArmed && !refusalsRenewTheWait) ||
                                      (state.leak.hold.strayArmed && state.leak.hold.strayFresh);
            if (daemonUp() && state.daemonPresent && controller->settled() && !waitsForTime && !world.startPending &&
                !webOpenAt) {
                calm = true;
                break;
            }
        }
        expect(calm || !controller, "the program did not settle for " + moment);
        if (!controller || !calm) return;
        const int status = controller->currentStatus().as_blocking().first();
        const auto st = state();
        const bool block = st["kill_switch"]["enabled"].get<bool>();
        if (blockWanted() && !engagesRefused && status != CONNECTED)
            expect(block, "I1: no block while a connection is wanted under the kill switch");
        if (!blockWanted() && !world.releasesRefused) expect(!block, "I2: a block nobody wants");
        if (status == CONNECTED && !tunnelRuns())
            expect(awaitShown(CONNECTING, 3s) || !tunnelRuns(), "I5: shown CONNECTED over no running tunnel");
        if (status == DISCONNECTED) expect(!tunnelStarted(), "I5: shown DISCONNECTED over a tunnel");
        if (!world.signedIn || !world.wish)
            expect(!tunnelStarted() && status == DISCONNECTED, "I3: a connection nobody asked for");
        const Holds belief = controller->connectionState().block.hold.daemon;
        if (belief != Holds::Unknown)
            expect((belief == Holds::Up) == block, "I6: the program believes another block than the daemon holds");
    }

    // I4: after a sign-out's work has ended, nothing of ours at the daemon.
    void checkAfterSignOut() {
        if (!daemonUp()) return;
        const auto st = state();
        expect(!tunnelStarted(), "I4: a tunnel after the sign-out");
        if (!world.releasesRefused) expect(!st["kill_switch"]["enabled"].get<bool>(), "I4: a block after the sign-out");
        expect(!st["dns_leak"]["enabled"].get<bool>(), "I4: a DNS-leak block after the sign-out");
    }
    void checkAfterQuit() {
        if (!daemonUp() || world.releasesRefused) return;
        expect(!state()["kill_switch"]["enabled"].get<bool>(), "I4: a block after the quit");
    }

    // I3 at the end of a sequence: the faults gone, the user's last wish is what the program ends in.
    void checkLastWish() {
        sim.clearFaults();
        engagesRefused = false;
        world.releasesRefused = false;
        world.engagesRefused = false;
        note("faults cleared");
        repository->freshConfigGate.open();
        webOpenAt.reset();
        webSlow.reset();
        sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}});
        if (!controller) return;
        const auto wanted = [&] { return world.wish && world.signedIn ? CONNECTED : DISCONNECTED; };
        const auto until = std::chrono::steady_clock::now() + 40s;
        bool reached = false;
        while (!reached && std::chrono::steady_clock::now() < until) {
            pump(50ms);
            const int expected = wanted();
            reached = daemonUp() && !world.startPending && controller->settled() &&
                      controller->currentStatus().as_blocking().first() == expected &&
                      (expected == CONNECTED ? tunnelRuns() : !tunnelStarted());
        }
        expect(reached,
               std::string("I3: the program did not end ") +
                   (wanted() == CONNECTED ? "connected over a running tunnel" : "disconnected with no tunnel"));
        if (reached && wanted() == CONNECTED) {
            const auto until2 = std::chrono::steady_clock::now() + 10s;
            bool guarded = false;
            while (!guarded && std::chrono::steady_clock::now() < until2) {
                pump(50ms);
                guarded = state()["dns_leak"]["enabled"].get<bool>();
            }
            expect(guarded, "I3: connected with no DNS-leak protection");
        }
        settleAndCheck("the end of the sequence");
    }

    // ---- one sequence

    using Outcome = explorer::Outcome<Meeting>;

    // Runs one sequence from a fresh program and daemon; the rules it broke, with the step.
    Outcome run(const std::vector<Step>& steps) {
        end(false);
        // A call a DropDuring act made slow may still be carried out by the daemon, after its link
        // dropped: a restart ends the daemon's work on it, so that it lands in no later sequence.
        if (slowWorkMayLand) {
            slowWorkMayLand = false;
            sim.restartKeepingTunnels();
            expect(spinUntil([this] { return daemonUp(); }, 10s), "the daemon is back after its restart");
            broken.clear();
        }
        sim.clearFaults();
        sim.post("/reset", nlohmann::json::object());
        sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}, {"disconnect_ms", 0}});
        settings->setKillSwitch(false);
        settings->setSavedProtocol(tunnelPreset(2, 51820));
        settings->setCurrentLocationCode("de");
        repository->freshConfigGate.open();
        webOpenAt.reset();
        webSlow.reset();
        engagesRefused = false;
        takenOverAt.reset();
        slowDrops.clear();
        world = explorer::World{};
        broken.clear();
        meetings.clear();
        ownerTrail = std::make_shared<OwnerTrail>();
        recordHandle = std::make_shared<Recorder>();
        const std::int64_t from = nowMs();
        const explorer::StallMeter stallMeter;
        blockRetryDelay = kBlockRetryDelay;
        for (const Step& s : steps)
            if (s.act == Act::SlowBlockRetry) blockRetryDelay = std::chrono::milliseconds(s.arg);
        startProgram(false);
        Outcome out;
        for (std::size_t i = 0; i < steps.size() && broken.empty(); ++i) {
            pump(std::chrono::milliseconds(steps[i].gapMs));
            apply(steps[i]);
            for (const auto& b : broken)
                out.broken.push_back("step " + std::to_string(i) + " " + nameOf(steps[i]) + ": " + b);
        }
        broken.clear();
        if (out.broken.empty()) {
            checkLastWish();
            for (const auto& b : broken) out.broken.push_back("at the end: " + b);
        }
        // Every moment, from the daemon's own record.
        explorer::Record record = recordHandle->take();
        record.fromMs = from;
        record.toMs = nowMs();
        record.stalls = stallMeter.stalls();
        for (const auto& b : explorer::judge(record, sim.calls(), sim.timeline(from)))
            out.broken.push_back("at every moment: " + b);
        // A broken rule always keeps the run's full record (the daemon's, the owner's, the page's):
        // a failure that does not replay is then still known. TKX_EXPLORER_TRACE=always prints it
        // for a run that kept the rules too.
        const char* trace = std::getenv("TKX_EXPLORER_TRACE");
        if (!out.broken.empty() || (trace && std::string(trace) == "always")) {
            // "always": the record of a sequence that kept the rules too, printed as it ends.
            std::vector<std::string> lines;
            for (auto& line : explorer::daemonTrace(sim.calls(), sim.timeline(from), from))
                lines.push_back(std::move(line));
            for (const auto& [at, status] : record.shown)
                lines.push_back("  +" + std::to_string(at - from) + " shown " + std::to_string(status));
            for (const auto& [at, told] : record.loss)
                lines.push_back("  +" + std::to_string(at - from) + " loss told " + std::to_string(told));
            for (const auto& w : record.world)
                lines.push_back("  +" + std::to_string(w.atMs - from) + " world after " + w.act +
                                (w.wish ? " wish" : "") + (w.killSwitch ? " ks" : "") +
                                (w.signedIn ? "" : " signed-out") + (w.startPending ? " start-pending" : ""));
            for (const auto& [at, step] : record.owner) lines.push_back("  +" + std::to_string(at - from) + " " + step);
            for (const auto& [at, length] : record.stalls)
                lines.push_back("  +" + std::to_string(at - from) + " stalled " + std::to_string(length) + " ms");
            // In time order, whoever wrote the line ("  +<ms> ...").
            auto at = [](const std::string& line) { return std::atoll(line.c_str() + line.find('+') + 1); };
            std::stable_sort(lines.begin(), lines.end(),
                             [&at](const std::string& a, const std::string& b) { return at(a) < at(b); });
            if (!out.broken.empty()) out.broken.insert(out.broken.end(), lines.begin(), lines.end());
            else
                for (const auto& line : lines) std::cout << line << "\n";
        }
        broken.clear();
        out.meetings = meetings;
        return out;
    }

    // The report of a failing sequence, shrunk and replayed.
    std::string report(const std::vector<Step>& steps, const std::vector<std::string>& failures) {
        return explorer::report(
            steps, failures, [this](const std::vector<Step>& s) { return run(s).broken; }, sequenceText);
    }

    std::shared_ptr<vpntest::FakeRepository> repository;
    std::shared_ptr<VpnController> controller;
    std::shared_ptr<Recorder> recordHandle = std::make_shared<Recorder>();
    std::shared_ptr<std::atomic<int>> startAnswer = std::make_shared<std::atomic<int>>(-2);
    bool startAutoConnect = false;
    std::atomic<bool> forcedSignOut{false};
    bool signOutEnded = true;
    std::optional<std::chrono::steady_clock::time_point> webOpenAt;
    std::optional<std::chrono::milliseconds> webSlow;  // the next fresh Config's delay, once it is asked for
    bool engagesRefused = false;
    std::optional<std::int64_t> takenOverAt;  // the start took over the tunnel it found
    static constexpr std::chrono::milliseconds kBlockRetryDelay{400};
    std::chrono::milliseconds blockRetryDelay = kBlockRetryDelay;  // the sequence's (Act::SlowBlockRetry)
    explorer::World world;
    std::vector<std::set<Meeting>> meetings;  // what each step met
    std::shared_ptr<OwnerTrail> ownerTrail = std::make_shared<OwnerTrail>();
    std::optional<std::size_t> actDone;  // where the act's part ended in the trail, when before its return
    // The DropDuring acts whose drops wait for their slow calls to reach the daemon, each with the
    // number of such calls it had received as the act began.
    struct SlowDrop {
        Act act;
        std::size_t received;
    };
    std::vector<SlowDrop> slowDrops;
    std::chrono::steady_clock::time_point nextDropLook{};
    // A DropDuring act made a call slow in the sequence: the daemon may still carry it out.
    bool slowWorkMayLand = false;
};

// Sequences kept for what they once broke, each with the meeting it is named for: the step that
// must have landed while that was under way.
struct Kept {
    const char* name;
    std::vector<Step> steps;
    std::size_t step;  // the step that must meet ...
    Meeting meeting;   // ... this
};

const std::vector<Kept> kKept{
    {"kill switch off, then on, during an attempt: the block is up again",
     {{Act::KillSwitch, 1},
      {Act::SlowHandshake, 3000},
      {Act::Connect, 0},
      {Act::AwaitShown, CONNECTING},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Tunnelling)},
      {Act::KillSwitch, 0},
      {Act::KillSwitch, 1}},
     6,
     Meeting::Tunnelling},
    {"a stop during the reconnect's teardown is not undone",
     {{Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::SlowTeardown, 1500},
      {Act::Location, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::TeardownUnderWay)},
      {Act::Stop, 0}},
     5,
     Meeting::TeardownUnderWay},
    {"a block the daemon lost is asked for again",
     {{Act::KillSwitch, 1},
      {Act::SlowHandshake, 3000},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Tunnelling)},
      {Act::DaemonRestart, 0}},
     4,
     Meeting::Tunnelling},
    // Each refused start leaves a retry pending for a moment only: a machine that gives the test
    // no time in one of them finds the next.
    {"a stop from elsewhere ends the pending retry",
     {{Act::RefuseStart, 5},
      {Act::Protocol, 4},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::RetryPending)},
      {Act::Stop, 0},
      {Act::Wait, 800}},
     4,
     Meeting::RetryPending},
    {"a sign-out during a back-end connect leaves no tunnel",
     {{Act::SlowConnect, 1500},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Tunnelling)},
      {Act::SignOut, 0},
      {Act::Connect, 0}},
     3,
     Meeting::Tunnelling},
    {"a program killed during an attempt: its tunnel is followed by the next start",
     {{Act::KillSwitch, 1},
      {Act::SlowHandshake, 2000},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Tunnelling)},
      {Act::Kill, 0}},
     4,
     Meeting::Tunnelling},
    {"a stop during the start's check: the tunnel it finds is taken down, not taken over",
     {{Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Wait, 400},
      {Act::SlowCheck, 1500},
      {Act::Kill, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::StartCheck)},
      {Act::Stop, 0}},
     6,
     Meeting::StartCheck},
    {"a sign-out during the attach to a tunnel left running: nothing made, nothing after",
     {{Act::Protocol, 4},
      {Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Kill, 0},
      {Act::SlowStatus, 1500},
      {Act::AwaitMeeting, static_cast<int>(Meeting::AttachUnderWay)},
      {Act::SignOut, 0}},
     6,
     Meeting::AttachUnderWay},
    {"a release goes out past a slow engage",
     {{Act::KillSwitch, 1},
      {Act::SlowEngage, 1500},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::EngageOnItsWay)},
      {Act::Stop, 0}},
     4,
     Meeting::EngageOnItsWay},
    // The connect comes once the start's look has ended: one during the look has the attempt that
    // follows it send its own engage, which ends the retry's wait. That wait is the program's own
    // (5 s): the 400 ms of the others can be over before the stop lands on a busy machine.
    {"an engage answered false: the block it left is released by the stop",
     {{Act::SlowBlockRetry, 5000},
      {Act::KillSwitch, 1},
      {Act::Settle, 0},
      {Act::EngageFalse, 0},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::RetryAfterFalseEngage)},
      {Act::Stop, 0}},
     6,
     Meeting::RetryAfterFalseEngage},
    {"a daemon restarted under a TLS Plus tunnel: the tunnel made again has DNS-leak protection",
     {{Act::Protocol, 4}, {Act::Connect, 0}, {Act::AwaitShown, CONNECTED}, {Act::Wait, 700}, {Act::DaemonAway, 200}},
     4,
     Meeting::Connected},
    {"a location change while the daemon refuses engages waits, told, then goes on",
     {{Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::KillSwitch, 1},
      {Act::RefuseEngages, 1},
      {Act::Location, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::BlockRetryPending)},
      {Act::RefuseEngages, 0}},
     6,
     Meeting::ReconnectWaitsForBlock},
    // The wait for a refused release's retry is met by the step before the refusals end (its premise
    // fails the sequence otherwise); the act that ends them is a request to the simulator, which can
    // take longer on a busy machine than that wait (200 ms), so the act itself may meet a retry on its
    // way rather than the wait.
    {"a refused release is asked again until taken",
     {{Act::KillSwitch, 1},
      {Act::RefuseReleases, 1},
      {Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Stop, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::BlockRetryPending)},
      {Act::RefuseReleases, 0}},
     explorer::kAsItCame,
     Meeting::BlockRetryPending},
    // As a random run found it: a settle while the daemon's release calls keep failing (each
    // failed call starts the wait for what may still land anew).
    {"a settle while the daemon's release calls keep failing",
     {{Act::KillSwitch, 1, 46},
      {Act::Connect, 0, 565},
      {Act::RefuseReleases, 1, 175},
      {Act::Location, 0, 434},
      {Act::SlowWeb, 900, 0},
      {Act::Settle, 0, 0}},
     explorer::kAsItCame,
     Meeting::BlockRetryPending},
    // As a random run found it: a settle while the daemon refuses every engage of the attempt (each
    // refused engage starts the wait for what may still land anew, for as long as they are refused).
    {"a settle while the daemon refuses every engage under the kill switch",
     {{Act::RefuseEngages, 1, 0}, {Act::KillSwitch, 1, 15}, {Act::Connect, 0, 37}, {Act::Settle, 0, 15}},
     explorer::kAsItCame,
     Meeting::BlockRetryPending},
    // As a random run found it beside busy.sh 16: the kill switch turned off while the daemon was
    // slow to answer what it holds; the block the attempt's engage had raised waited for that answer.
    {"the kill switch off while the daemon is slow to say what it holds: the block goes at once",
     {{Act::SlowAsk, 1252, 3},
      {Act::KillSwitch, 1, 4},
      {Act::DaemonAway, 0, 48},
      {Act::SlowConnect, 1105, 103},
      {Act::Connect, 0, 22},
      {Act::KillSwitch, 0, 20},
      {Act::Connect, 0, 638},
      {Act::KillSwitch, 1, 523}},
     explorer::kAsItCame,
     Meeting::QuestionOnItsWay},
    {"the service signs the account out during an attempt",
     {{Act::LogoutAnswer, 0},
      {Act::SlowWeb, 600},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Preparing)},
      {Act::Stop, 0}},
     4,
     Meeting::Preparing},
    // The daemon restarted while the attempt prepared under a block it had confirmed, and the
    // program had not yet seen the link go: its tunnel request is the first call over the new link,
    // and reaches a daemon that holds no block.
    {"a restart while an attempt prepares under a confirmed block: its tunnel waits for the block again",
     {{Act::KillSwitch, 1},
      {Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::SlowWeb, 200},
      {Act::Protocol, 4},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Preparing)},
      {Act::DaemonAway, 0}},
     6,
     Meeting::Preparing},
    // As a random run found it (the restart landed as the reconnect prepared): the row above pins
    // that meeting.
    {"a protocol change, an engage answered false, a restart and slow teardowns under the kill switch",
     {{Act::KillSwitch, 1, 625},
      {Act::Connect, 0, 202},
      {Act::Protocol, 4, 548},
      {Act::EngageFalse, 0, 221},
      {Act::DaemonAway, 0, 20},
      {Act::SlowTeardown, 390, 493},
      {Act::Settle, 0, 690},
      {Act::Wait, 450, 398},
      {Act::SlowTeardown, 749, 28}},
     explorer::kAsItCame,
     Meeting::Preparing},
    // As a random run found it beside busy.sh 16: another protocol chosen while the daemon was away,
    // the old tunnel's teardown failed and the next attempt's back-end left it running after the stop.
    {"another protocol chosen while the daemon is away: the old tunnel's failed teardown is tried again",
     {{Act::Connect, 0, 0},
      {Act::Wait, 484, 1},
      {Act::Connect, 0, 400},
      {Act::SlowTeardown, 319, 35},
      {Act::DaemonRestart, 2426, 278},
      {Act::Protocol, 3, 315},
      {Act::Stop, 0, 605},
      {Act::Stop, 0, 0}},
     explorer::kAsItCame,
     Meeting::DaemonAway},
    {"a link made again without a restart: what the daemon holds is learnt again",
     {{Act::KillSwitch, 1},
      {Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::SlowHandshake, 2000},
      {Act::LoseTunnel, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Tunnelling)},
      {Act::Relink, 0}},
     6,
     Meeting::Tunnelling},
    // The user's steps of a release whose call failed as the daemon's link dropped (the daemon slow
    // over it), then the next connect: the release lands while that attempt's tunnel is being made.
    // A link that sent the release again and handed the owner the second answer left the block down
    // until the tunnel was up; the owner that heard the failure has the block up again once its stray
    // wait has passed.
    {"a release cut off by a dropped link lands under the next attempt",
     {{Act::KillSwitch, 1},
      {Act::SlowHandshake, 12000},
      {Act::Connect, 0},
      {Act::AwaitMeeting, static_cast<int>(Meeting::Tunnelling)},
      {Act::DropDuringRelease, 3000},
      {Act::Stop, 0},
      {Act::AwaitShown, DISCONNECTED},
      {Act::Connect, 0},
      {Act::Wait, 9000}},
     5,
     Meeting::Tunnelling},
    // The same as the explorer shrank it, replayed on the link that sent the release again: every
    // step is needed (the row above pins the meeting).
    {"a release cut off by a dropped link, as shrunk",
     {{Act::KillSwitch, 1, 0},
      {Act::SlowHandshake, 12000, 0},
      {Act::Connect, 0, 0},
      {Act::DropDuringRelease, 3000, 500},
      {Act::Stop, 0, 0},
      {Act::Connect, 0, 600},
      {Act::Wait, 9000, 0}},
     explorer::kAsItCame,
     Meeting::Tunnelling},
    // DNS-leak protection's release cut off by a dropped link (the daemon slow over it for 6 s): it
    // lands once the connection is up with its protection, later than the owner's stray wait, and
    // the owner raises the protection again when its wait passes. As the explorer shrank it on the
    // link that sent the release again: the connect's own release of protection left from before
    // is the one cut off; it lands under the connection.
    {"a DNS-leak release cut off by a dropped link, as shrunk",
     {{Act::Connect, 0, 0}, {Act::DropDuringLeakOff, 6000, 0}, {Act::Wait, 9000, 0}},
     explorer::kAsItCame,
     Meeting::Connected},
    {"a DNS-leak release cut off by a dropped link lands under the next connection",
     {{Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Wait, 1500},
      {Act::DropDuringLeakOff, 6000},
      {Act::Stop, 0},
      {Act::AwaitShown, DISCONNECTED},
      {Act::Connect, 0},
      {Act::AwaitShown, CONNECTED},
      {Act::Wait, 8000}},
     8,
     Meeting::Connected},
};

TEST_F(ConnectionExplorer, KeptSequences) {
    explorer::checkKeptSequences(kKept, [this](const std::vector<Step>& steps) { return run(steps); });
}

// TKX_EXPLORER_REPLAY="{{Act::..., arg, gap}, ...}" runs that one sequence (skipped otherwise).
// A failing one is reported as a random one is (TKX_EXPLORER_SHRINK=1): shrunk, and the shrunk
// sequence replayed, to keep as a named case.
TEST_F(ConnectionExplorer, ReplaysASequence) {
    const char* text = std::getenv("TKX_EXPLORER_REPLAY");
    if (!text) GTEST_SKIP() << "TKX_EXPLORER_REPLAY names no sequence";
    const std::vector<Step> steps = parseSequence(text);
    const auto outcome = run(steps);
    if (outcome.broken.empty()) return;
    const char* shrink = std::getenv("TKX_EXPLORER_SHRINK");
    if (shrink && std::string(shrink) == "1") {
        ADD_FAILURE() << report(steps, outcome.broken);
        return;
    }
    std::string failures;
    for (const auto& b : outcome.broken) failures += "\n  " + b;
    ADD_FAILURE() << failures;
}

TEST_F(ConnectionExplorer, RandomSequencesKeepTheRules) {
    explorer::exploreRandomly(
        {"TKX_EXPLORER_SECONDS", "TKX_EXPLORER_SEED", 45, 12}, randomSequence,
        [this](const std::vector<Step>& steps) { return run(steps); },
        [this](const std::vector<Step>& steps, const std::vector<std::string>& broken) {
            return report(steps, broken);
        });
}

}  // namespace
