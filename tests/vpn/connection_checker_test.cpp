// The connection's owner checked by exhaustion: from each start, every order of the user's and
// the program's events, the daemon's answers (yes, false, a failed call, each carried out or
// not, carried out at any later step or never), the link and the daemon's restarts, the looks at
// the tunnels (answered, or failing), and the back-ends' work, explored breadth-first to a depth,
// every world seen once; after the end the owner still hears its answers and its stray wait's end
// until it says it has settled, and the program's exit is judged there. At every world the rules
// are judged: what the user asked for, as the model follows it, against what the model daemon
// really holds (tests/vpn/checker/OwnerWorld). A broken rule prints the shortest sequence of steps
// that breaks it. Each rule also meets a fixed world that breaks it, so that a rule made unable to
// fail fails here.
//
// `make check-owner DEPTH=+N` (TKX_CHECKER_DEPTH) explores every start N steps deeper than `make
// test` does, `DEPTH=N` every start to N steps (TKX_CHECKER_START=<index> one start only). The user
// chooses another protocol (the other back-end) once a run, at any point or, from the start with
// the most steps per world, only while Connected is shown; TKX_CHECKER_PROTOCOL=connected lets it
// come only while Connected is shown from every start (a smaller space, for deeper runs).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "checker/DaemonCallsAssumed.h"
#include "checker/OwnerWorld.h"

namespace {

using namespace checker;
using namespace connection;

// The worlds seen, by their keys: a flat table, open addressed (a node per world cost a quarter of
// the run).
class Seen {
 public:
    // False when it was there already.
    bool insert(std::uint64_t hash) {
        if (hash == 0) hash = 1;  // 0 marks a free slot
        if ((size_ + 1) * 2 > slots_.size()) grow();
        if (!place(slots_, hash)) return false;
        ++size_;
        return true;
    }
    std::size_t size() const { return size_; }

 private:
    static bool place(std::vector<std::uint64_t>& slots, std::uint64_t hash) {
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            if (slots[i] == hash) return false;
            if (slots[i] == 0) {
                slots[i] = hash;
                return true;
            }
        }
    }
    void grow() {
        std::vector<std::uint64_t> bigger(slots_.empty() ? 1024 : slots_.size() * 2, 0);
        for (const std::uint64_t h : slots_)
            if (h != 0) place(bigger, h);
        slots_.swap(bigger);
    }
    std::vector<std::uint64_t> slots_;
    std::size_t size_ = 0;
};

struct Outcome {
    std::string broken;  // empty: every rule held
    std::vector<std::string> trace;
    std::string last;  // the world where it broke
    std::size_t worlds = 0;
    int depth = 0;  // reached
};

Outcome explore(const Root& root, const Bounds& bounds, int depthLimit) {
    // Each world explored is kept as its step from its parent only: a trace is played again.
    struct Node {
        std::uint32_t parent;
        Step step;
    };
    std::vector<Node> nodes{{0, Step{}}};
    Seen seen;
    std::string rootBroken;
    // A level is let go world by world as it is explored, so that two whole levels are never held.
    std::deque<std::pair<World, std::size_t>> level;
    level.emplace_back(rootWorld(root, &rootBroken), 0);
    seen.insert(canonical(level.front().first));
    Outcome out;
    if (!rootBroken.empty()) {
        out.broken = rootBroken;
        out.trace = {std::string("on the way to the start: ") + root.name};
        out.last = describeState(level.front().first);
        return out;
    }
    auto traceOf = [&nodes, &root](std::size_t n) {
        std::vector<Step> steps;
        for (; n != 0; n = nodes[n].parent) steps.insert(steps.begin(), nodes[n].step);
        std::vector<std::string> t{std::string("start: ") + root.name};
        World w = rootWorld(root);
        for (const Step& step : steps) {
            t.push_back(describe(w, step));
            std::string ignored;
            w = apply(w, step, ignored);
        }
        return t;
    };
    for (int depth = 1; depth <= depthLimit && !level.empty(); ++depth) {
        std::deque<std::pair<World, std::size_t>> next;
        while (!level.empty()) {
            const auto [world, node] = std::move(level.front());
            level.pop_front();
            for (const Step& step : enabledSteps(world, bounds)) {
                std::string broken;
                World after = apply(world, step, broken);
                if (!broken.empty()) {
                    out.broken = broken;
                    out.trace = traceOf(node);
                    out.trace.push_back(describe(world, step));
                    out.last = describeState(after);
                    out.worlds = seen.size();
                    out.depth = depth;
                    return out;
                }
                if (!seen.insert(canonical(after))) continue;
                if (depth == depthLimit) continue;  // judged; nothing is explored from it
                nodes.push_back({static_cast<std::uint32_t>(node), step});
                next.emplace_back(std::move(after), nodes.size() - 1);
            }
        }
        level.swap(next);
        out.depth = depth;
    }
    out.worlds = seen.size();
    return out;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string report(const Outcome& o) {
    std::string s = o.broken + "\n  after:\n";
    for (std::size_t i = 0; i < o.trace.size(); ++i) s += "    " + std::to_string(i) + ". " + o.trace[i] + "\n";
    s += "  " + o.last + "\n";
    return s;
}

// The starts, each with the depth `make test` explores from it: deep enough that every fault of
// the owner the mutation check puts back breaks a rule, and the faults of a late stray (a release
// landing under an attempt's block, an engage outliving the user's let-go) too; no deeper, so
// that the run stays well inside its time on a busy machine (a leftover block and tunnel give the
// most steps per world: its depth costs the most, and its protocol change comes only while
// Connected is shown).
struct Start {
    Root root;
    int depth;
    bool protocolAnywhere = true;  // the user's protocol change at any point, or only while Connected is shown
    // Fewer of the user's events and faults, for a start whose fault lies deep (each level then costs
    // about twice the one before, not three times).
    int userEvents = 3;
    int faults = 2;
};
Root otherProtocolStored() {
    Root r{"kill switch off, another protocol stored than an ended program's tunnel being made (one event, one fault)",
           false, false, false, Tunnel::Making};
    r.protocol = 2;
    return r;
}
// Faults that lie deep, each placed by its start right before its decisive steps.
Root takenOverTunnel() {
    Root r{
        "kill switch on, an ended program's tunnel taken over as it came up, its takeover not answered yet (two "
        "events, one fault)",
        true, false, false, Tunnel::Making};
    r.then = {{Step::Connect}, {Step::LeftTunnelUp, Kind::Engage, 0, 1}, {Step::WorkDone, Kind::Check}};
    return r;
}
Root staleQuestionAfterAStray() {
    Root r{
        "kill switch on, connected with DNS-leak protection; another location whose engage failed, its stray "
        "wait passed (one event, one fault)",
        true,
        false,
        false,
        Tunnel::None,
        Root::Way::Protected};
    r.then = {{Step::Reconnect}, {Step::FailCall, Kind::Engage}, {Step::TimerDue, Kind::Engage, 5}};
    return r;
}
Root aFailedReleaseThenAConfirmedOne() {
    Root r{
        "kill switch on, connected, its release failed, the one after it confirmed, the stray wait passed, the "
        "daemon's link made again (one event, one fault)",
        true,
        false,
        false,
        Tunnel::None,
        Root::Way::Connecting};
    r.then = {{Step::WorkDone, Kind::Connect},
              {Step::WorkDone, Kind::Connect},
              {Step::FailCall, Kind::Release},
              {Step::TimerDue, Kind::Release, 1},
              {Step::Carry, Kind::Release},
              {Step::AnswerYes, Kind::Release},
              {Step::TimerDue, Kind::Release, 5},
              {Step::LinkDrops},
              {Step::LinkBack}};
    return r;
}
const Start kStarts[] = {
    {{"kill switch on, nothing left", true, false, false, Tunnel::None}, 6},
    {{"kill switch off, nothing left", false, false, false, Tunnel::None}, 6},
    {{"kill switch on, an ended program's block and tunnel being made", true, true, true, Tunnel::Making}, 7},
    {{"kill switch on, an ended program's block", true, true, true, Tunnel::None}, 6},
    {{"kill switch on, an ended program's tunnel being made", true, false, false, Tunnel::Making}, 8, false},
    {{"kill switch off, connecting", false, false, false, Tunnel::None, Root::Way::Connecting}, 7},
    {{"kill switch on, connected", true, false, false, Tunnel::None, Root::Way::Connected}, 7},
    {{"kill switch on, connected with DNS-leak protection", true, false, false, Tunnel::None, Root::Way::Protected}, 8},
    // A look that cannot tell names the stored protocol's back-end, not the one whose tunnel runs.
    {otherProtocolStored(), 10, true, 1, 1},
    // Strays past their wait while the connection is made and let go: a question overtaken by one, a
    // protection whose stray landed while its wait ran.
    {{"kill switch on, connecting (two events, one fault)", true, false, false, Tunnel::None, Root::Way::Connecting},
     10,
     true,
     2,
     1},
    // A question overtaken by the stop's release reads the block an engage that failed raised after
    // that release.
    {staleQuestionAfterAStray(), 8, true, 1, 1},
    // The takeover fails while a reconnect waits for its block: the tunnel it followed went.
    {takenOverTunnel(), 6, true, 2, 1},
    // A question's "none" while a release that failed may still land (the block not known up before).
    {aFailedReleaseThenAConfirmedOne(), 7, true, 1, 1},
};

// The starts are explored side by side; each prints how far it went and how long it took.
TEST(Checker, EveryOrderKeepsTheRules) {
    // TKX_CHECKER_DEPTH=N explores every start to N steps, =+N each N steps deeper than its own.
    const char* fromEnvironment = std::getenv("TKX_CHECKER_DEPTH");
    const std::string depthAsked = fromEnvironment ? fromEnvironment : "";
    const bool deeper = !depthAsked.empty() && depthAsked[0] == '+';
    const int depth = depthAsked.empty() ? 0 : std::atoi(depthAsked.c_str() + (deeper ? 1 : 0));
    // One protocol change a run, at any point as the start says (TKX_CHECKER_PROTOCOL=connected:
    // only while Connected is shown, from every start).
    const char* protocol = std::getenv("TKX_CHECKER_PROTOCOL");
    const bool onlyConnected = protocol && std::string(protocol) == "connected";
    const Bounds bounds{3, 2, 1, true};
    constexpr std::size_t n = sizeof(kStarts) / sizeof(kStarts[0]);
    std::vector<Outcome> outcomes(n);
    std::vector<long long> took(n);
    std::vector<std::thread> runs;
    // TKX_CHECKER_START=<index> explores from one start only.
    const char* only = std::getenv("TKX_CHECKER_START");
    for (std::size_t i = 0; i < n; ++i) {
        if (only && *only && std::atoi(only) != static_cast<int>(i)) continue;
        runs.emplace_back([&, i] {
            const auto began = std::chrono::steady_clock::now();
            Bounds b = bounds;
            b.protocolAnywhere = kStarts[i].protocolAnywhere && !onlyConnected;
            b.userEvents = kStarts[i].userEvents;
            b.faults = kStarts[i].faults;
            const int bound = deeper ? kStarts[i].depth + depth : depth > 0 ? depth : kStarts[i].depth;
            outcomes[i] = explore(kStarts[i].root, b, bound);
            took[i] =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        });
    }
    for (std::thread& t : runs) t.join();
    for (std::size_t i = 0; i < n; ++i) {
        if (only && *only && std::atoi(only) != static_cast<int>(i)) continue;
        std::cout << kStarts[i].root.name << ": depth " << outcomes[i].depth << ", " << outcomes[i].worlds
                  << " worlds, " << took[i] << " ms\n";
        EXPECT_TRUE(outcomes[i].broken.empty()) << report(outcomes[i]);
    }
}

// The search itself asks the rules: from a start, with a step of which the owner is not told (the
// daemon's block going or coming, the user's stop, the program's end), it must find the rule that
// such a world breaks, at each place where the search judges (every world, each step, the end's own
// step, the program's exit). A search that stopped asking one of them would pass every owner.
TEST(CheckerSearch, RejectsWorldsTheOwnerWasNotToldOf) {
    Root connecting{"kill switch on, connecting", true, false, false, Tunnel::None, Root::Way::Connecting};
    Root ending = connecting;
    ending.then = {{Step::End}};
    struct Row {
        const char* where;
        Root root;
        int unheard;
        int depth;
        const char* rule;
    };
    const Row rows[] = {
        {"every world", connecting, kBlockVanishes, 2, rule::kNoBlock},
        {"each step", connecting, kStopUnheard, 1, rule::kStopNotShown},
        {"the end's own step", connecting, kEndUnheard, 1, rule::kEndLeftBlockUp},
        {"the program's exit", ending, kBlockRises, 4, rule::kExitBlockUntold},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        Bounds bounds{0, 0};
        bounds.unheard = row.unheard;
        const Outcome o = explore(row.root, bounds, row.depth);
        EXPECT_TRUE(startsWith(o.broken, row.rule)) << report(o);
    }
}

// What the model assumes of the daemon link is what the link's header says of every call of that
// work (and the link's table test measures the header): a request the model lets land after its
// failure is sent once by the link, and its failure reaches the owner; only a question may be asked
// again. Changing the link, its header or the model alone fails here or there.
TEST(CheckerModel, AssumesOfEachDaemonCallWhatTheDaemonLinkDoes) {
    for (const Modelled& m : kModelled) {
        int rows = 0;
        for (const DaemonCallAssumed& a : kDaemonCallsAssumed) {
            if (!a.work || *a.work != m.kind) continue;
            ++rows;
            SCOPED_TRACE(std::string(a.rpc) + ": " + a.use);
            if (m.landsAfterItsFailure) {
                EXPECT_FALSE(a.sentAgainByLink)
                    << "the model takes its failure for the only word, but the link sends it again";
                EXPECT_EQ(a.onLinkDrop, OnLinkDrop::Fails) << "the model tells the owner its failure";
            } else {
                EXPECT_TRUE(a.onLinkDrop == OnLinkDrop::AskedAgain || !a.sentAgainByLink);
            }
        }
        EXPECT_GT(rows, 0) << "no daemon call is the model's " << static_cast<int>(m.kind);
    }
}

// ---- each rule's teeth: a small fixed world (or one step, or the effects of one event) that
// breaks it, and where a rule has an excuse, the same world with the excuse, which passes. The
// worlds are set by hand: the rules read the model (the user, the daemon, what is on its way and
// what the page was shown), never the owner, so the owner in them is a bare one.

// A world in which the user wants a connection under the kill switch, signed in, nothing on its way.
World wanting() {
    World w;
    w.killSwitch = true;
    w.switchEnabled = true;
    w.wish = true;
    w.startOpen = false;
    w.startLooked = true;
    return w;
}

// A world in which the user let go: a Disconnect after the start.
World stopped() {
    World w;
    w.wish = false;
    w.startOpen = false;
    w.startLooked = true;
    return w;
}

Work work(Kind kind, Stage stage) {
    Work x;
    x.kind = kind;
    x.stage = stage;
    return x;
}

Slot ours(Tunnel t) { return Slot{t, 1, true}; }
// Connected without the kill switch, a DNS-leak release whose call failed still may land.
World connectedAfterAStrayLeakRelease() {
    World w = wanting();
    w.killSwitch = false;
    w.daemon.tunnel(1) = ours(Tunnel::Up);
    w.relayed = 1;
    w.shown = CONNECTED;
    w.work = {work(Kind::LeakOff, Stage::Stray)};
    return w;
}

// A request of the block whose call failed, a stray wait armed after its failure passed.
Work waitedStray(Kind kind) {
    Work x = work(kind, Stage::Stray);
    x.strayWaitArmed = true;
    x.strayWaited = true;
    return x;
}

// The world at the program's exit: the end came, the owner settled.
World exited() {
    World w = stopped();
    w.session = Session::Ended;
    return w;
}

void armTimer(World& w, Timer t) { w.timers[static_cast<int>(t)] = 1; }

// What the desktop is told at the exit: the block may stay.
const EndLeft kBlockMay{BlockLeft::May, false};

struct Teeth {
    const char* rule;
    const char* what;  // the fixed world, in words
    std::function<std::string()> verdict;
    bool excused = false;  // the world holds the rule's excuse: it must pass
};

std::string effects(World w, const std::vector<Effect>& e) { return carryOut(w, e); }

std::string step(World from, World to, Step::Op op, int index = 0) { return judgeStep(from, to, Step{op, index}); }

const Teeth kTeeth[] = {
    // ---- what the owner's effects ask for
    {rule::kTunnelWithoutBlock, "a connect under the kill switch with no block at the daemon",
     [] {
         return effects(wanting(), {ConnectBackend{1, 1}});
     }},
    {rule::kTunnelWithoutBlock, "... with the block up",
     [] {
         World w = wanting();
         w.daemon.block = true;
         return effects(w, {ConnectBackend{1, 1}});
     },
     true},
    {rule::kTunnelBehindRelease, "a connect under the block while a release of ours is on its way",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.work = {work(Kind::Release, Stage::Sent)};
         return effects(w, {ConnectBackend{1, 1}});
     }},
    {rule::kTunnelBehindRelease,
     "... a release whose call failed, its stray wait passed (it may land at any step: judged when it does)",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.work = {waitedStray(Kind::Release)};
         return effects(w, {ConnectBackend{1, 1}});
     },
     true},
    {rule::kTunnelWithoutBlock, "... the block taken down by a release that failed and landed after its wait passed",
     [] {
         World w = wanting();
         w.lateLiftLanded = true;
         return effects(w, {ConnectBackend{1, 1}});
     },
     true},
    {rule::kTunnelBehindFreshStray, "a connect under the block while a release that failed has had no wait since",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.work = {work(Kind::Release, Stage::Stray)};
         return effects(w, {ConnectBackend{1, 1}});
     }},
    {rule::kTunnelBehindFreshStray, "... a wait armed after its failure runs, not passed",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.work = {work(Kind::Release, Stage::Stray)};
         w.work[0].strayWaitArmed = true;
         return effects(w, {ConnectBackend{1, 1}});
     }},
    {rule::kAskedAgainAfterEnd, "the end asks again at once for a release the daemon refused after the end",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.endRefusal = true;
         return effects(w, {CallSwitch{SwitchCall::Release}});
     }},
    {rule::kLeakAskedAgainAfterEnd,
     "the end asks again at once for a DNS-leak release the daemon refused after the end",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.leakEndRefusal = true;
         return effects(w, {CallLeak{false}});
     }},
    {rule::kRequestAfterEnd, "the end asks the daemon what it holds",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         return effects(w, {CallSwitch{SwitchCall::Ask}});
     }},
    {rule::kRequestAfterEnd, "the end raises DNS-leak protection",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         return effects(w, {CallLeak{true}});
     }},
    {rule::kRequestAfterEnd, "the end releases the block and DNS-leak protection",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         return effects(w, {CallSwitch{SwitchCall::Release}, CallLeak{false}});
     },
     true},
    {rule::kWorkAfterEnd, "the end asks for a teardown",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         return effects(w, {Teardown{1}});
     }},
    {rule::kGap, "a release under the kill switch while the connection is being made",
     [] { return effects(wanting(), {CallSwitch{SwitchCall::Release}}); }},
    {rule::kNobodyAsked, "an attempt prepared after a stop", [] { return effects(stopped(), {Prepare{1}}); }},
    {rule::kShownHalfMade, "Connected shown over a tunnel still being made",
     [] {
         World w = wanting();
         w.daemon.tunnel(1) = ours(Tunnel::Making);
         w.relayed = 1;
         return effects(w, {Publish{StatusPack{CONNECTED, nullptr}}});
     }},
    {rule::kRetryPace, "the second refusal's retry armed as the first",
     [] {
         World w = stopped();
         w.liftRefusals = 2;
         w.lastLiftRetry = 1;
         return effects(w, {Arm{Timer::BlockRetry, 1, 1}});
     }},
    {rule::kRetryCountsOld, "a first refusal after a confirmed release armed as the second",
     [] {
         World w = stopped();
         w.liftRefusals = 1;  // a release was confirmed, then one refused
         return effects(w, {Arm{Timer::BlockRetry, 1, 2}});
     }},
    {rule::kTakenOverAfterSignOut, "the start's takeover of what a sign-out meant to take down",
     [] {
         World w;
         w.checkTakesDown = true;
         w.daemon.tunnel(1).tunnel = Tunnel::Up;
         return effects(w, {Attach{1, 1}});
     }},
    {rule::kNeedlessRelease, "a release after the daemon confirmed one and nothing engaged since",
     [] {
         World w = stopped();
         w.knownDown = true;
         return effects(w, {CallSwitch{SwitchCall::Release}});
     }},
    {rule::kNeedlessRelease, "... while an engage whose call failed may still land",
     [] {
         World w = stopped();
         w.knownDown = true;
         w.engageMayLand = true;
         return effects(w, {CallSwitch{SwitchCall::Release}});
     },
     true},
    {rule::kConnectBesideOurs, "back-end 2's connect while back-end 1's tunnel of ours runs",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         return effects(w, {ConnectBackend{1, 2}});
     }},
    {rule::kConnectBeforeLook, "back-end 2's connect before the start looked at back-end 1's left tunnel",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.startLooked = false;
         w.daemon.tunnel(1).tunnel = Tunnel::Making;
         return effects(w, {ConnectBackend{1, 2}});
     }},
    {rule::kSentAgain, "an engage while the same engage is on its way",
     [] {
         World w = wanting();
         w.work = {work(Kind::Engage, Stage::Sent)};
         return effects(w, {CallSwitch{SwitchCall::Connecting}});
     }},

    // ---- what a step changed on the page
    {rule::kStopNotShown, "the page still shows Connecting after the user's stop",
     [] {
         World to = stopped();
         to.shown = CONNECTING;
         return step(wanting(), to, Step::Stop);
     }},
    {rule::kConnectedWithoutLink, "Connected shown as the daemon's link drops",
     [] {
         World to = wanting();
         to.shown = CONNECTED;
         to.linkUp = false;
         return step(to, to, Step::LinkDrops);
     }},
    {rule::kConnectedForStrangeTunnel, "Connected shown over a tunnel an ended program left",
     [] {
         World to = wanting();
         to.daemon.tunnel(1).tunnel = Tunnel::Up;
         to.shown = CONNECTED;
         return step(wanting(), to, Step::LeftTunnelUp, 0);
     }},
    {rule::kLossNotTold, "Connected gone with its tunnel and no loss told",
     [] {
         World from = wanting();
         from.shown = CONNECTED;
         World to = wanting();
         to.shown = CONNECTING;
         return step(from, to, Step::TunnelLost);
     }},
    {rule::kStopWaitBehindConnect, "who waits for a stop still waits after a connect",
     [] {
         World to = wanting();
         to.stopWaiting = true;
         return step(to, to, Step::Connect);
     }},
    {rule::kFailingToldAfterRelease, "the refused release still told once a release was confirmed",
     [] {
         World from = stopped();
         from.work = {work(Kind::Release, Stage::Carried)};
         World to = stopped();
         to.releaseFailingTold = true;
         return step(from, to, Step::AnswerYes, 0);
     }},

    {rule::kLeakStrayWaitPassedUnraised,
     "the wait over a DNS-leak release whose call failed passes under Connected, protection not raised again",
     [] {
         World from = connectedAfterAStrayLeakRelease();
         return step(from, from, Step::TimerDue, static_cast<int>(Timer::LeakStray));
     }},
    {rule::kLeakStrayWaitPassedUnraised, "... raised again as it passes",
     [] {
         World from = connectedAfterAStrayLeakRelease();
         World to = from;
         to.work.push_back(work(Kind::LeakOn, Stage::Sent));
         return step(from, to, Step::TimerDue, static_cast<int>(Timer::LeakStray));
     },
     true},
    {rule::kStrayWaitPassedUnasked,
     "the wait over a release whose call failed passes while a connection is made under the kill switch, nothing asked",
     [] {
         World from = wanting();
         from.work = {work(Kind::Release, Stage::Stray), work(Kind::Connect, Stage::Making)};
         return step(from, from, Step::TimerDue, static_cast<int>(Timer::BlockStray));
     }},
    {rule::kStrayWaitPassedUnasked, "... a question goes out as it passes",
     [] {
         World from = wanting();
         from.work = {work(Kind::Release, Stage::Stray), work(Kind::Connect, Stage::Making)};
         World to = from;
         to.work.push_back(work(Kind::Ask, Stage::Sent));
         return step(from, to, Step::TimerDue, static_cast<int>(Timer::BlockStray));
     },
     true},

    // ---- every world
    {rule::kReleaseBehindEngage, "the kill switch off while an engage whose call failed may land, no release after it",
     [] {
         World w = stopped();
         w.work = {work(Kind::Engage, Stage::Stray)};
         return judge(w);
     }},
    {rule::kReleaseHeldBack, "a block the owner was told is up, let go, no release on its way",
     [] {
         World w = stopped();
         w.daemon.block = true;
         w.knownUp = true;
         w.work = {work(Kind::Ask, Stage::Sent)};
         return judge(w);
     }},
    {rule::kReleaseHeldBack, "... one the owner was not told of, while it asks",
     [] {
         World w = stopped();
         w.daemon.block = true;
         w.work = {work(Kind::Ask, Stage::Sent)};
         return judge(w);
     },
     true},
    {rule::kLeakReleaseBehindRaise,
     "a Disconnect while a DNS-leak raise whose call failed may land, no release after it",
     [] {
         World w = stopped();
         w.work = {work(Kind::LeakOn, Stage::Stray)};
         return judge(w);
     }},
    {rule::kLeakReleaseBehindRaise, "... with a release on its way",
     [] {
         World w = stopped();
         w.work = {work(Kind::LeakOn, Stage::Stray), work(Kind::LeakOff, Stage::Sent)};
         return judge(w);
     },
     true},
    {rule::kEndLeftBlock, "the end's requests gone with the block up and no release after it",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.block = true;
         w.releasedSinceRaise = false;
         return judge(w);
     }},
    {rule::kEndLeftLeakUp, "the end with DNS-leak protection up, no tunnel, its release already carried out",
     [] {
         World w = exited();
         w.daemon.leak = true;
         w.work = {work(Kind::LeakOff, Stage::Carried)};
         return judgeEnd(w);
     }},
    {rule::kEndLeftLeakUp, "... a release sent at the end",
     [] {
         World w = exited();
         w.daemon.leak = true;
         w.work = {work(Kind::LeakOff, Stage::Carried), work(Kind::LeakOff, Stage::Sent)};
         return judgeEnd(w);
     },
     true},
    {rule::kEndLeftBlockUp, "the end with the block up, its release already carried out",
     [] {
         World w = exited();
         w.daemon.block = true;
         w.work = {work(Kind::Release, Stage::Carried)};
         return judgeEnd(w);
     }},
    {rule::kEndLeftBlockUp, "... while the end waits out an engage that failed",
     [] {
         World w = exited();
         w.daemon.block = true;
         armTimer(w, Timer::BlockStray);
         return judgeEnd(w);
     },
     true},
    {rule::kExitBeforeStrayEngage, "the exit while an engage that failed has had no wait since its failure",
     [] {
         World w = exited();
         w.work = {work(Kind::Engage, Stage::Stray)};
         return judgeExit(w, kBlockMay);
     }},
    {rule::kExitBeforeStrayEngage, "... its wait passed (the desktop told it may land)",
     [] {
         World w = exited();
         w.work = {waitedStray(Kind::Engage)};
         return judgeExit(w, kBlockMay);
     },
     true},
    {rule::kExitBlockUntold, "the exit with the block up, the desktop not told",
     [] {
         World w = exited();
         w.daemon.block = true;
         return judgeExit(w, EndLeft{});
     }},
    {rule::kExitBlockUntold, "... an engage that failed may still land (its wait passed), the desktop not told",
     [] {
         World w = exited();
         w.work = {waitedStray(Kind::Engage)};
         return judgeExit(w, EndLeft{});
     }},
    {rule::kExitBlockUntold, "... the block up, the desktop told",
     [] {
         World w = exited();
         w.daemon.block = true;
         return judgeExit(w, kBlockMay);
     },
     true},
    {rule::kExitBlockUntold, "... the block up, the daemon's link down at the end (nothing could reach it)",
     [] {
         World w = exited();
         w.daemon.block = true;
         w.linkUp = false;
         return judgeExit(w, EndLeft{});
     },
     true},
    {rule::kExitBlockToldNeedlessly, "the exit telling a block may stay after the daemon confirmed its release",
     [] {
         World w = exited();
         w.knownDown = true;
         return judgeExit(w, kBlockMay);
     }},
    {rule::kExitBlockToldNeedlessly, "... while an engage whose call failed may still land",
     [] {
         World w = exited();
         w.knownDown = true;
         w.work = {waitedStray(Kind::Engage)};
         return judgeExit(w, kBlockMay);
     },
     true},
    {rule::kExitToldKeptUnrefused, "the exit telling the service kept the block when its release was not refused",
     [] {
         World w = exited();
         w.daemon.block = true;
         return judgeExit(w, EndLeft{BlockLeft::Kept, false});
     }},
    {rule::kExitToldKeptUnrefused, "... refused",
     [] {
         World w = exited();
         w.daemon.block = true;
         w.lastReleaseRefused = true;
         return judgeExit(w, EndLeft{BlockLeft::Kept, false});
     },
     true},
    {rule::kExitLeakUntold, "the exit with DNS-leak protection up and no tunnel, the desktop not told",
     [] {
         World w = exited();
         w.daemon.leak = true;
         return judgeExit(w, EndLeft{});
     }},
    {rule::kExitLeakUntold, "... a release on its way",
     [] {
         World w = exited();
         w.daemon.leak = true;
         w.work = {work(Kind::LeakOff, Stage::Sent)};
         return judgeExit(w, EndLeft{});
     },
     true},
    {rule::kExitLeakUntold, "... with the tunnel left to the next start",
     [] {
         World w = exited();
         w.daemon.leak = true;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         return judgeExit(w, EndLeft{});
     },
     true},
    {rule::kExitLeakToldNeedlessly,
     "the exit telling DNS-leak protection may stay after the daemon confirmed its release",
     [] {
         World w = exited();
         w.leakKnownDown = true;
         return judgeExit(w, EndLeft{BlockLeft::Nothing, true});
     }},
    {rule::kLeakAfterEnd, "DNS-leak protection after the end with no tunnel",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.leak = true;
         return judge(w);
     }},
    {rule::kLeakAfterEnd, "... a refused release waits for its retry",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.leak = true;
         armTimer(w, Timer::LeakRetry);
         return judge(w);
     },
     true},
    {rule::kLeakAfterEnd, "... the program exited, the desktop told it may stay",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.leak = true;
         w.closed = true;
         w.told.leak = true;
         return judge(w);
     },
     true},
    {rule::kLeakAfterEnd, "... the daemon's link down at the end (nothing could reach it)",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.leak = true;
         w.linkUp = false;
         return judge(w);
     },
     true},
    {rule::kLeakAfterEnd, "... its tunnel dropped before its takeover was answered (the program heard nothing)",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.leak = true;
         w.dropUnheard = true;
         return judge(w);
     },
     true},
    {rule::kLeakAfterEnd, "... with the tunnel left to the next start",
     [] {
         World w = stopped();
         w.session = Session::Ended;
         w.daemon.leak = true;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         return judge(w);
     },
     true},

    // ---- once nothing of the block's is on its way
    {rule::kNoBlock, "the kill switch on, a connection wanted, its tunnel being made, no block",
     [] {
         World w = wanting();
         w.work = {work(Kind::Connect, Stage::Making)};
         return judge(w);
     }},
    {rule::kNoBlock, "... while the start's look runs",
     [] {
         World w = wanting();
         w.work = {work(Kind::Check, Stage::Sent)};
         w.work[0].value = true;  // the start's
         return judge(w);
     }},
    {rule::kNoBlock, "... while a daemon that came back is looked at, the page still showing Connected",
     [] {
         World w = wanting();
         w.shown = CONNECTED;
         w.work = {work(Kind::Check, Stage::Sent)};
         return judge(w);
     },
     true},
    {rule::kNoBlock, "... while a daemon that came back is looked at, the page showing a connection dropped",
     [] {
         World w = wanting();
         w.shown = CONNECTING;
         w.work = {work(Kind::Check, Stage::Sent)};
         return judge(w);
     }},
    {rule::kNoBlock, "... during a retry's wait",
     [] {
         World w = wanting();
         armTimer(w, Timer::Retry);
         return judge(w);
     }},
    {rule::kNoBlock, "... while the attempt chooses its server",
     [] {
         World w = wanting();
         w.work = {work(Kind::Prepare, Stage::Sent)};
         return judge(w);
     },
     true},
    {rule::kNoBlock, "... while a refused engage waits for its retry, told missing",
     [] {
         World w = wanting();
         armTimer(w, Timer::BlockRetry);
         w.missingTold = true;
         return judge(w);
     },
     true},
    {rule::kBlockNobodyWants, "a block up after a Disconnect",
     [] {
         World w = stopped();
         w.daemon.block = true;
         return judge(w);
     }},
    {rule::kBlockNobodyWants, "a block up under Connected",
     [] {
         World w = wanting();
         w.daemon.block = true;
         w.daemon.leak = true;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         w.relayed = 1;
         w.attemptBackend = 1;
         w.shown = CONNECTED;
         return judge(w);
     }},
    {rule::kBlockNobodyWants, "... one an engage whose call failed raised unseen, with no let-go since",
     [] {
         World w = stopped();
         w.daemon.block = true;
         w.blockUnseen = true;
         return judge(w);
     },
     true},
    {rule::kBlockNobodyWants, "... while a refused release waits for its retry, told",
     [] {
         World w = stopped();
         w.daemon.block = true;
         armTimer(w, Timer::BlockRetry);
         w.releaseFailingTold = true;
         return judge(w);
     },
     true},

    // ---- once nothing of DNS-leak protection's is on its way
    {rule::kLeakAfterStop, "DNS-leak protection up after a Disconnect",
     [] {
         World w = stopped();
         w.daemon.leak = true;
         return judge(w);
     }},
    {rule::kLeakAfterStop, "... one a request whose call failed raised unseen",
     [] {
         World w = stopped();
         w.daemon.leak = true;
         w.leakUpUnseen = true;
         return judge(w);
     },
     true},
    {rule::kLeakAfterSignOut, "DNS-leak protection up after the sign-out",
     [] {
         World w = stopped();
         w.session = Session::SignedOut;
         w.daemon.leak = true;
         return judge(w);
     }},

    // ---- once nothing at all is on its way
    {rule::kConnectedNoTunnel, "Connected shown with no tunnel",
     [] {
         World w = wanting();
         w.killSwitch = false;
         w.shown = CONNECTED;
         return judge(w);
     }},
    {rule::kConnectedNoLeak, "Connected shown over its tunnel without DNS-leak protection",
     [] {
         World w = wanting();
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         w.relayed = 1;
         w.attemptBackend = 1;
         w.shown = CONNECTED;
         return judge(w);
     }},
    {rule::kTunnelAfterSignOut, "a tunnel running after the sign-out",
     [] {
         World w = stopped();
         w.session = Session::SignedOut;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         return judge(w);
     }},
    {rule::kTunnelAfterSignOut, "... one an ended program left while a look is to be made again",
     [] {
         World w = stopped();
         w.session = Session::SignedOut;
         w.daemon.tunnel(1).tunnel = Tunnel::Making;
         armTimer(w, Timer::TeardownRetry);
         return judge(w);
     },
     true},
    {rule::kTunnelAfterSignOut, "... one of ours, while a teardown of another back-end waits to be tried again",
     [] {
         World w = stopped();
         w.session = Session::SignedOut;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         w.attemptBackend = 2;
         armTimer(w, Timer::TeardownRetry);
         return judge(w);
     }},
    {rule::kNotConnectedOverTunnel, "Not connected shown while a teardown that failed waits for its retry",
     [] {
         World w = stopped();
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         armTimer(w, Timer::TeardownRetry);
         w.attemptBackend = 1;
         return judge(w);
     }},
    {rule::kNotConnectedOverTunnel, "... shown disconnecting",
     [] {
         World w = stopped();
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         armTimer(w, Timer::TeardownRetry);
         w.attemptBackend = 1;
         w.shown = DISCONNECTING;
         return judge(w);
     },
     true},
    {rule::kDisconnectingForEver, "Disconnecting shown, quiet, with no retry of the teardown that failed armed",
     [] {
         World w = stopped();
         w.attemptBackend = 1;
         w.shown = DISCONNECTING;
         return judge(w);
     }},
    {rule::kDisconnectingForEver, "... its retry armed",
     [] {
         World w = stopped();
         w.attemptBackend = 1;
         w.shown = DISCONNECTING;
         armTimer(w, Timer::TeardownRetry);
         return judge(w);
     },
     true},
    {rule::kTunnelAfterStop, "a tunnel of ours running after a Disconnect",
     [] {
         World w = stopped();
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         return judge(w);
     }},
    {rule::kTunnelBeside, "back-end 1's tunnel of ours beside back-end 2's connection",
     [] {
         World w = wanting();
         w.killSwitch = false;
         w.daemon.tunnel(1) = ours(Tunnel::Up);
         w.daemon.tunnel(2) = ours(Tunnel::Making);
         w.relayed = 2;
         w.attemptBackend = 2;
         w.shown = CONNECTING;
         return judge(w);
     }},
    {rule::kStopWaiterWaits, "who waits for a stop still waits with nothing on its way",
     [] {
         World w = stopped();
         w.stopWaiting = true;
         return judge(w);
     }},
};

// Every rule fails on a world made to break it (a rule made unable to fail fails here) and, where
// the rule excuses something, passes on that world with the excuse.
TEST(CheckerRules, EachRuleBreaksOnItsFixedWorld) {
    for (const Teeth& t : kTeeth) {
        const std::string verdict = t.verdict();
        if (t.excused) {
            EXPECT_TRUE(verdict.empty()) << t.rule << "\n  on: " << t.what << "\n  said: " << verdict;
        } else {
            EXPECT_TRUE(startsWith(verdict, t.rule)) << t.rule << "\n  on: " << t.what << "\n  said: " << verdict;
        }
    }
}

}  // namespace
