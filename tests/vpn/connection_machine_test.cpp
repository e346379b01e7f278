// The connection's owner on its own, event by event, without threads: the meetings of two events
// that went wrong before (a kill switch turned off and on during an attempt, a stop during a
// reconnect, a daemon that restarted, a stop from elsewhere against a pending retry, a sign-out
// during a back-end connect, a tunnel left half made, a release behind an engage, a loss nobody
// was told of, an end during the start's question, requests sent twice, a block answered false,
// a refused release, a stop or sign-out during the start's check, DNS-leak protection after a
// restart, a report about an earlier tunnel), then thousands of random sequences against the rules
// every state must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vpn/owner/ConnectionMachine.h"

namespace {

using namespace connection;
using Effects = ConnectionMachine::Effects;

const KillSwitchAnswer kEngaged{Request::Engage, true, false};
const KillSwitchAnswer kEngageRefused{Request::Engage, false, false};
const KillSwitchAnswer kReleased{Request::Release, true, false};
const KillSwitchAnswer kNoBlockLeft{Request::Ask, false, false};
const KillSwitchAnswer kBlockLeft{Request::Ask, true, false};

// The kill switch's calls among `effects`, by the name of the switch's operation.
std::vector<std::string> switchCalls(const Effects& effects) {
    static const char* const names[] = {"onConnecting", "onConnectionLost", "onConnected",    "release",
                                        "ask",          "onDisconnecting",  "onDisconnected", "shutdown"};
    std::vector<std::string> out;
    for (const Effect& e : effects)
        if (auto c = std::get_if<CallSwitch>(&e)) out.push_back(names[static_cast<int>(c->call)]);
    return out;
}

template <class T>
int count(const Effects& effects) {
    return static_cast<int>(
        std::count_if(effects.begin(), effects.end(), [](const Effect& e) { return std::holds_alternative<T>(e); }));
}

// The first effect of a kind among the effects, if any. Reading one that is not there fails the
// test (a default effect stands in), so that no check passes on whatever an empty optional held.
template <class T>
class EffectFound {
 public:
    explicit EffectFound(std::optional<T> effect) : effect_(std::move(effect)) {}
    explicit operator bool() const { return effect_.has_value(); }
    bool has_value() const { return effect_.has_value(); }
    const T* operator->() const {
        if (effect_) return &*effect_;
        ADD_FAILURE() << "an effect read is not among the effects";
        static const T none{};
        return &none;
    }

 private:
    std::optional<T> effect_;
};

template <class T>
EffectFound<T> find(const Effects& effects) {
    for (const Effect& e : effects)
        if (auto t = std::get_if<T>(&e)) return EffectFound<T>(*t);
    return EffectFound<T>(std::nullopt);
}

// A machine started as the program starts it (the daemon holds no block, the start finds no tunnel), with the kill
// switch as given, and helpers that play the peers' part.
class Machine : public ::testing::Test {
 protected:
    void start(bool killSwitch) {
        begin(killSwitch);
        startLooks();
    }
    // ... before the start has looked for a tunnel an ended program left.
    void begin(bool killSwitch) {
        m.handle(StartQuestion{false});
        m.handle(KillSwitchChoice{killSwitch});
        m.handle(kNoBlockLeft);
    }
    // The start looks for a tunnel an ended program left and finds none.
    void startLooks() {
        m.handle(StartCheck{});
        m.handle(TunnelsChecked{Found::None, 0, true});
    }
    // The user connects and the attempt chooses its server; DNS-leak protection, of which the
    // daemon's state is not known after the start, is let go, and the daemon confirms it.
    Effects connectAndChoose() {
        Effects all = m.handle(UserConnect{});
        const Effects chosen = m.handle(Prepared{m.state().attempt, 2});
        append(all, chosen);
        for (const Effect& e : all)
            if (auto l = std::get_if<CallLeak>(&e)) m.handle(LeakAnswer{l->raise, true});
        return all;
    }
    void connected() {
        m.handle(TunnelStatus{up()});
        m.handle(kReleased);
    }
    // A back-end's report about the tunnel of the attempt under way.
    StatusPack up() const { return StatusPack{CONNECTED, nullptr, m.state().attempt}; }
    StatusPack report(PROTOCOL_STATUS status) const { return StatusPack{status, nullptr, m.state().attempt}; }
    // The DNS-leak delay of the connection that came up runs out.
    Effects leakDelayPasses() { return m.handle(TimerDue{Timer::LeakDelay, m.state().leak.delayToken}); }
    // The block's stray wait armed last runs out.
    Effects strayWaitPasses() { return m.handle(TimerDue{Timer::BlockStray, m.state().block.hold.strayToken}); }
    static void append(Effects& to, const Effects& more) { to.insert(to.end(), more.begin(), more.end()); }

    ConnectionMachine m;
};

TEST_F(Machine, AConnectUnderTheKillSwitchMakesNoTunnelBeforeTheBlockIsConfirmed) {
    start(true);
    const Effects choose = connectAndChoose();
    EXPECT_EQ(switchCalls(choose), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<ConnectBackend>(choose), 0);
    EXPECT_EQ(m.state().phase(), Phase::AwaitingBlock);
    const Effects confirmed = m.handle(kEngaged);
    EXPECT_EQ(count<ConnectBackend>(confirmed), 1);
    const Effects came = m.handle(TunnelStatus{up()});
    EXPECT_EQ(switchCalls(came), (std::vector<std::string>{"onConnected"}));
    EXPECT_EQ(find<Publish>(came)->pack.status, CONNECTED);
}

// Turned off, then on again, while the attempt's tunnel is being made: the second choice raises
// the block at once, not at the next attempt.
TEST_F(Machine, KillSwitchOffThenOnDuringAnAttemptRaisesTheBlockAgain) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    ASSERT_EQ(m.state().phase(), Phase::Tunnelling);
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{false})), (std::vector<std::string>{"release"}));
    m.handle(kReleased);
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{true})), (std::vector<std::string>{"onConnecting"}));
    m.handle(kEngaged);
    EXPECT_TRUE(m.blockHeld());
}

// The daemon is asked what it holds (the link was made again) while the attempt's engage is on its
// way; the engage is confirmed, then the kill switch is turned off: the release goes out at once,
// not once the question is answered (a slow answer kept the block up past the user's choice).
TEST_F(Machine, AReleaseOfABlockKnownUpDoesNotWaitForTheQuestionOnItsWay) {
    start(true);
    connectAndChoose();
    ASSERT_EQ(switchCalls(m.handle(DaemonRelinked{})), (std::vector<std::string>{"ask"}));
    m.handle(kEngaged);
    ASSERT_EQ(m.state().phase(), Phase::Tunnelling);
    ASSERT_TRUE(m.state().block.askInFlight);
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{false})), (std::vector<std::string>{"release"}));
    // The question's answer, read before the release landed, changes nothing; the release's does.
    EXPECT_TRUE(switchCalls(m.handle(KillSwitchAnswer{Request::Ask, true, false})).empty());
    m.handle(kReleased);
    EXPECT_TRUE(m.state().block.hold.released());
}

// The same with the engage and the release crossing on their way (the kill switch turned off
// before the engage was answered) and the question asked after both: its answer tells nothing, and
// the release that settles the crossing goes out once both are answered, not once it comes.
TEST_F(Machine, AReleaseAfterACrossingDoesNotWaitForAQuestionThatTellsNothing) {
    start(true);
    connectAndChoose();
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{false})), (std::vector<std::string>{"release"}));
    ASSERT_EQ(switchCalls(m.handle(DaemonRelinked{})), (std::vector<std::string>{"ask"}));
    m.handle(kEngaged);
    EXPECT_EQ(switchCalls(m.handle(kReleased)), (std::vector<std::string>{"release"}));
    EXPECT_TRUE(switchCalls(m.handle(kBlockLeft)).empty());
    m.handle(kReleased);
    EXPECT_TRUE(m.state().block.hold.released());
}

// A location change while connected, then the user's stop before the old tunnel is down: the
// stop stands, no attempt follows the teardown.
TEST_F(Machine, AStopDuringTheReconnectsTeardownIsNotUndone) {
    start(false);
    connectAndChoose();
    connected();
    const Effects reconnect = m.handle(UserReconnect{});
    EXPECT_EQ(count<Teardown>(reconnect), 1);
    const Effects stop = m.handle(UserStop{1});
    EXPECT_EQ(count<Teardown>(stop), 0) << "the one teardown under way serves the stop";
    const Effects done = m.handle(TeardownDone{});
    EXPECT_EQ(count<Prepare>(done), 0);
    EXPECT_EQ(m.state().phase(), Phase::Idle);
    EXPECT_EQ(count<StopsSettled>(done), 1);
}

// A reconnect under the kill switch waits for its block, which the daemon refuses; the user stops
// meanwhile: the old tunnel goes at once, without waiting for a block nobody wants any more, the
// missing block is no longer told, and nothing connects after the teardown.
TEST_F(Machine, AStopWhileAReconnectWaitsForItsBlockTakesTheTunnelDownAtOnce) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    connected();
    const Effects reconnect = m.handle(UserReconnect{});
    EXPECT_EQ(switchCalls(reconnect), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<Teardown>(reconnect), 0) << "the reconnect waits for its block";
    m.handle(kEngageRefused);
    ASSERT_EQ(m.state().phase(), Phase::TearingDown);
    ASSERT_TRUE(m.state().toldMissing);
    const Effects stop = m.handle(UserStop{1});
    EXPECT_EQ(count<Teardown>(stop), 1) << "the stop waits for the refused block";
    EXPECT_EQ(switchCalls(stop), (std::vector<std::string>{"release", "onDisconnecting"}));
    EXPECT_FALSE(find<TellBlockMissing>(stop)->missing);
    const Effects done = m.handle(TeardownDone{});
    EXPECT_EQ(count<Prepare>(done), 0);
    EXPECT_EQ(m.state().phase(), Phase::Idle);
}

// The daemon restarts while the block of a lost connection is held: it is asked what it holds,
// and the block it lost is asked for again.
TEST_F(Machine, ABlockTheDaemonLostIsAskedForAgain) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(TunnelStatus{up()});
    m.handle(kReleased);
    EXPECT_EQ(switchCalls(m.handle(TunnelStatus{report(DISCONNECTED)})),
              (std::vector<std::string>{"onConnectionLost"}));
    m.handle(kEngaged);
    m.handle(DaemonLink{false});
    EXPECT_EQ(switchCalls(m.handle(DaemonLink{true})), (std::vector<std::string>{"ask"}));
    EXPECT_EQ(switchCalls(m.handle(kNoBlockLeft)), (std::vector<std::string>{"onConnectionLost"}));
}

// DNS-leak protection: asked for once the back-end's delay after the connection came up has
// passed, and again when the daemon comes back under a tunnel that outlived it (a restarted
// daemon lost it); a tunnel that went with the daemon gets none until the next one is up.
TEST_F(Machine, DnsLeakProtectionFollowsTheConnectionAndADaemonRestart) {
    start(false);
    connectAndChoose();
    const Effects came = m.handle(TunnelStatus{up()});
    EXPECT_EQ(count<CallLeak>(came), 0) << "not before the delay";
    ASSERT_EQ(find<Arm>(came)->timer, Timer::LeakDelay);
    EXPECT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
    m.handle(LeakAnswer{true, true});

    m.handle(DaemonLink{false});
    EXPECT_EQ(count<CheckTunnels>(m.handle(DaemonLink{true})), 1);
    const Effects outlived = m.handle(TunnelsChecked{Found::Up, 2, false});
    EXPECT_TRUE(find<CallLeak>(outlived)->raise) << "asked for again";
    EXPECT_EQ(m.state().phase(), Phase::Connected);
    m.handle(LeakAnswer{true, true});

    EXPECT_EQ(count<CheckTunnels>(m.handle(DaemonRelinked{})), 1);
    const Effects gone = m.handle(TunnelsChecked{Found::None, 0, false});
    EXPECT_EQ(m.state().phase(), Phase::RetryWait);
    EXPECT_FALSE(find<CallLeak>(gone)->raise) << "no tunnel, no protection without the kill switch";
    m.handle(LeakAnswer{false, true});
    // The next tunnel is protected once it is up (a TLS Plus tunnel made again after a restart
    // once ran without it while shown connected).
    m.handle(TimerDue{Timer::Retry, m.state().retryToken()});
    m.handle(Prepared{m.state().attempt, 4});
    m.handle(TunnelStatus{up()});
    EXPECT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
    // And let go as the tunnel is taken down.
    const Effects stop = m.handle(UserStop{0});
    EXPECT_EQ(count<Teardown>(stop), 1);
    EXPECT_FALSE(find<CallLeak>(stop)->raise);
}

// The daemon restarted between two looks at its link, so that only the link made again tells of
// it: the DNS-leak protection it lost under the tunnel that outlived it is asked for again.
TEST_F(Machine, DnsLeakProtectionIsAskedForAgainAfterALinkMadeAgain) {
    start(false);
    connectAndChoose();
    connected();
    EXPECT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
    m.handle(LeakAnswer{true, true});
    const Effects relinked = m.handle(DaemonRelinked{});
    EXPECT_EQ(count<CheckTunnels>(relinked), 1);
    EXPECT_EQ(count<CallLeak>(relinked), 0) << "nothing changes while the tunnels are looked at";
    const Effects outlived = m.handle(TunnelsChecked{Found::Up, 2, false});
    EXPECT_EQ(m.state().phase(), Phase::Connected);
    EXPECT_TRUE(find<CallLeak>(outlived)->raise) << "asked for again";
}

// A retry armed before a stop made elsewhere (the tray, the service's push, a sign-out) starts
// nothing when its time comes.
TEST_F(Machine, AStopFromAnySourceEndsThePendingRetry) {
    start(false);
    m.handle(UserConnect{});
    const Effects failed = m.handle(AttemptFailed{m.state().attempt, false, nullptr});
    const auto retry = find<Arm>(failed);
    ASSERT_TRUE(retry && retry->timer == Timer::Retry);
    EXPECT_EQ(find<Cancel>(m.handle(UserStop{0}))->timer, Timer::Retry);
    m.handle(TeardownDone{});
    EXPECT_EQ(count<Prepare>(m.handle(TimerDue{Timer::Retry, retry->token})), 0);
    EXPECT_EQ(m.state().phase(), Phase::Idle);
}

// A sign-out while the back-end connects: the teardown waits for it (the controller's part) and
// takes its tunnel down; a connect from the tray after it is refused.
TEST_F(Machine, SignOutTakesDownATunnelBeingMadeAndRefusesConnects) {
    start(false);
    connectAndChoose();
    ASSERT_EQ(m.state().phase(), Phase::Tunnelling);
    EXPECT_EQ(count<Teardown>(m.handle(SignOut{})), 1);
    EXPECT_EQ(count<Prepare>(m.handle(UserConnect{})), 0);
    m.handle(TeardownDone{});
    EXPECT_EQ(count<Prepare>(m.handle(UserConnect{})), 0);
    EXPECT_EQ(m.state().phase(), Phase::Idle);
    EXPECT_TRUE(m.handle(TunnelStatus{up()}).empty()) << "no request after the end";
}

// The start finds a tunnel an ended program was still making: it is followed (CONNECTING, under
// the kill switch), not left unseen, and it is attached to, never made again.
TEST_F(Machine, AHalfMadeTunnelFoundAtTheStartIsFollowed) {
    start(true);
    EXPECT_TRUE(find<CheckTunnels>(m.handle(StartCheck{}))->forStart);
    const Effects adopt = m.handle(TunnelsChecked{Found::Started, 3, true});
    EXPECT_EQ(find<StartAnswered>(adopt)->found, Found::Started);
    EXPECT_EQ(find<Attach>(adopt)->backend, 3);
    EXPECT_EQ(count<ConnectBackend>(adopt), 0);
    EXPECT_EQ(find<Publish>(adopt)->pack.status, CONNECTING);
    EXPECT_EQ(switchCalls(adopt), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(find<Publish>(m.handle(TunnelStatus{up()}))->pack.status, CONNECTED);
}

// What lands while the start looks for a tunnel left running: a stop or a sign-out has what it
// finds taken down (once taken over it ended connected), a connect of the user's takes it over or
// begins an attempt, and the start's own connect after a stop is refused.
TEST_F(Machine, WhatLandsDuringTheStartsCheck) {
    struct Row {
        const char* name;
        Event during;
        Found found;
        bool takenDown, attached, attempt;
    };
    const Row rows[] = {
        {"a stop, a tunnel up", UserStop{0}, Found::Up, true, false, false},
        {"a stop, a tunnel being made", UserStop{0}, Found::Started, true, false, false},
        {"a stop, nothing", UserStop{0}, Found::None, false, false, false},
        {"a sign-out, a tunnel up", SignOut{}, Found::Up, true, false, false},
        {"a connect, a tunnel up", UserConnect{}, Found::Up, false, true, false},
        {"a connect, nothing", UserConnect{}, Found::None, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m = ConnectionMachine{};
        start(false);
        m.handle(StartCheck{});
        m.handle(row.during);
        const Effects answer = m.handle(TunnelsChecked{row.found, 2, true});
        EXPECT_EQ(count<Teardown>(answer), row.takenDown ? 1 : 0);
        EXPECT_EQ(count<Attach>(answer), row.attached ? 1 : 0);
        EXPECT_EQ(count<Prepare>(answer), row.attempt ? 1 : 0);
        EXPECT_EQ(find<StartAnswered>(answer)->found, row.attached ? row.found : Found::None);
        if (row.takenDown) m.handle(TeardownDone{});
        EXPECT_EQ(count<Prepare>(m.handle(StartConnect{})), 0) << "the user acted: no connect at start";
        EXPECT_EQ(m.state().phase(), row.attached ? Phase::Connected : row.attempt ? Phase::Preparing : Phase::Idle);
    }
}

// A sign-out before the start has looked for a tunnel an ended program left: it looks, and what
// it finds is taken down, not taken over, also when a new session began meanwhile.
TEST_F(Machine, ASignOutBeforeTheStartsCheckTakesDownWhatAnEndedProgramLeft) {
    begin(false);
    const auto check = find<CheckTunnels>(m.handle(SignOut{}));
    ASSERT_TRUE(check.has_value()) << "the tunnel an ended program left stays under the sign-in page";
    EXPECT_TRUE(check->forStart);
    m.handle(SignIn{});
    const Effects answer = m.handle(TunnelsChecked{Found::Up, 2, true});
    EXPECT_EQ(find<Teardown>(answer)->backend, 2);
    EXPECT_EQ(count<Attach>(answer), 0);
    m.handle(TeardownDone{});
    EXPECT_EQ(m.state().phase(), Phase::Idle);
}

// Signed out before the start's check, signed in again, and a connect while the sign-out's check
// runs: what the check finds is taken down, and then the user's connect is carried out (it was
// lost: the owner stood idle with the connection wanted, and let the block go).
TEST_F(Machine, AConnectDuringASignOutsCheckIsCarriedOutAfterIt) {
    begin(true);
    ASSERT_TRUE(find<CheckTunnels>(m.handle(SignOut{})).has_value());
    m.handle(SignIn{});
    m.handle(UserConnect{});
    EXPECT_EQ(count<Prepare>(m.handle(TunnelsChecked{Found::None, 0, true})), 1) << "nothing found: it connects";

    ConnectionMachine other;
    other.handle(StartQuestion{false});
    other.handle(KillSwitchChoice{true});
    other.handle(kNoBlockLeft);
    other.handle(SignOut{});
    other.handle(SignIn{});
    other.handle(UserConnect{});
    const Effects found = other.handle(TunnelsChecked{Found::Up, 2, true});
    EXPECT_EQ(count<Attach>(found), 0) << "what an ended program left is not taken over";
    EXPECT_TRUE(switchCalls(found).empty()) << "the block raised at the connect stays for it";
    EXPECT_EQ(find<Teardown>(other.handle(kEngaged))->backend, 2);
    EXPECT_EQ(count<Prepare>(other.handle(TeardownDone{})), 1) << "then the user's connect";
}

// A sign-out during the start's check, and a new sign-in before its answer: what it finds is
// taken down, not taken over by the new session's start (it was).
TEST_F(Machine, ASignOutDuringTheStartsCheckTakesDownWhatItFindsAfterASignIn) {
    start(false);
    ASSERT_TRUE(find<CheckTunnels>(m.handle(StartCheck{})).has_value());
    m.handle(SignOut{});
    m.handle(SignIn{});
    const Effects answer = m.handle(TunnelsChecked{Found::Up, 2, true});
    EXPECT_EQ(count<Attach>(answer), 0);
    EXPECT_EQ(find<Teardown>(answer)->backend, 2);
}

// A connect before the start has looked for a tunnel an ended program left (the page and the
// tray offer it before the account's data): the look comes first, as for a connect during the
// start's check. What it finds is taken over whichever back-end made it (a tunnel of another
// back-end than the attempt's ran on beside the new one); when it finds none the attempt begins.
// The start's check that comes meanwhile is answered by that look.
TEST_F(Machine, AConnectBeforeTheStartsCheckLooksFirst) {
    struct Row {
        const char* what;
        Found found;
        int backend;
    };
    for (const Row& row : {Row{"nothing left", Found::None, 0}, Row{"a tunnel up", Found::Up, 1},
                           Row{"a tunnel being made", Found::Started, 2}}) {
        SCOPED_TRACE(row.what);
        m = ConnectionMachine{};
        begin(true);
        const Effects connect = m.handle(UserConnect{});
        const auto check = find<CheckTunnels>(connect);
        ASSERT_TRUE(check.has_value()) << "the attempt began before the look";
        EXPECT_TRUE(check->forStart);
        EXPECT_EQ(count<Prepare>(connect), 0);
        EXPECT_EQ(count<StartAnswered>(m.handle(StartCheck{})), 0) << "answered before the look was";
        const Effects answer = m.handle(TunnelsChecked{row.found, row.backend, true});
        EXPECT_EQ(find<StartAnswered>(answer)->found, row.found);
        const auto attach = find<Attach>(answer);
        EXPECT_EQ(attach.has_value(), row.found != Found::None);
        if (attach) {
            EXPECT_EQ(attach->backend, row.backend);
        }
        EXPECT_EQ(count<Prepare>(answer), row.found == Found::None ? 1 : 0);
    }
}

// A connect under the kill switch before or while the start looks for a tunnel an ended program
// left: the block goes up at once, however long the look takes (a slow look let the traffic out
// for half a minute under "Connecting"); what the look finds decides what is taken over, and the
// block stays for the attempt when it finds none.
TEST_F(Machine, AConnectDuringTheStartsLookRaisesTheBlockAtOnce) {
    using Calls = std::vector<std::string>;
    struct Row {
        const char* what;
        bool checkFirst;  // the start's check came before the connect
        Found found;
        Calls after;  // the switch's calls as the look answers
    };
    const Row rows[] = {
        {"a connect before the start's check, nothing found", false, Found::None, {}},
        {"a connect during the start's check, nothing found", true, Found::None, {}},
        {"a connect during the start's check, a tunnel up found", true, Found::Up, {"onConnected"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m = ConnectionMachine{};
        begin(true);
        if (row.checkFirst) m.handle(StartCheck{});
        EXPECT_EQ(switchCalls(m.handle(UserConnect{})), Calls{"onConnecting"});
        ASSERT_EQ(m.state().phase(), Phase::Checking);
        m.handle(kEngaged);
        EXPECT_TRUE(m.blockHeld());
        const Effects answer = m.handle(TunnelsChecked{row.found, 2, true});
        EXPECT_EQ(switchCalls(answer), row.after);
        EXPECT_EQ(count<Prepare>(answer), row.found == Found::None ? 1 : 0);
    }
}

// A stop during the start's check after the user's stop: nothing can connect after it, so a block
// kept for the start goes at once, not once the check is answered.
TEST_F(Machine, AStopDuringTheStartsCheckLetsAKeptBlockGoAtOnce) {
    m.handle(StartQuestion{true});
    m.handle(KillSwitchChoice{true});
    m.handle(kBlockLeft);
    ASSERT_TRUE(m.state().block.keptForStart);
    m.handle(StartCheck{});
    EXPECT_EQ(switchCalls(m.handle(UserStop{})), std::vector<std::string>{"release"});
}

// The new session's start takes over a tunnel while a stop from before its sign-in still settles:
// who waits for the stop goes on (it waited for the end of the connection taken over).
TEST_F(Machine, AStartsTakeoverOvertakingAStopLetsItsWaitersGoOn) {
    m.handle(StartQuestion{false});
    m.handle(KillSwitchChoice{true});
    ASSERT_EQ(switchCalls(m.handle(kBlockLeft)), std::vector<std::string>{"release"});
    ASSERT_TRUE(find<CheckTunnels>(m.handle(SignOut{})).has_value());
    m.handle(TunnelsChecked{Found::None, 0, true});
    EXPECT_EQ(count<StopsSettled>(m.handle(UserStop{1})), 0) << "its release is on its way";
    m.handle(SignIn{});
    m.handle(StartCheck{});
    const Effects taken = m.handle(TunnelsChecked{Found::Up, 2, true});
    ASSERT_EQ(count<Attach>(taken), 1);
    EXPECT_EQ(count<StopsSettled>(taken), 1);
}

// A release whose call failed, its stray wait passed while an engage is on its way: the block is
// then not wanted (a sign-out), and a release goes out past the engage at once (it waited for the
// engage's answer, which may never come before the daemon restarts).
TEST_F(Machine, AReleaseGoesOutPastAnEngageAfterAStrayWait) {
    m.handle(StartQuestion{false});
    m.handle(KillSwitchChoice{true});
    ASSERT_EQ(switchCalls(m.handle(KillSwitchAnswer{Request::Ask, false, true})), std::vector<std::string>{"release"});
    startLooks();
    m.handle(UserConnect{});
    m.handle(KillSwitchAnswer{Request::Release, false, true});
    ASSERT_EQ(switchCalls(m.handle(Prepared{m.state().attempt, 2})), std::vector<std::string>{"onConnecting"});
    m.handle(TimerDue{Timer::BlockStray, m.state().block.hold.strayToken});
    EXPECT_EQ(switchCalls(m.handle(SignOut{})), (std::vector<std::string>{"shutdown", "release"}));
}

// A connect that comes while a stop is still settling: who waits for the stop goes on at once,
// not at the end of the connection that follows (a quit waited for ever).
TEST_F(Machine, AConnectOvertakingAStopLetsItsWaitersGoOn) {
    start(false);
    connectAndChoose();
    connected();
    const Effects stop = m.handle(UserStop{1});
    ASSERT_EQ(count<Teardown>(stop), 1);
    EXPECT_EQ(count<StopsSettled>(stop), 0);
    EXPECT_EQ(count<StopsSettled>(m.handle(UserConnect{})), 1);
    EXPECT_EQ(count<StopsSettled>(m.handle(TeardownDone{})), 0) << "settled once";
}

// Kill switch on, the daemon engages but answers false: the block it may hold is let go when the
// user stops (it once stayed up behind "Not connected" until the next start).
TEST_F(Machine, ABlockAnsweredFalseIsReleasedWhenNotWanted) {
    start(true);
    connectAndChoose();
    const Effects refused = m.handle(kEngageRefused);
    EXPECT_EQ(find<TellBlockMissing>(refused)->missing, true);
    EXPECT_EQ(find<Arm>(refused)->timer, Timer::BlockRetry);
    const Effects stop = m.handle(UserStop{1});
    EXPECT_EQ(switchCalls(stop), (std::vector<std::string>{"release"}));
    EXPECT_EQ(find<Cancel>(stop)->timer, Timer::BlockRetry);
    EXPECT_EQ(count<StopsSettled>(stop), 0) << "the stop ends once the release is answered";
    EXPECT_EQ(count<StopsSettled>(m.handle(kReleased)), 1);
}

// A release the daemon refuses is asked again, sooner first and then with a growing wait, and
// told; a confirmed one ends it. Refused during a crossing, the one that settles the crossing goes
// out at once.
TEST_F(Machine, ARefusedReleaseIsAskedAgainWithAGrowingWaitAndTold) {
    const KillSwitchAnswer refused{Request::Release, false, false};
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    Effects stop = m.handle(UserStop{0});
    append(stop, m.handle(TeardownDone{}));
    EXPECT_EQ(switchCalls(stop), (std::vector<std::string>{"release", "onDisconnecting", "onDisconnected"}));
    for (int n = 1; n <= 3; ++n) {
        const Effects again = m.handle(refused);
        EXPECT_TRUE(switchCalls(again).empty());
        const auto wait = find<Arm>(again);
        ASSERT_TRUE(wait);
        EXPECT_EQ(wait->refused, n) << "the wait grows with each refusal";
        if (n == 1) {
            EXPECT_EQ(find<TellReleaseFailing>(again)->failing, true);
        }
        EXPECT_EQ(switchCalls(m.handle(TimerDue{Timer::BlockRetry, wait->token})),
                  (std::vector<std::string>{"release"}));
    }
    EXPECT_EQ(find<TellReleaseFailing>(m.handle(kReleased))->failing, false);

    // The kill switch turned off while an engage is on its way; the release crossing it is
    // refused: once both are answered another release goes at once, not after a wait.
    connectAndChoose();
    m.handle(KillSwitchChoice{false});
    EXPECT_TRUE(switchCalls(m.handle(refused)).empty());
    const Effects settled = m.handle(kEngaged);
    EXPECT_EQ(switchCalls(settled), (std::vector<std::string>{"release"}));
    EXPECT_EQ(count<Arm>(settled), 0);
}

// A sign-out whose teardown failed with the daemon away: the tunnel it left is taken down once
// the daemon is back (and tried again after a wait until then), not left behind the sign-out.
TEST_F(Machine, ATeardownThatFailedIsTriedAgain) {
    start(false);
    connectAndChoose();
    connected();
    m.handle(DaemonLink{false});
    EXPECT_EQ(count<Teardown>(m.handle(SignOut{})), 1);
    const Effects failed = m.handle(TeardownDone{true});
    const auto wait = find<Arm>(failed);
    ASSERT_TRUE(wait && wait->timer == Timer::TeardownRetry);
    EXPECT_EQ(count<Teardown>(m.handle(DaemonLink{true})), 1) << "at once when the daemon is back";
    EXPECT_EQ(count<Arm>(m.handle(TeardownDone{false})), 0);
    EXPECT_FALSE(m.state().tunnelMayRun);
    EXPECT_TRUE(m.handle(TimerDue{Timer::TeardownRetry, wait->token}).empty());
}

// Signed out and settled: the daemon going away and coming back, or its link made again, asks
// nothing and sends nothing (the sign-out's end confirmed what it holds); signed in again, a
// connect goes on from there.
TEST_F(Machine, AfterASignOutTheDaemonsReturnSendsNothing) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    connected();
    m.handle(SignOut{});
    m.handle(TeardownDone{});
    m.handle(LeakAnswer{false, true});
    ASSERT_EQ(m.state().phase(), Phase::Idle);
    m.handle(DaemonLink{false});
    Effects back = m.handle(DaemonLink{true});
    append(back, m.handle(DaemonRelinked{}));
    EXPECT_TRUE(switchCalls(back).empty());
    EXPECT_EQ(count<CallLeak>(back) + count<CheckTunnels>(back), 0);
    m.handle(SignIn{});
    EXPECT_EQ(count<Prepare>(m.handle(UserConnect{})), 1);
}

// A report about the tunnel of an earlier attempt (asked for before a reconnect) says nothing of
// the tunnel made now.
TEST_F(Machine, AReportAboutAnEarlierTunnelIsIgnored) {
    start(false);
    connectAndChoose();
    connected();
    const StatusPack earlier = up();
    m.handle(UserReconnect{});
    m.handle(TeardownDone{});
    m.handle(Prepared{m.state().attempt, 2});
    ASSERT_EQ(m.state().phase(), Phase::Tunnelling);
    EXPECT_TRUE(m.handle(TunnelStatus{earlier}).empty());
    EXPECT_EQ(m.state().phase(), Phase::Tunnelling);
}

// A reconnect under the kill switch waits for the block; the daemon goes away meanwhile: the old
// connection is no longer shown up.
TEST_F(Machine, AReconnectWaitingForItsBlockIsNotShownUpWithoutTheDaemon) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    connected();
    m.handle(UserReconnect{});
    m.handle(kEngageRefused);
    ASSERT_EQ(m.state().phase(), Phase::TearingDown);
    EXPECT_EQ(find<Publish>(m.handle(DaemonLink{false}))->pack.status, CONNECTING);
}

// A reconnect under the kill switch waits for its block (refused) while the old tunnel is still
// shown connected; that tunnel goes meanwhile (its back-end reports the drop, or a restart of the
// daemon took it): the page no longer shows it up and hears of the loss, and the reconnect goes on
// once the block is confirmed.
TEST_F(Machine, TheOldTunnelGoingWhileAReconnectWaitsForItsBlockIsALoss) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "a daemon restart took it" : "its back-end reports the drop");
        m = ConnectionMachine{};
        start(true);
        connectAndChoose();
        m.handle(kEngaged);
        connected();
        const StatusPack oldTunnelDropped = report(DISCONNECTED);
        m.handle(UserReconnect{});
        m.handle(kEngageRefused);
        ASSERT_EQ(m.state().phase(), Phase::TearingDown);
        ASSERT_EQ(m.state().shown, CONNECTED);
        Effects lost;
        if (restart) {
            const Effects relinked = m.handle(DaemonRelinked{});
            ASSERT_TRUE(find<CheckTunnels>(relinked)) << "what the daemon runs is looked at again";
            m.handle(kNoBlockLeft);
            lost = m.handle(TunnelsChecked{Found::None, 0, false});
        } else {
            lost = m.handle(TunnelStatus{oldTunnelDropped});
        }
        ASSERT_TRUE(find<Publish>(lost));
        EXPECT_EQ(find<Publish>(lost)->pack.status, CONNECTING);
        ASSERT_TRUE(find<TellLoss>(lost));
        EXPECT_EQ(find<TellLoss>(lost)->loss, ConnectionLoss::Reconnecting);
        if (m.state().block.hold.retryArmed) m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken});
        const Effects engaged = m.handle(kEngaged);
        EXPECT_TRUE(find<Teardown>(engaged)) << "the reconnect's teardown runs once the block is confirmed";
        EXPECT_EQ(find<TellLoss>(engaged)->loss, ConnectionLoss::ReconnectingTrafficHeld);
    }
}

// Another protocol chosen while the daemon is away: the old tunnel's teardown fails, and the next
// attempt (which another back-end may make) waits until that teardown was tried again and worked,
// so that the old tunnel is not left running; a stop meanwhile leaves the teardown to its retry.
TEST_F(Machine, AReconnectsFailedTeardownIsTriedAgainBeforeTheNextAttempt) {
    for (const bool stopMeanwhile : {false, true}) {
        SCOPED_TRACE(stopMeanwhile ? "stopped meanwhile" : "the reconnect goes on");
        m = ConnectionMachine{};
        start(false);
        connectAndChoose();
        m.handle(TunnelStatus{up()});
        m.handle(DaemonLink{false});
        ASSERT_EQ(find<Teardown>(m.handle(UserReconnect{}))->backend, 2);
        const Effects failed = m.handle(TeardownDone{true});
        EXPECT_EQ(count<Prepare>(failed), 0) << "no attempt while the old tunnel may still run";
        ASSERT_TRUE(find<Arm>(failed));
        EXPECT_EQ(find<Arm>(failed)->timer, Timer::TeardownRetry);
        EXPECT_EQ(m.state().shown, CONNECTING);
        if (stopMeanwhile) {
            m.handle(UserStop{0});
            EXPECT_EQ(m.state().shown, DISCONNECTING) << "the old tunnel may still run";
        }
        const Effects back = m.handle(DaemonLink{true});
        ASSERT_TRUE(find<Teardown>(back)) << "the old tunnel's teardown is tried again";
        EXPECT_EQ(find<Teardown>(back)->backend, 2);
        const Effects done = m.handle(TeardownDone{false});
        EXPECT_EQ(count<Prepare>(done), stopMeanwhile ? 0 : 1);
    }
}

// A failed teardown leaves the last tunnel possibly running; the user's next connect may be
// another back-end's, whose connect would not replace it: the teardown is tried again first.
TEST_F(Machine, AConnectAfterAFailedTeardownTriesThatTeardownAgainFirst) {
    start(false);
    connectAndChoose();
    connected();
    ASSERT_EQ(find<Teardown>(m.handle(UserStop{0}))->backend, 2);
    ASSERT_EQ(find<Arm>(m.handle(TeardownDone{true}))->timer, Timer::TeardownRetry);
    const Effects connect = m.handle(UserConnect{});
    EXPECT_EQ(count<Prepare>(connect), 0) << "no attempt while the old tunnel may still run";
    ASSERT_TRUE(find<Teardown>(connect)) << "the failed teardown is tried again";
    EXPECT_EQ(find<Teardown>(connect)->backend, 2);
    EXPECT_EQ(count<Prepare>(m.handle(TeardownDone{false})), 1);
}

// The daemon restarts while the attempt's tunnel is being made and the look afterwards finds
// none: the back-end's connect may still be under way and make it, so it is taken down before
// the next attempt (which may be another back-end's).
TEST_F(Machine, ATunnelBeingMadeThatWentWithTheDaemonIsTakenDownBeforeTheNextAttempt) {
    start(false);
    connectAndChoose();
    m.handle(TunnelStatus{report(CONNECTING)});
    m.handle(DaemonLink{false});
    m.handle(DaemonLink{true});
    m.handle(kNoBlockLeft);
    const Effects none = m.handle(TunnelsChecked{Found::None, 0, false});
    EXPECT_EQ(count<Prepare>(none), 0);
    ASSERT_TRUE(find<Teardown>(none)) << "what the connect under way may still make is taken down";
    EXPECT_EQ(find<Teardown>(none)->backend, 2);
    EXPECT_EQ(count<Prepare>(m.handle(TeardownDone{false})), 1);
}

// Every failure arms the stray wait again, also one that comes while it runs: a release whose call
// failed last is as likely to land as the first, so the block confirmed after both is counted on
// only once the wait has passed since the last (a wait armed once left the owner counting on a
// block that release could still take down).
TEST_F(Machine, EveryFailedCallArmsTheStrayWaitAgain) {
    const KillSwitchAnswer releaseFailed{Request::Release, false, true};
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(UserStop{0});
    const auto first = find<Arm>(m.handle(releaseFailed));
    ASSERT_TRUE(first && first->timer == Timer::BlockStray);
    m.handle(TeardownDone{false});
    ASSERT_EQ(switchCalls(m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken})),
              std::vector<std::string>{"release"});
    const Effects again = m.handle(releaseFailed);
    const auto second = find<Arm>(again);
    ASSERT_TRUE(second.has_value()) << "the wait was not armed again";
    EXPECT_EQ(second->timer, Timer::BlockStray);
    EXPECT_NE(second->token, first->token);
    connectAndChoose();
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 0);
    const Effects firstDue = m.handle(TimerDue{Timer::BlockStray, first->token});
    EXPECT_TRUE(switchCalls(firstDue).empty()) << "the first failure's wait no longer counts";
    EXPECT_EQ(count<ConnectBackend>(firstDue), 0);
    EXPECT_EQ(switchCalls(m.handle(TimerDue{Timer::BlockStray, second->token})),
              std::vector<std::string>{"onConnecting"});
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 1);
}

// Refused releases make the wait before the next one grow; a confirmed release starts the count
// again: the next refusal is asked again as soon as the first one was.
TEST_F(Machine, AConfirmedReleaseStartsTheRefusalsAgain) {
    const KillSwitchAnswer refused{Request::Release, false, false};
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(UserStop{0});
    m.handle(TeardownDone{false});
    EXPECT_EQ(find<Arm>(m.handle(refused))->refused, 1);
    m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken});
    EXPECT_EQ(find<Arm>(m.handle(refused))->refused, 2);
    m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken});
    m.handle(kReleased);
    EXPECT_EQ(m.state().block.hold.refusedLifts, 0);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(UserStop{0});
    m.handle(TeardownDone{false});
    EXPECT_EQ(find<Arm>(m.handle(refused))->refused, 1) << "the count went on from before the confirmed release";
}

// A look whose back-end question failed is "unknown", never "none": the tunnel it was about may
// run, so it is taken down before the next attempt, which may be another back-end's (after a
// relink whose look failed, a protocol change left the old back-end's tunnel running behind "Not
// connected" beside the new one). The page does not show it up meanwhile.
TEST_F(Machine, ALookThatCannotTellTakesTheTunnelDownBeforeTheNextAttempt) {
    struct Row {
        const char* what;
        bool atStart;                // the start's look, with the user's connect; else a look after a relink
        PROTOCOL_STATUS lastReport;  // the back-end's last word before the relink
    };
    const Row rows[] = {
        {"connected, then a relink", false, CONNECTED},
        {"a loss, then a relink", false, CONNECTING},
        {"the start's look, the user connecting", true, CONNECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m = ConnectionMachine{};
        begin(false);
        if (row.atStart) {
            ASSERT_TRUE(find<CheckTunnels>(m.handle(UserConnect{})).has_value());
        } else {
            startLooks();
            connectAndChoose();
            connected();
            if (row.lastReport != CONNECTED) m.handle(TunnelStatus{report(row.lastReport)});
            ASSERT_EQ(count<CheckTunnels>(m.handle(DaemonRelinked{})), 1);
        }
        const Effects doubt = m.handle(TunnelsChecked{Found::Unknown, 2, row.atStart});
        ASSERT_TRUE(find<Teardown>(doubt).has_value()) << "read as no tunnel";
        EXPECT_EQ(find<Teardown>(doubt)->backend, 2);
        EXPECT_EQ(count<Prepare>(doubt), 0);
        EXPECT_NE(m.state().shown, CONNECTED);
        m.handle(UserReconnect{});  // another protocol meanwhile
        Effects after = m.handle(TeardownDone{});
        if (row.atStart) {
            // Another back-end than the one named may run a tunnel an ended program left: the start
            // looks again (after the retry's wait) before any attempt.
            EXPECT_EQ(count<Prepare>(after), 0);
            const auto wait = find<Arm>(after);
            ASSERT_TRUE(wait.has_value() && wait->timer == Timer::Retry);
            ASSERT_EQ(count<CheckTunnels>(m.handle(TimerDue{Timer::Retry, wait->token})), 1) << "looks again";
            after = m.handle(TunnelsChecked{Found::None, 0, true});
        }
        const auto next = find<Prepare>(after);
        ASSERT_TRUE(next.has_value()) << "the connection is made again after it";
        EXPECT_EQ(count<ConnectBackend>(m.handle(Prepared{next->attempt, 3})), 1);
    }
}

// The user lets the block go while its engage is still at the daemon: the release goes out at
// once; the engage took after all, so one more release follows once both are answered.
TEST_F(Machine, AReleaseGoesOutPastAnEngageOnItsWay) {
    start(true);
    connectAndChoose();
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{false})), (std::vector<std::string>{"release"}));
    EXPECT_TRUE(switchCalls(m.handle(kReleased)).empty());
    EXPECT_EQ(switchCalls(m.handle(kEngaged)), (std::vector<std::string>{"release"}));
    EXPECT_TRUE(switchCalls(m.handle(kReleased)).empty());
}

TEST_F(Machine, ALossIsToldAndSoIsTheBlockHoldingTheTraffic) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    connected();
    const Effects lost = m.handle(TunnelStatus{report(CONNECTING)});
    EXPECT_EQ(switchCalls(lost), (std::vector<std::string>{"onConnectionLost"})) << "the block goes up at the loss";
    EXPECT_EQ(find<TellLoss>(lost)->loss, ConnectionLoss::Reconnecting);
    EXPECT_EQ(find<Publish>(lost)->pack.status, CONNECTING);
    EXPECT_EQ(find<TellLoss>(m.handle(kEngaged))->loss, ConnectionLoss::ReconnectingTrafficHeld);
    EXPECT_EQ(find<TellLoss>(m.handle(TunnelStatus{up()}))->loss, ConnectionLoss::None);
}

// The program ends while the start still asks the daemon about a block left behind: the release
// goes out without waiting for the answer, and the answer keeps nothing.
TEST_F(Machine, TheEndDuringTheStartsQuestionKeepsNoBlock) {
    m.handle(StartQuestion{true});
    m.handle(KillSwitchChoice{true});
    EXPECT_EQ(switchCalls(m.handle(End{})), (std::vector<std::string>{"release"}));
    EXPECT_TRUE(switchCalls(m.handle(kBlockLeft)).empty());
    EXPECT_TRUE(switchCalls(m.handle(kReleased)).empty());
    EXPECT_FALSE(m.state().block.keptForStart);
}

// An engage whose call failed as the link dropped is still carried out by the daemon afterwards:
// it stays "may still land" through the new link's "no", an engage, the connection and its release,
// so the owner never believes nothing held meanwhile. The user's stop releases after it (it may
// have landed), and once the stray wait has passed, what it did is not known and one more release
// goes out, as nobody wants the block.
TEST_F(Machine, AnEngageWhoseCallFailedMayStillLand) {
    using Calls = std::vector<std::string>;
    const KillSwitchAnswer engageFailed{Request::Engage, false, true};
    start(true);
    connectAndChoose();
    const Effects failed = m.handle(engageFailed);
    ASSERT_TRUE(find<Arm>(failed));
    EXPECT_EQ(find<Arm>(failed)->timer, Timer::BlockStray);
    m.handle(DaemonLink{false});
    m.handle(DaemonLink{true});
    m.handle(kNoBlockLeft);
    EXPECT_FALSE(m.state().block.hold.released()) << "the failed engage may still land";
    m.handle(kEngaged);
    connected();
    EXPECT_FALSE(m.state().block.hold.released());
    EXPECT_EQ(switchCalls(m.handle(UserStop{0})), (Calls{"release", "onDisconnecting"}));
    m.handle(TeardownDone{false});
    m.handle(kReleased);
    EXPECT_FALSE(m.state().block.hold.released());
    // Here the first engage puts the block up at the daemon after that release; once the wait has
    // passed, a release goes out after it. The engage may still land later: the owner never counts
    // the block as gone for good.
    EXPECT_EQ(switchCalls(strayWaitPasses()), Calls{"release"});
    m.handle(kReleased);
    EXPECT_EQ(m.state().block.hold.daemon, Holds::Down);
    EXPECT_FALSE(m.state().block.hold.released());
}

// An engage whose call failed may land long after its stray wait (one landed 6.4 s after its
// failure and held the traffic behind "Not connected" until the next start): each let-go of the
// user's releases after it, whatever the owner believes the daemon holds.
TEST_F(Machine, EachLetGoReleasesAfterAnEngageThatMayStillLand) {
    struct Row {
        const char* letGo;
        Event event;
    };
    const Row rows[] = {
        {"a stop", UserStop{1}},
        {"the kill switch turned off", KillSwitchChoice{false}},
        {"a sign-out", SignOut{}},
        {"the end", End{}},
    };
    const auto releases = [](const Effects& effects) {
        const auto calls = switchCalls(effects);
        return std::count(calls.begin(), calls.end(), std::string("release"));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.letGo);
        m = ConnectionMachine{};
        start(true);
        connectAndChoose();
        m.handle(KillSwitchAnswer{Request::Engage, false, true});
        m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken});
        m.handle(kEngaged);
        connected();
        EXPECT_EQ(releases(strayWaitPasses()), 1) << "once more after the stray wait";
        m.handle(kReleased);
        ASSERT_EQ(m.state().block.hold.daemon, Holds::Down) << "the daemon said it holds none";
        EXPECT_EQ(releases(m.handle(row.event)), 1);
        m.handle(kReleased);
        if (std::holds_alternative<End>(row.event)) continue;
        EXPECT_EQ(releases(m.handle(UserStop{0})), 1) << "and again at the next let-go";
    }
}

// The program ends while an engage whose call failed is likely still to land (one landed just after
// the end and held the traffic until the next start, untold): the end waits out its stray wait and
// releases after it. The end has settled once its releases are answered; what it leaves is the
// block the daemon said it kept (its release refused), one that may stay when an engage that failed
// may land later still (nothing can tell), or nothing once the last release was confirmed.
TEST_F(Machine, TheEndReleasesAfterAnEngageThatMayStillLand) {
    const KillSwitchAnswer engageFailed{Request::Engage, false, true};
    const KillSwitchAnswer refused{Request::Release, false, false};
    struct Row {
        const char* what;
        bool engageFails;       // the attempt's engage fails (else it is confirmed)
        bool failsAfterTheEnd;  // ... as the end's release is on its way
        KillSwitchAnswer lastRelease;
        BlockLeft left;
    };
    const Row rows[] = {
        {"the block up, its release confirmed", false, false, kReleased, BlockLeft::Nothing},
        {"the block up, its release refused", false, false, refused, BlockLeft::Kept},
        {"an engage failed before the end", true, false, kReleased, BlockLeft::May},
        {"an engage on its way fails after the end", true, true, kReleased, BlockLeft::May},
        {"an engage failed before the end, the release refused", true, false, refused, BlockLeft::Kept},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m = ConnectionMachine{};
        start(true);
        connectAndChoose();
        if (!row.failsAfterTheEnd) m.handle(row.engageFails ? engageFailed : kEngaged);
        const Effects end = m.handle(End{});
        EXPECT_EQ(switchCalls(end), std::vector<std::string>{"release"});
        if (row.failsAfterTheEnd) m.handle(engageFailed);
        if (row.engageFails) {
            for (int n = 0; n < 3 && m.state().block.hold.lifts > 0; ++n) m.handle(kReleased);
            EXPECT_FALSE(m.endSettled()) << "the failed engage's wait runs";
            EXPECT_EQ(switchCalls(strayWaitPasses()), std::vector<std::string>{"release"}) << "after it";
        }
        EXPECT_FALSE(m.endSettled()) << "the last release is on its way";
        m.handle(row.lastRelease);
        // A refused release waits for its retry; the quit's bounded wait tells what is left then.
        EXPECT_EQ(m.endSettled(), row.lastRelease.ok);
        EXPECT_EQ(m.endLeft().block, row.left);
        EXPECT_FALSE(m.endLeft().leak);
    }
}

// After the end, a release the daemon refused (or whose call failed) is asked again at the
// program's own pace, 1, 2, 4 s..., for as long as the quit's bounded wait lets the program run;
// never at once (a refused DNS-leak release was sent again 3,536 times in 12 s, a refused release
// of the block about 210 times a second). The end has not settled meanwhile, and what it leaves is
// told: the block the daemon kept, DNS-leak protection that may stay; nothing once a retry was
// confirmed.
TEST_F(Machine, TheEndAsksARefusedReleaseAgainAtTheProgramsPace) {
    struct Row {
        const char* what;
        bool leak;    // DNS-leak protection's release, else the block's
        bool failed;  // the call fails, else the daemon answers false
        EndLeft left;
    };
    const Row rows[] = {
        {"the block's release refused", false, false, EndLeft{BlockLeft::Kept, false}},
        {"the block's release failed", false, true, EndLeft{BlockLeft::May, false}},
        {"DNS-leak protection's release refused", true, false, EndLeft{BlockLeft::Nothing, true}},
        {"DNS-leak protection's release failed", true, true, EndLeft{BlockLeft::Nothing, true}},
    };
    const auto releases = [](const Effects& effects, bool leak) {
        int n = 0;
        for (const Effect& e : effects) {
            if (auto l = std::get_if<CallLeak>(&e); l && leak && !l->raise) ++n;
            if (auto c = std::get_if<CallSwitch>(&e); c && !leak && c->call == SwitchCall::Release) ++n;
        }
        return n;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m = ConnectionMachine{};
        start(true);
        connectAndChoose();
        m.handle(kEngaged);
        if (row.leak) {
            // Connected with DNS-leak protection, then the tunnel lost: the end lets the protection go.
            connected();
            leakDelayPasses();
            m.handle(LeakAnswer{true, true});
            m.handle(TunnelStatus{report(DISCONNECTED)});
            m.handle(kEngaged);
        }
        const Effects end = m.handle(End{});
        ASSERT_EQ(releases(end, row.leak), 1);
        if (row.leak) m.handle(kReleased);  // the block's own release, confirmed
        for (int n = 1; n <= 3; ++n) {
            const Effects answered = row.leak ? m.handle(LeakAnswer{false, false, row.failed})
                                              : m.handle(KillSwitchAnswer{Request::Release, false, row.failed});
            EXPECT_EQ(releases(answered, row.leak), 0) << "asked again at once";
            const auto wait = find<Arm>(answered);
            ASSERT_TRUE(wait);
            EXPECT_EQ(wait->timer, row.leak ? Timer::LeakRetry : Timer::BlockRetry);
            EXPECT_EQ(wait->refused, n) << "the wait grows with each refusal";
            EXPECT_FALSE(m.endSettled()) << "the retry waits";
            EXPECT_EQ(m.endLeft(), row.left);
            EXPECT_EQ(releases(m.handle(TimerDue{wait->timer, wait->token}), row.leak), 1);
        }
        if (row.leak) m.handle(LeakAnswer{false, true});
        else m.handle(kReleased);
        EXPECT_TRUE(m.endSettled());
        EXPECT_TRUE(m.endLeft().nothing());
    }
}

// A question on its way when the stray wait passes again (a release whose call failed is guarded
// against while a connection is wanted) may have read the daemon before that release landed: a
// sign-out then releases at once, not after the slow answer (the block held the traffic after the
// sign-out, untold, for as long as the daemon took to answer).
TEST_F(Machine, ALetGoDoesNotWaitForAQuestionAStrayMayHaveOvertaken) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(TunnelStatus{up()});
    m.handle(DaemonLink{false});
    m.handle(KillSwitchAnswer{Request::Release, false, true});
    strayWaitPasses();
    ASSERT_EQ(switchCalls(m.handle(DaemonLink{true})), std::vector<std::string>{"ask"});
    ASSERT_TRUE(m.state().block.hold.strayArmed) << "the block is confirmed again while the release may land";
    strayWaitPasses();
    const auto calls = switchCalls(m.handle(SignOut{}));
    EXPECT_NE(std::find(calls.begin(), calls.end(), std::string("release")), calls.end()) << "waits for the answer";
}

// A let-go that finds a release of ours on its way while an engage whose call failed may still
// land: the daemon may have carried that release out already, before the engage landed (the block
// then stayed up behind the sign-out and the stop): one more release follows its answer.
TEST_F(Machine, ALetGoWithAReleaseOnItsWayReleasesOnceMoreAfterItsAnswer) {
    start(true);
    connectAndChoose();
    m.handle(KillSwitchAnswer{Request::Engage, false, true});
    strayWaitPasses();
    ASSERT_EQ(switchCalls(m.handle(SignOut{})), (std::vector<std::string>{"shutdown", "release"}));
    EXPECT_TRUE(switchCalls(m.handle(UserStop{1})).empty()) << "a release is on its way";
    EXPECT_EQ(switchCalls(m.handle(kReleased)), std::vector<std::string>{"release"}) << "once more after its answer";
    EXPECT_TRUE(switchCalls(m.handle(kReleased)).empty()) << "and no more";
}

// The program ends while no tunnel is known to run: DNS-leak protection goes with the block. After a
// loss under the kill switch it was kept only beside the block (it outlived the end and held the
// user's DNS until the next start); after a sign-out's teardown whose release failed, it is let go
// again. A tunnel that is up is left to the next start with its protection.
TEST_F(Machine, TheEndLetsDnsLeakProtectionGoWhenNoTunnelIsKnownToRun) {
    const auto leakReleases = [](const Effects& effects) {
        int n = 0;
        for (const Effect& e : effects)
            if (auto l = std::get_if<CallLeak>(&e)) n += l->raise ? 0 : 1;
        return n;
    };
    struct Row {
        const char* what;
        // 0: connected, 1: the tunnel lost, 2: a sign-out's teardown done, its DNS-leak release
        // failed, 3: the tunnel lost while the raise was on its way, the release sent past it failed
        int before;
        bool killSwitch;
        int released;
    };
    const Row rows[] = {
        {"connected", 0, true, 0},
        {"the tunnel lost under the kill switch", 1, true, 1},
        {"a sign-out's teardown done, its DNS-leak release failed", 2, true, 1},
        {"a raise on its way, the tunnel lost, the release past the raise failed", 3, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        m = ConnectionMachine{};
        start(row.killSwitch);
        connectAndChoose();
        m.handle(kEngaged);
        connected();
        leakDelayPasses();
        if (row.before == 3) {
            m.handle(TunnelStatus{report(DISCONNECTED)});
            m.handle(LeakAnswer{false, false, true});
        } else {
            m.handle(LeakAnswer{true, true});
        }
        if (row.before == 1) {
            m.handle(TunnelStatus{report(DISCONNECTED)});
            ASSERT_EQ(m.state().phase(), Phase::RetryWait);
        } else if (row.before == 2) {
            m.handle(SignOut{});
            m.handle(LeakAnswer{false, false, true});
            m.handle(TeardownDone{false});
        }
        const Effects end = m.handle(End{});
        EXPECT_EQ(leakReleases(end), row.released);
        if (row.released == 0) continue;
        for (int n = 0; n < 4 && !m.state().block.hold.quiet(); ++n)
            m.handle(m.state().block.hold.raises > 0 ? kEngaged : kReleased);
        EXPECT_FALSE(m.endSettled()) << "the end waits for the DNS-leak release's answer too";
        for (int n = 0; n < 4 && !m.state().leak.hold.quiet(); ++n)
            m.handle(LeakAnswer{m.state().leak.hold.raises > 0, true});
        EXPECT_TRUE(m.endSettled());
    }
}

// A start's look that could not tell is no look: no attempt begins before one that tells (another
// back-end than the one it named may run a tunnel an ended program left, which the attempt would
// leave running beside its own), and what a sign-out's look was to take down still goes at the next
// look, whatever session began since (it was taken over after a sign-in).
TEST_F(Machine, AStartsLookThatCannotTellIsMadeAgain) {
    {
        SCOPED_TRACE("the user's connect");
        begin(true);
        ASSERT_EQ(count<CheckTunnels>(m.handle(UserConnect{})), 1);
        const Effects unknown = m.handle(TunnelsChecked{Found::Unknown, 0, true});
        EXPECT_EQ(count<Prepare>(unknown), 0);
        const auto wait = find<Arm>(unknown);
        ASSERT_TRUE(wait && wait->timer == Timer::Retry);
        EXPECT_EQ(count<CheckTunnels>(m.handle(TimerDue{Timer::Retry, wait->token})), 1);
        const Effects found = m.handle(TunnelsChecked{Found::Started, 2, true});
        EXPECT_TRUE(find<Attach>(found)) << "what it finds is taken over";
    }
    {
        SCOPED_TRACE("a sign-out's look, then a sign-in and a connect");
        m = ConnectionMachine{};
        begin(true);
        ASSERT_EQ(count<CheckTunnels>(m.handle(SignOut{})), 1);
        const auto wait = find<Arm>(m.handle(TunnelsChecked{Found::Unknown, 0, true}));
        ASSERT_TRUE(wait && wait->timer == Timer::TeardownRetry) << "the sign-out's look is made again later";
        m.handle(SignIn{});
        ASSERT_EQ(count<CheckTunnels>(m.handle(UserConnect{})), 1);
        const Effects found = m.handle(TunnelsChecked{Found::Up, 1, true});
        EXPECT_EQ(count<Attach>(found), 0) << "taken over what the sign-out meant to take down";
        EXPECT_EQ(m.state().phase(), Phase::TearingDown) << "taken down (once the block allows), then the connect";
    }
    {
        SCOPED_TRACE("a sign-out's look, made again after the named back-end's teardown and its wait");
        m = ConnectionMachine{};
        begin(true);
        m.handle(SignOut{});
        ASSERT_EQ(find<Teardown>(m.handle(TunnelsChecked{Found::Unknown, 2, true}))->backend, 2);
        const auto wait = find<Arm>(m.handle(TeardownDone{false}));
        ASSERT_TRUE(wait && wait->timer == Timer::TeardownRetry);
        ASSERT_EQ(count<CheckTunnels>(m.handle(TimerDue{Timer::TeardownRetry, wait->token})), 1);
        EXPECT_TRUE(find<Teardown>(m.handle(TunnelsChecked{Found::Started, 1, true})));
    }
    {
        SCOPED_TRACE("the start's own look could not tell, then a sign-out");
        m = ConnectionMachine{};
        begin(false);
        ASSERT_EQ(count<CheckTunnels>(m.handle(StartCheck{})), 1);
        ASSERT_EQ(find<Teardown>(m.handle(TunnelsChecked{Found::Unknown, 2, true}))->backend, 2);
        m.handle(SignOut{});
        const auto wait = find<Arm>(m.handle(TeardownDone{false}));
        ASSERT_TRUE(wait && wait->timer == Timer::TeardownRetry) << "the sign-out's look was never made";
        ASSERT_EQ(count<CheckTunnels>(m.handle(TimerDue{Timer::TeardownRetry, wait->token})), 1);
        EXPECT_TRUE(find<Teardown>(m.handle(TunnelsChecked{Found::Started, 1, true})));
    }
}

// The start's look made after the user's stop takes over nothing, so DNS-leak protection is not kept
// for what it finds: a raise still on its way (sent before the daemon's link dropped) is released as
// soon as the link is back (it was kept, and the raise could land with no release after it).
TEST_F(Machine, TheStartsLookAfterAStopKeepsNoDnsLeakProtection) {
    begin(false);
    ASSERT_EQ(count<CheckTunnels>(m.handle(UserConnect{})), 1);
    m.handle(TunnelsChecked{Found::Up, 1, true});
    ASSERT_EQ(m.state().phase(), Phase::Connected);
    ASSERT_EQ(count<CallLeak>(leakDelayPasses()), 1);
    m.handle(DaemonLink{false});
    m.handle(UserStop{0});
    m.handle(TeardownDone{false});
    ASSERT_EQ(count<CheckTunnels>(m.handle(StartCheck{})), 1);
    const auto release = find<CallLeak>(m.handle(DaemonLink{true}));
    ASSERT_TRUE(release.has_value()) << "kept behind the raise on its way";
    EXPECT_FALSE(release->raise);
}

// The same for a release whose call failed: a block confirmed after it is not counted on before
// the stray wait, so no tunnel is made while the release may still take the block down.
TEST_F(Machine, AReleaseWhoseCallFailedMayStillTakeTheBlockDown) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(UserStop{0});
    const Effects failed = m.handle(KillSwitchAnswer{Request::Release, false, true});
    EXPECT_EQ(find<Arm>(failed)->timer, Timer::BlockStray);
    m.handle(TeardownDone{false});
    EXPECT_EQ(switchCalls(connectAndChoose()), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 0) << "the failed release may still land";
    const Effects waited = m.handle(TimerDue{Timer::BlockStray, m.state().block.hold.strayToken});
    EXPECT_EQ(switchCalls(waited), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 1);
}

// A release whose call failed, then one confirmed: whatever the stray does when it lands, the block
// stays down, so the end of the stray wait sends nothing more.
TEST_F(Machine, AStrayReleaseAfterAConfirmedOneAsksNothingMore) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(UserStop{0});
    m.handle(KillSwitchAnswer{Request::Release, false, true});
    m.handle(TeardownDone{false});
    EXPECT_EQ(switchCalls(m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken})),
              (std::vector<std::string>{"release"}));
    m.handle(kReleased);
    ASSERT_TRUE(m.state().block.hold.strayArmed);
    const Effects waited = m.handle(TimerDue{Timer::BlockStray, m.state().block.hold.strayToken});
    EXPECT_TRUE(switchCalls(waited).empty()) << "a release nobody needs after the stray wait";
    EXPECT_TRUE(m.state().block.hold.released());
}

// A release whose call failed stays a stray past its wait, also behind a release the daemon
// confirmed after it: while the next connection is made under the kill switch, the block is
// confirmed again each time the wait passes (such a release landed during the tunnel's making and
// let the traffic out for half a minute). The daemon's "none" shows it landed: the block goes up
// again, and that stray can no longer matter.
TEST_F(Machine, AFailedReleaseThatLandsLateFindsTheBlockConfirmedAgain) {
    using Calls = std::vector<std::string>;
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(UserStop{0});
    m.handle(KillSwitchAnswer{Request::Release, false, true});
    m.handle(TeardownDone{false});
    ASSERT_EQ(switchCalls(m.handle(TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken})), Calls{"release"});
    m.handle(kReleased);
    EXPECT_EQ(switchCalls(connectAndChoose()), Calls{"onConnecting"});
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 0) << "not within the stray wait";
    EXPECT_EQ(switchCalls(strayWaitPasses()), Calls{"onConnecting"});
    ASSERT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 1);
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(m.state().block.hold.strayArmed) << "the block is confirmed again while the tunnel is made";
        EXPECT_EQ(switchCalls(strayWaitPasses()), Calls{"ask"});
        EXPECT_TRUE(switchCalls(m.handle(kBlockLeft)).empty());
    }
    ASSERT_TRUE(m.state().block.hold.strayArmed);
    ASSERT_EQ(switchCalls(strayWaitPasses()), Calls{"ask"});
    EXPECT_EQ(switchCalls(m.handle(kNoBlockLeft)), Calls{"onConnecting"})
        << "the stray landed: the block goes up again";
    m.handle(kEngaged);
    EXPECT_EQ(m.state().block.hold.strayLifts, 0);
    EXPECT_FALSE(m.state().block.hold.strayArmed) << "nothing is left to guard against";
}

// DNS-leak protection's request whose call failed may land as well: never "nothing held", let go
// again once the stray wait passed when it is not wanted, and again at the user's next let-go.
TEST_F(Machine, ADnsLeakRequestWhoseCallFailedMayStillLand) {
    start(false);
    connectAndChoose();
    connected();
    EXPECT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
    const Effects failed = m.handle(LeakAnswer{true, false, true});
    EXPECT_EQ(find<Arm>(failed)->timer, Timer::LeakStray);
    const Effects stop = m.handle(UserStop{0});
    EXPECT_FALSE(find<CallLeak>(stop)->raise) << "let go behind the raise that may land";
    m.handle(TeardownDone{false});
    m.handle(LeakAnswer{false, true});
    EXPECT_FALSE(m.state().leak.hold.released());
    EXPECT_FALSE(find<CallLeak>(m.handle(TimerDue{Timer::LeakStray, m.state().leak.hold.strayToken}))->raise);
    m.handle(LeakAnswer{false, true});
    EXPECT_EQ(m.state().leak.hold.daemon, Holds::Down);
    EXPECT_FALSE(m.state().leak.hold.released()) << "the raise may land later still";
    EXPECT_FALSE(find<CallLeak>(m.handle(UserStop{0}))->raise);
}

// The question what the daemon holds went out while a release was on its way, and the daemon read
// its state before it carried the release out: the answer "it runs one" says nothing, and no
// tunnel is asked for on it (one was, while the daemon held no block).
TEST_F(Machine, AnAnswerReadBeforeAReleaseLandedMakesNoTunnel) {
    m.handle(StartQuestion{false});
    m.handle(KillSwitchChoice{true});
    EXPECT_EQ(switchCalls(m.handle(KillSwitchAnswer{Request::Ask, false, true})),
              (std::vector<std::string>{"release"}));
    startLooks();
    m.handle(UserConnect{});
    m.handle(Prepared{m.state().attempt, 2});
    m.handle(DaemonLink{false});
    EXPECT_EQ(switchCalls(m.handle(DaemonLink{true})), (std::vector<std::string>{"ask"}));
    m.handle(kReleased);
    const Effects answered = m.handle(kBlockLeft);
    EXPECT_EQ(count<ConnectBackend>(answered), 0);
    EXPECT_EQ(switchCalls(answered), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 1);
}

// An engage confirmed after the daemon's link dropped says nothing of a daemon that may have
// restarted meanwhile: no tunnel is asked for until the link is back and the block confirmed.
TEST_F(Machine, NoTunnelIsAskedForWhileTheDaemonIsAway) {
    start(true);
    connectAndChoose();
    m.handle(DaemonLink{false});
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 0);
    m.handle(DaemonLink{true});
    EXPECT_EQ(switchCalls(m.handle(kNoBlockLeft)), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<ConnectBackend>(m.handle(kEngaged)), 1);
}

// The switch's release at a tunnel coming up goes out only when the daemon may hold a block: not
// when it is known to hold none (with the kill switch off it went out at every connection).
TEST_F(Machine, NoReleaseNobodyNeedsAtConnected) {
    struct Row {
        const char* name;
        KillSwitchAnswer asked;
        std::vector<std::string> atConnected;
    };
    const Row rows[] = {
        {"known to hold none", kNoBlockLeft, {}},
        {"the question failed: released at the start already", KillSwitchAnswer{Request::Ask, false, true}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m = ConnectionMachine{};
        m.handle(StartQuestion{false});
        m.handle(KillSwitchChoice{false});
        m.handle(row.asked);
        if (m.state().block.hold.lifts > 0) m.handle(kReleased);
        connectAndChoose();
        EXPECT_EQ(switchCalls(m.handle(TunnelStatus{up()})), row.atConnected);
    }
}

// A reconnect under the kill switch waits for its block while the old tunnel still carries the
// traffic shown connected: its DNS-leak protection comes after its delay as before (the reconnect
// cancelled the delay, and a block refused for long left the tunnel without it).
TEST_F(Machine, AReconnectWaitingForItsBlockKeepsDnsLeakProtection) {
    start(false);
    connectAndChoose();
    m.handle(TunnelStatus{up()});
    m.handle(KillSwitchChoice{true});
    m.handle(UserReconnect{});
    EXPECT_EQ(m.state().phase(), Phase::TearingDown);
    m.handle(kEngageRefused);
    const Effects delay = leakDelayPasses();
    ASSERT_TRUE(find<CallLeak>(delay));
    EXPECT_TRUE(find<CallLeak>(delay)->raise);
    EXPECT_EQ(m.state().shown, CONNECTED);
}

// The end hears no answer any more: a release refused while an engage was on its way (their order
// at the daemon unknown) is followed by one more release as the program ends.
TEST_F(Machine, TheEndReleasesBehindACrossing) {
    start(true);
    connectAndChoose();
    EXPECT_EQ(switchCalls(m.handle(SignOut{})), (std::vector<std::string>{"shutdown", "release"}));
    m.handle(KillSwitchAnswer{Request::Release, false, false});
    EXPECT_EQ(switchCalls(m.handle(End{})), (std::vector<std::string>{"release"}));
}

// A crossing at the quit: the end may hear no answer any more, so one more release goes out behind
// a raise and a release that crossed on their way (the daemon may take the raise last), for the block
// and for DNS-leak protection alike (DNS-leak protection outlived the program with no tunnel: the
// daemon took the release, then the raise, and the quit's wait ran out).
TEST_F(Machine, TheEndReleasesBehindARaiseAndAReleaseThatCrossed) {
    const auto leakReleases = [](const Effects& effects) {
        int n = 0;
        for (const Effect& e : effects)
            if (auto l = std::get_if<CallLeak>(&e); l && !l->raise) ++n;
        return n;
    };
    {
        SCOPED_TRACE("the block");
        start(true);
        connectAndChoose();
        ASSERT_EQ(switchCalls(m.handle(KillSwitchChoice{false})), std::vector<std::string>{"release"});
        EXPECT_EQ(switchCalls(m.handle(End{})), std::vector<std::string>{"release"});
    }
    {
        SCOPED_TRACE("DNS-leak protection");
        m = ConnectionMachine{};
        start(false);
        connectAndChoose();
        connected();
        ASSERT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
        ASSERT_EQ(leakReleases(m.handle(TunnelStatus{report(DISCONNECTED)})), 1) << "past the raise on its way";
        EXPECT_EQ(leakReleases(m.handle(End{})), 1);
    }
}

// A question sent as the daemon's link came back, while a release of the user's stop was on its
// way, reads the block up: an engage whose call failed landed after that release. Its answer tells
// nothing of the release, but the block read up behind the release's confirmation is one such an
// engage may have raised: it is released (it held the traffic behind "Not connected").
TEST_F(Machine, AQuestionOvertakenByAReleaseThatReadsTheBlockUpReleasesIt) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    connected();
    m.handle(UserReconnect{});
    m.handle(KillSwitchAnswer{Request::Engage, false, true});
    strayWaitPasses();
    ASSERT_EQ(switchCalls(m.handle(UserStop{0})), (std::vector<std::string>{"release", "onDisconnecting"}));
    m.handle(DaemonLink{false});
    ASSERT_EQ(switchCalls(m.handle(DaemonLink{true})), std::vector<std::string>{"ask"});
    EXPECT_TRUE(switchCalls(m.handle(kReleased)).empty()) << "the release after the stray was confirmed";
    EXPECT_EQ(switchCalls(m.handle(kBlockLeft)), std::vector<std::string>{"release"});
}

// A reconnect waits for its block while it still follows the tunnel the start took over; that
// takeover's attach finds the tunnel gone: a loss, as a report of the drop is (the program's end
// kept DNS-leak protection for a tunnel that no longer ran, and nobody could resolve a name until
// the next start).
TEST_F(Machine, TheTakeoverFailingWhileAReconnectWaitsForItsBlockIsALoss) {
    m.handle(StartQuestion{false});
    m.handle(KillSwitchChoice{true});
    m.handle(kNoBlockLeft);
    m.handle(StartCheck{});
    const Effects found = m.handle(TunnelsChecked{Found::Up, 1, true});
    const auto attach = find<Attach>(found);
    ASSERT_TRUE(attach);
    m.handle(UserReconnect{});
    ASSERT_EQ(m.state().phase(), Phase::TearingDown);
    const Effects lost = m.handle(AttemptFailed{attach->attempt, false, nullptr});
    EXPECT_EQ(find<TellLoss>(lost)->loss, ConnectionLoss::Reconnecting);
    EXPECT_EQ(find<Publish>(lost)->pack.status, CONNECTING);
    EXPECT_TRUE(m.state().lostConnection);
}

// A DNS-leak release whose call failed (the daemon's link dropped while it was on its way) may land
// at any later time: under the next connection, its protection raised again as its delay passed,
// the release landed and left the protection down for as long as the connection lasted. While such
// a release may still land and the protection is wanted, it is raised again each time the stray
// wait passes, the wait growing with each pass; once nothing wants it, the guard ends.
TEST_F(Machine, DnsLeakProtectionIsRaisedAgainWhileAReleaseThatFailedMayLand) {
    start(false);
    connectAndChoose();
    connected();
    ASSERT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
    m.handle(LeakAnswer{true, true});
    m.handle(UserStop{0});
    const Effects failed = m.handle(LeakAnswer{false, false, true});
    ASSERT_EQ(find<Arm>(failed)->timer, Timer::LeakStray);
    m.handle(TeardownDone{false});
    connectAndChoose();
    connected();
    ASSERT_TRUE(find<CallLeak>(leakDelayPasses())->raise);
    m.handle(LeakAnswer{true, true});
    int previous = -1;
    for (int pass = 0; pass < 4; ++pass) {
        const Effects passed = m.handle(TimerDue{Timer::LeakStray, m.state().leak.hold.strayToken});
        ASSERT_TRUE(find<CallLeak>(passed)) << "pass " << pass << ": not raised again";
        EXPECT_TRUE(find<CallLeak>(passed)->raise);
        const Effects answered = m.handle(LeakAnswer{true, true});
        const auto wait = find<Arm>(passed).has_value() ? find<Arm>(passed) : find<Arm>(answered);
        ASSERT_TRUE(wait) << "pass " << pass << ": the guard's wait is not armed again";
        EXPECT_EQ(wait->timer, Timer::LeakStray);
        EXPECT_GT(wait->refused, previous) << "the wait grows with each pass";
        previous = wait->refused;
    }
    const Effects stop = m.handle(UserStop{0});
    EXPECT_TRUE(std::any_of(stop.begin(), stop.end(), [](const Effect& e) {
        const auto* c = std::get_if<Cancel>(&e);
        return c && c->timer == Timer::LeakStray;
    })) << "nothing wants the protection: the guard ends";
}

// Each request once: a restart attaching to a tunnel that is up releases a block left behind once
// (the back-end's own CONNECTED adds nothing), and a sign-out after it sends no release at all.
TEST_F(Machine, EachRequestGoesOutOnce) {
    m.handle(StartQuestion{true});
    m.handle(KillSwitchChoice{true});
    m.handle(kBlockLeft);
    m.handle(StartCheck{});
    Effects all = m.handle(TunnelsChecked{Found::Up, 2, true});
    append(all, m.handle(kReleased));
    append(all, m.handle(TunnelStatus{up()}));
    append(all, m.handle(TunnelStatus{up()}));
    EXPECT_EQ(switchCalls(all), (std::vector<std::string>{"onConnected"}));
    EXPECT_EQ(count<ConnectedWork>(all), 1);
    const Effects signOut = m.handle(SignOut{});
    EXPECT_EQ(switchCalls(signOut), (std::vector<std::string>{"shutdown", "onDisconnecting"}));
}

// ---- random sequences

// What the peers owe the machine: every request answered, every piece of work ended, each after
// some other events; what the user and the daemon do, at random.
class Peers {
 public:
    explicit Peers(std::uint32_t seed) : rng_(seed) {}

    // The next event: an answer owed, or one of the outside world's.
    Event next(const ConnectionMachine& m) {
        if (!owed_.empty() && pick(3) != 0) {
            const std::size_t i = pick(static_cast<int>(owed_.size()));
            Event e = owed_[i];
            owed_.erase(owed_.begin() + static_cast<long>(i));
            return e;
        }
        const std::uint64_t attempt = m.state().attempt;
        const auto tunnel = [&](PROTOCOL_STATUS status) {
            // Now and then a report about an earlier tunnel.
            return StatusPack{status, nullptr, pick(5) == 0 && attempt > 0 ? attempt - 1 : attempt};
        };
        switch (pick(16)) {
            case 0:
            case 1:
                return UserConnect{};
            case 2:
                return UserStop{pick(2) == 0 ? 0u : 1u};
            case 3:
                return UserReconnect{};
            case 4:
                return KillSwitchChoice{pick(2) == 0};
            case 5:
                return TunnelStatus{tunnel(pick(2) == 0 ? DISCONNECTED : CONNECTING)};
            case 6:
                return DaemonLink{pick(3) != 0};
            case 7:
                return pick(4) == 0 ? Event{SignOut{}} : Event{SignIn{}};
            case 8:
                return StartCheck{};
            case 9:
                return DaemonRelinked{};
            case 10:
                return AttemptFailed{attempt, false, nullptr};
            case 11:
                return TimerDue{Timer::Retry, m.state().retryToken()};
            case 12:
                return TimerDue{Timer::BlockRetry, m.state().block.hold.retryToken};
            case 13:
                return pick(2) == 0 ? Event{StartConnect{}} : Event{StartSettled{}};
            case 14:
                if (pick(3) == 0) return TimerDue{Timer::TeardownRetry, m.state().teardownRetryToken};
                return TimerDue{pick(2) == 0 ? Timer::LeakDelay : Timer::LeakRetry,
                                pick(2) == 0 ? m.state().leak.delayToken : m.state().leak.hold.retryToken};
            default:
                return TunnelStatus{tunnel(CONNECTED)};
        }
    }

    // The answers the effects call for, given later.
    void owe(const Effects& effects, const ConnectionMachine& m) {
        for (const Effect& e : effects) {
            if (auto c = std::get_if<CallSwitch>(&e)) {
                switch (c->call) {
                    case SwitchCall::Connecting:
                    case SwitchCall::ConnectionLost:
                        owed_.push_back(
                            KillSwitchAnswer{Request::Engage, fair_ || pick(4) != 0, !fair_ && pick(6) == 0});
                        break;
                    case SwitchCall::Connected:
                    case SwitchCall::Release:
                        owed_.push_back(
                            KillSwitchAnswer{Request::Release, fair_ || pick(8) != 0, !fair_ && pick(10) == 0});
                        break;
                    case SwitchCall::Ask:
                        owed_.push_back(KillSwitchAnswer{Request::Ask, pick(2) == 0, false});
                        break;
                    default:
                        break;
                }
            } else if (auto p = std::get_if<Prepare>(&e)) {
                owed_.push_back(!fair_ && pick(5) == 0 ? Event{AttemptFailed{p->attempt, false, nullptr}}
                                                       : Event{Prepared{p->attempt, 2 + pick(3)}});
            } else if (auto c = std::get_if<ConnectBackend>(&e)) {
                if (fair_ || pick(2) == 0) owed_.push_back(TunnelStatus{StatusPack{CONNECTED, nullptr, c->attempt}});
            } else if (std::holds_alternative<Teardown>(e)) {
                owed_.push_back(TeardownDone{!fair_ && pick(8) == 0});
            } else if (auto c = std::get_if<CheckTunnels>(&e)) {
                owed_.push_back(TunnelsChecked{static_cast<Found>(pick(3)), 2 + pick(3), c->forStart});
            } else if (auto l = std::get_if<CallLeak>(&e)) {
                owed_.push_back(LeakAnswer{l->raise, fair_ || pick(6) != 0});
            } else if (auto a = std::get_if<Attach>(&e)) {
                if (!fair_ && pick(3) == 0) owed_.push_back(AttemptFailed{a->attempt, false, nullptr});
            }
        }
        (void)m;
    }
    bool owes() const { return !owed_.empty(); }
    // From now on every request is answered yes and every tunnel made comes up.
    void beFair() {
        fair_ = true;
        for (Event& e : owed_) {
            if (auto k = std::get_if<KillSwitchAnswer>(&e)) k->ok = true, k->failed = false;
            if (auto l = std::get_if<LeakAnswer>(&e)) l->ok = true;
        }
    }
    // The next owed answer, or else the wait that is armed, in fair play; none when all is quiet.
    std::optional<Event> nextFair(const ConnectionMachine& m) {
        if (!owed_.empty()) {
            Event e = owed_.front();
            owed_.erase(owed_.begin());
            return e;
        }
        const ConnectionState& s = m.state();
        if (!s.daemonPresent) return Event{DaemonLink{true}};
        if (s.block.hold.retryArmed) return Event{TimerDue{Timer::BlockRetry, s.block.hold.retryToken}};
        if (s.leak.hold.retryArmed) return Event{TimerDue{Timer::LeakRetry, s.leak.hold.retryToken}};
        if (s.leak.delayArmed) return Event{TimerDue{Timer::LeakDelay, s.leak.delayToken}};
        if (s.retryArmed()) return Event{TimerDue{Timer::Retry, s.retryToken()}};
        if (s.teardownRetryArmed) return Event{TimerDue{Timer::TeardownRetry, s.teardownRetryToken}};
        if (s.block.hold.strayArmed) return Event{TimerDue{Timer::BlockStray, s.block.hold.strayToken}};
        if (s.leak.hold.strayArmed) return Event{TimerDue{Timer::LeakStray, s.leak.hold.strayToken}};
        return std::nullopt;
    }

 private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::mt19937 rng_;
    std::vector<Event> owed_;
    bool fair_ = false;
};

// The rules each transition keeps, whatever came before; the failure names the rule.
std::string brokenRule(const ConnectionMachine& m, const Effects& effects, bool endedBefore) {
    const ConnectionState& s = m.state();
    if (s.block.hold.raises < 0 || s.block.hold.lifts < 0 || s.leak.hold.raises < 0 || s.leak.hold.lifts < 0)
        return "requests counted below zero";
    for (const Effect& e : effects) {
        if (std::holds_alternative<ConnectBackend>(e) && m.desire() == Desire::Raise && !m.blockHeld())
            return "a tunnel made without the block";
        if (auto c = std::get_if<CallSwitch>(&e)) {
            const bool engage = c->call == SwitchCall::Connecting || c->call == SwitchCall::ConnectionLost;
            if (engage && s.session != Session::Active) return "an engage after the session ended";
            if (engage && s.block.hold.lifts > 0 && s.killSwitchOn) return "an engage sent behind a release";
            if (endedBefore && c->call != SwitchCall::Release) return "a request after the end";
        }
        if (auto l = std::get_if<CallLeak>(&e)) {
            if (endedBefore) return "DNS-leak protection changed after the end";
            // A reconnect waiting for its block keeps the tunnel up as it was, with its protection.
            const bool up = s.phase() == Phase::Connected || (s.phase() == Phase::TearingDown && !s.teardownStarted());
            if (l->raise && !up) return "DNS-leak protection raised without a connection";
            if (l->raise && s.session != Session::Active) return "DNS-leak protection raised after the session ended";
        }
        if (endedBefore && (std::holds_alternative<Prepare>(e) || std::holds_alternative<ConnectBackend>(e) ||
                            std::holds_alternative<Teardown>(e) || std::holds_alternative<Attach>(e)))
            return "work after the end";
        if (s.session != Session::Active && (std::holds_alternative<Prepare>(e) || std::holds_alternative<Attach>(e)))
            return "an attempt after the session ended";
    }
    if (s.session == Session::Active && !s.wantConnected && s.phase() != Phase::Idle &&
        s.phase() != Phase::TearingDown && s.phase() != Phase::Checking)
        return "a connection the user did not ask for";
    if (s.phase() == Phase::Connected && s.shown != CONNECTED) return "connected, not shown so";
    // Idle, a tunnel a teardown that failed may have left is shown going until its retry took it down.
    const bool teardownFailed = s.tunnelMayRun && s.failedTeardowns > 0 && s.session != Session::Ended;
    if (s.phase() == Phase::Idle && s.shown != (teardownFailed ? DISCONNECTING : DISCONNECTED))
        return "idle, not shown so";
    // ... and that retry is on its way, or "Disconnecting" stays for ever.
    if (s.phase() == Phase::Idle && teardownFailed && !s.wantConnected && !s.teardownRetryArmed)
        return "a failed teardown shown going with no retry to take it down";
    return {};
}

// Once every request is answered yes and every wait has run out, the daemon holds what the state
// wants: a block not wanted is released (also one answered false before), and one wanted is up.
std::string unsettledHold(const ConnectionMachine& m) {
    const ConnectionState& s = m.state();
    if (!s.daemonPresent || s.block.askInFlight || s.session == Session::Ended) return {};
    // Known down with nothing on its way: a raise whose call failed may still land after the stray
    // wait (the user's let-gos release after it), which no answer can rule out.
    const auto down = [](const DaemonHold& h) { return h.daemon == Holds::Down && h.quiet() && !h.crossed; };
    if (m.desire() == Desire::Lift && !down(s.block.hold)) return "a block not wanted is left up";
    if (m.desire() == Desire::Raise && !s.block.hold.held()) return "a block wanted is not up";
    if (m.leakDesire() == Desire::Lift && !down(s.leak.hold)) return "DNS-leak protection not wanted is left up";
    if (m.leakDesire() == Desire::Raise && !s.leak.hold.held()) return "DNS-leak protection wanted is not up";
    if (s.phase() == Phase::Idle && s.tunnelMayRun && !s.wantConnected) return "a tunnel nobody wants is left";
    return {};
}

TEST(MachineExplorer, RandomSequencesKeepTheRules) {
    const int sequences = 20000;
    for (int n = 0; n < sequences; ++n) {
        const std::uint32_t seed = 1000u + static_cast<std::uint32_t>(n);
        ConnectionMachine m;
        Peers peers(seed);
        std::ostringstream trail;
        bool ended = false;
        const auto step = [&](const Event& e) {
            trail << eventName(e) << "; ";
            const Effects effects = m.handle(e);
            const std::string broken = brokenRule(m, effects, ended);
            if (!broken.empty()) {
                ADD_FAILURE() << "seed " << seed << ": " << broken << "\n  after: " << trail.str();
                return false;
            }
            if (std::holds_alternative<End>(e)) ended = true;
            peers.owe(effects, m);
            return true;
        };
        bool ok = step(StartQuestion{n % 2 == 0}) && step(KillSwitchChoice{n % 3 == 0});
        for (int i = 0; ok && i < 60; ++i) ok = step(peers.next(m));
        // Then fair play until all is quiet: the daemon holds what the state wants.
        peers.beFair();
        for (int i = 0; ok && i < 400; ++i) {
            const auto e = peers.nextFair(m);
            if (!e) break;
            ok = step(*e);
        }
        if (ok) {
            const std::string unsettled = unsettledHold(m);
            if (!unsettled.empty()) {
                ADD_FAILURE() << "seed " << seed << ": " << unsettled << "\n  after: " << trail.str();
                ok = false;
            }
        }
        // The end: only the block's release may still go out, and nothing after it.
        if (ok) ok = step(End{});
        for (int i = 0; ok && peers.owes() && i < 200; ++i) ok = step(peers.next(m));
        if (!ok) return;
    }
}

}  // namespace
