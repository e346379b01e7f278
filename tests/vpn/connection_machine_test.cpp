// The connection's owner on its own, event by event, without threads: the meetings of two events
// that went wrong before (a kill switch turned off and on during an attempt, a stop during a
// reconnect, a daemon that restarted, a stop from elsewhere against a pending retry, a sign-out
// during a back-end connect, a tunnel left half made, a release behind an engage, a loss nobody
// was told of, an end during the start's question, requests sent twice), then thousands of
// random sequences against the rules every state must keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vpn/ConnectionMachine.h"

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

template <class T>
std::optional<T> find(const Effects& effects) {
    for (const Effect& e : effects)
        if (auto t = std::get_if<T>(&e)) return *t;
    return std::nullopt;
}

// A machine started as the program starts it (the daemon holds no block), with the kill switch
// as given, and helpers that play the peers' part.
class Machine : public ::testing::Test {
 protected:
    void start(bool killSwitch) {
        m.handle(StartQuestion{false});
        m.handle(KillSwitchChoice{killSwitch});
        m.handle(kNoBlockLeft);
    }
    // The user connects and the attempt chooses its server.
    Effects connectAndChoose() {
        Effects all = m.handle(UserConnect{});
        append(all, m.handle(Prepared{m.state().attempt}));
        return all;
    }
    void connected() {
        m.handle(TunnelStatus{{CONNECTED, nullptr}});
        m.handle(kReleased);
    }
    static void append(Effects& to, const Effects& more) { to.insert(to.end(), more.begin(), more.end()); }

    ConnectionMachine m;
};

TEST_F(Machine, AConnectUnderTheKillSwitchMakesNoTunnelBeforeTheBlockIsConfirmed) {
    start(true);
    const Effects choose = connectAndChoose();
    EXPECT_EQ(switchCalls(choose), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(count<ConnectBackend>(choose), 0);
    EXPECT_EQ(m.state().phase, Phase::AwaitingBlock);
    const Effects confirmed = m.handle(kEngaged);
    EXPECT_EQ(count<ConnectBackend>(confirmed), 1);
    const Effects up = m.handle(TunnelStatus{{CONNECTED, nullptr}});
    EXPECT_EQ(switchCalls(up), (std::vector<std::string>{"onConnected"}));
    EXPECT_EQ(find<Publish>(up)->pack.status, CONNECTED);
}

// Turned off, then on again, while the attempt's tunnel is being made: the second choice raises
// the block at once, not at the next attempt.
TEST_F(Machine, KillSwitchOffThenOnDuringAnAttemptRaisesTheBlockAgain) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    ASSERT_EQ(m.state().phase, Phase::Tunnelling);
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{false})), (std::vector<std::string>{"release"}));
    m.handle(kReleased);
    EXPECT_EQ(switchCalls(m.handle(KillSwitchChoice{true})), (std::vector<std::string>{"onConnecting"}));
    m.handle(kEngaged);
    EXPECT_TRUE(m.blockHeld());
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
    EXPECT_EQ(m.state().phase, Phase::Idle);
    EXPECT_EQ(count<StopsSettled>(done), 1);
}

// The daemon restarts while the block of a lost connection is held: it is asked what it holds,
// and the block it lost is asked for again.
TEST_F(Machine, ABlockTheDaemonLostIsAskedForAgain) {
    start(true);
    connectAndChoose();
    m.handle(kEngaged);
    m.handle(TunnelStatus{{CONNECTED, nullptr}});
    m.handle(kReleased);
    EXPECT_EQ(switchCalls(m.handle(TunnelStatus{{DISCONNECTED, nullptr}})),
              (std::vector<std::string>{"onConnectionLost"}));
    m.handle(kEngaged);
    m.handle(DaemonLink{false});
    EXPECT_EQ(switchCalls(m.handle(DaemonLink{true})), (std::vector<std::string>{"ask"}));
    EXPECT_EQ(switchCalls(m.handle(kNoBlockLeft)), (std::vector<std::string>{"onConnectionLost"}));
}

// The daemon restarts under a running tunnel: the tunnel it still runs keeps its DNS-leak
// protection, which the restarted daemon lost, so the back-end asks for it again; a tunnel that
// went with the daemon does not.
TEST_F(Machine, ATunnelThatOutlivedTheDaemonHasItsDnsLeakProtectionAskedForAgain) {
    start(false);
    connectAndChoose();
    connected();
    m.handle(DaemonLink{false});
    m.handle(TunnelStatus{{CONNECTED, nullptr}});
    EXPECT_EQ(count<CheckTunnels>(m.handle(DaemonLink{true})), 1);
    const Effects up = m.handle(TunnelsChecked{Found::Up});
    EXPECT_EQ(count<RenewLeakProtection>(up), 1);
    EXPECT_EQ(m.state().phase, Phase::Connected);

    EXPECT_EQ(count<CheckTunnels>(m.handle(DaemonRelinked{})), 1);
    EXPECT_EQ(count<RenewLeakProtection>(m.handle(TunnelsChecked{Found::None})), 0);
}

// A retry armed before a stop made elsewhere (the tray, the service's push, a sign-out) starts
// nothing when its time comes.
TEST_F(Machine, AStopFromAnySourceEndsThePendingRetry) {
    start(false);
    m.handle(UserConnect{});
    const Effects failed = m.handle(AttemptFailed{m.state().attempt, false, nullptr});
    const auto retry = find<ArmRetry>(failed);
    ASSERT_TRUE(retry);
    EXPECT_EQ(count<CancelRetry>(m.handle(UserStop{0})), 1);
    m.handle(TeardownDone{});
    EXPECT_EQ(count<Prepare>(m.handle(RetryDue{retry->token})), 0);
    EXPECT_EQ(m.state().phase, Phase::Idle);
}

// A sign-out while the back-end connects: the teardown waits for it (the controller's part) and
// takes its tunnel down; a connect from the tray after it is refused.
TEST_F(Machine, SignOutTakesDownATunnelBeingMadeAndRefusesConnects) {
    start(false);
    connectAndChoose();
    ASSERT_EQ(m.state().phase, Phase::Tunnelling);
    EXPECT_EQ(count<Teardown>(m.handle(SignOut{})), 1);
    EXPECT_EQ(count<Prepare>(m.handle(UserConnect{})), 0);
    m.handle(TeardownDone{});
    EXPECT_EQ(count<Prepare>(m.handle(UserConnect{})), 0);
    EXPECT_EQ(m.state().phase, Phase::Idle);
    EXPECT_TRUE(m.handle(TunnelStatus{{CONNECTED, nullptr}}).empty()) << "no request after the end";
}

// The start finds a tunnel an ended program was still making: it is followed (CONNECTING, under
// the kill switch), not left unseen, and its DNS-leak protection is not turned off.
TEST_F(Machine, AHalfMadeTunnelFoundAtTheStartIsFollowed) {
    start(true);
    const Effects adopt = m.handle(Adopt{Found::Started});
    EXPECT_EQ(count<Attach>(adopt), 1);
    EXPECT_EQ(count<DropLeakProtection>(adopt), 0);
    EXPECT_EQ(find<Publish>(adopt)->pack.status, CONNECTING);
    EXPECT_EQ(switchCalls(adopt), (std::vector<std::string>{"onConnecting"}));
    EXPECT_EQ(find<Publish>(m.handle(TunnelStatus{{CONNECTED, nullptr}}))->pack.status, CONNECTED);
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
    const Effects lost = m.handle(TunnelStatus{{CONNECTING, nullptr}});
    EXPECT_EQ(find<TellLoss>(lost)->loss, ConnectionLoss::Reconnecting);
    EXPECT_EQ(find<Publish>(lost)->pack.status, CONNECTING);
    EXPECT_EQ(find<TellLoss>(m.handle(kEngaged))->loss, ConnectionLoss::ReconnectingTrafficHeld);
    EXPECT_EQ(find<TellLoss>(m.handle(TunnelStatus{{CONNECTED, nullptr}}))->loss, ConnectionLoss::None);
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

// Each request once: a restart attaching to a tunnel that is up releases a block left behind once
// (the back-end's own CONNECTED adds nothing), and a sign-out after it sends no release at all.
TEST_F(Machine, EachRequestGoesOutOnce) {
    m.handle(StartQuestion{true});
    m.handle(KillSwitchChoice{true});
    m.handle(kBlockLeft);
    Effects all = m.handle(Adopt{Found::Up});
    append(all, m.handle(kReleased));
    append(all, m.handle(TunnelStatus{{CONNECTED, nullptr}}));
    append(all, m.handle(TunnelStatus{{CONNECTED, nullptr}}));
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
        switch (pick(14)) {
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
                return TunnelStatus{{pick(2) == 0 ? DISCONNECTED : CONNECTING, nullptr}};
            case 6:
                return DaemonLink{pick(3) != 0};
            case 7:
                return pick(4) == 0 ? Event{SignOut{}} : Event{SignIn{}};
            case 8:
                return Adopt{static_cast<Found>(pick(3))};
            case 9:
                return DaemonRelinked{};
            case 10:
                return AttemptFailed{attempt, false, nullptr};
            case 11:
                return RetryDue{m.state().retryToken};
            case 12:
                return BlockRetryDue{m.state().blockRetryToken};
            default:
                return TunnelStatus{{CONNECTED, nullptr}};
        }
    }

    // The answers the effects call for, given later.
    void owe(const Effects& effects, const ConnectionMachine& m) {
        for (const Effect& e : effects) {
            if (auto c = std::get_if<CallSwitch>(&e)) {
                switch (c->call) {
                    case SwitchCall::Connecting:
                    case SwitchCall::ConnectionLost:
                        owed_.push_back(KillSwitchAnswer{Request::Engage, pick(4) != 0, pick(6) == 0});
                        break;
                    case SwitchCall::Connected:
                    case SwitchCall::Release:
                        owed_.push_back(KillSwitchAnswer{Request::Release, pick(8) != 0, false});
                        break;
                    case SwitchCall::Ask:
                        owed_.push_back(KillSwitchAnswer{Request::Ask, pick(2) == 0, false});
                        break;
                    default:
                        break;
                }
            } else if (auto p = std::get_if<Prepare>(&e)) {
                owed_.push_back(pick(5) == 0 ? Event{AttemptFailed{p->attempt, false, nullptr}}
                                             : Event{Prepared{p->attempt}});
            } else if (std::holds_alternative<ConnectBackend>(e)) {
                if (pick(2) == 0) owed_.push_back(TunnelStatus{{CONNECTED, nullptr}});
            } else if (std::holds_alternative<Teardown>(e)) {
                owed_.push_back(TeardownDone{});
            } else if (std::holds_alternative<CheckTunnels>(e)) {
                owed_.push_back(TunnelsChecked{static_cast<Found>(pick(3))});
            }
        }
        (void)m;
    }
    bool owes() const { return !owed_.empty(); }

 private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::mt19937 rng_;
    std::vector<Event> owed_;
};

// The rules each transition keeps, whatever came before; the failure names the rule.
std::string brokenRule(const ConnectionMachine& m, const Effects& effects, bool endedBefore) {
    const ConnectionState& s = m.state();
    if (s.block.engagesInFlight < 0 || s.block.releasesInFlight < 0) return "requests counted below zero";
    for (const Effect& e : effects) {
        if (std::holds_alternative<ConnectBackend>(e) && m.desire() == Desire::Raise && !m.blockHeld())
            return "a tunnel made without the block";
        if (auto c = std::get_if<CallSwitch>(&e)) {
            const bool engage = c->call == SwitchCall::Connecting || c->call == SwitchCall::ConnectionLost;
            if (engage && s.session != Session::Active) return "an engage after the session ended";
            if (engage && s.block.releasesInFlight > 0 && s.killSwitchOn) return "an engage sent behind a release";
            if (endedBefore && c->call != SwitchCall::Release) return "a request after the end";
        }
        if (endedBefore && (std::holds_alternative<Prepare>(e) || std::holds_alternative<ConnectBackend>(e) ||
                            std::holds_alternative<Teardown>(e) || std::holds_alternative<Attach>(e)))
            return "work after the end";
        if (s.session != Session::Active && (std::holds_alternative<Prepare>(e) || std::holds_alternative<Attach>(e)))
            return "an attempt after the session ended";
    }
    if (s.session == Session::Active && !s.wantConnected && s.phase != Phase::Idle && s.phase != Phase::TearingDown)
        return "a connection the user did not ask for";
    if (s.phase == Phase::Connected && s.shown != CONNECTED) return "connected, not shown so";
    if (s.phase == Phase::Idle && s.shown != DISCONNECTED) return "idle, not shown so";
    return {};
}

TEST(MachineExplorer, RandomSequencesKeepTheRules) {
    const int sequences = 3000;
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
        // The end: only the block's release may still go out, and nothing after it.
        if (ok) ok = step(End{});
        for (int i = 0; ok && peers.owes() && i < 200; ++i) ok = step(peers.next(m));
        if (!ok) return;
    }
}

}  // namespace
