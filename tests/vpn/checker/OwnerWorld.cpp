#include "checker/OwnerWorld.h"

#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace checker {

using namespace connection;

namespace {

const char* kindName(Kind k) {
    static const char* const names[] = {"engage",  "release", "ask",    "DNS-leak on", "DNS-leak off",
                                        "prepare", "connect", "attach", "teardown",    "tunnel check"};
    return names[static_cast<int>(k)];
}

const char* timerName(int t) {
    static const char* const names[] = {"attempt retry",  "block retry",      "DNS-leak retry",     "DNS-leak delay",
                                        "teardown retry", "block stray wait", "DNS-leak stray wait"};
    return names[t];
}

const char* tunnelName(Tunnel t) {
    static const char* const names[] = {"none", "being made", "up"};
    return names[static_cast<int>(t)];
}

bool isRequest(Kind k) { return k <= Kind::LeakOff; }
bool blockRequest(Kind k) { return k == Kind::Engage || k == Kind::Release; }
bool leakRequest(Kind k) { return k == Kind::LeakOn || k == Kind::LeakOff; }
bool sameHold(Kind a, Kind b) { return (blockRequest(a) && blockRequest(b)) || (leakRequest(a) && leakRequest(b)); }
bool answerOwed(const Work& w) { return w.stage == Stage::Sent || w.stage == Stage::Carried; }
// Its answer (or its failure) is still to come: a stray's was heard already.
bool onItsWay(const Work& w) { return w.stage != Stage::Stray; }

bool armed(const World& w, Timer t) { return w.timers[static_cast<int>(t)].has_value(); }

bool anyWork(const World& w, Kind kind) {
    for (const Work& x : w.work)
        if (x.kind == kind) return true;
    return false;
}

// Something of the block's is on its way: an engage, a release or a question whose answer (or
// failure) is still to come, or the owner's own watch over its strays (the stray wait), at whose
// end it asks again. A stray itself is not: it may land at any later step, or never.
bool blockBusy(const World& w) {
    for (const Work& x : w.work)
        if ((blockRequest(x.kind) || x.kind == Kind::Ask) && onItsWay(x)) return true;
    return armed(w, Timer::BlockStray);
}

bool leakBusy(const World& w) {
    for (const Work& x : w.work)
        if (leakRequest(x.kind) && onItsWay(x)) return true;
    return armed(w, Timer::LeakStray);
}

// The tunnel the page speaks of: the back-end's last connected or attached (before any, the one
// an ended program left).
const Slot& followed(const World& w) { return w.daemon.tunnel(w.relayed == 0 ? 1 : w.relayed); }
bool followedUp(const World& w) { return followed(w).tunnel == Tunnel::Up && followed(w).ours; }

// The user let the block go: the kill switch off, the session over, or no connection wanted
// (nor the start's own, while the start is open).
bool blockLetGo(const World& w) { return !w.killSwitch || w.session != Session::Active || (!w.wish && !w.startOpen); }
// Nobody wants the block: let go, or the connection wanted is shown Connected over its tunnel
// (no other location or protocol asked for, which wants the block for its reconnect).
bool blockUnwanted(const World& w) {
    return blockLetGo(w) || (w.shown == CONNECTED && !w.reconnectAsked && followedUp(w));
}
// The user counts on the block: the kill switch on, signed in, a connection wanted and its tunnel
// not up (during the start's look, an attempt, a retry's wait and after a loss alike).
bool blockWanted(const World& w) { return w.killSwitch && w.session == Session::Active && w.wish && !followedUp(w); }

std::exception_ptr failure() {
    static const std::exception_ptr e = std::make_exception_ptr(std::runtime_error("the model's failure"));
    return e;
}

// The key, hashed as it is written: every value, and each separator, mixed in (64 bits: among the
// tens of millions of worlds of a deep run, two that differ share a key about once in a hundred
// thousand runs).
struct Key {
    std::uint64_t h = 0xcbf29ce484222325ull;
    template <class T>
    Key& operator<<(T v) {
        // A separator never mixes in as a value does.
        const std::uint64_t offset = std::is_same_v<T, char> ? 0x10000000ull : 0x100ull;
        h = (h ^ (static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) + offset)) * 0x100000001b3ull;
        return *this;
    }
    // The last mixing, so that the low bits tell worlds apart too.
    std::uint64_t value() const {
        std::uint64_t x = h;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
};

// The owner's state as the owner itself compares it: tokens by whether the model's armed one
// matches, attempts by whether they are the current one.
void put(Key& o, const DaemonHold& h) {
    o << static_cast<int>(h.daemon) << ',' << h.raises << ',' << h.lifts << ',' << h.crossed << ',' << h.retryArmed
      << ',' << static_cast<int>(h.retryFor) << ',' << h.refusedLifts << h.strayRaises << h.strayLifts
      << h.liftedSinceStray << h.liftAfterAnswer << h.strayArmed << h.strayFresh << h.liftPastRaise << ';';
}

// Carries out the owner's effects on the model and judges what they ask for.
class Stepper {
 public:
    Stepper(World& w, std::string& broken) : w_(w), broken_(broken) {}

    // The owner's event and its effects. After the end the answers, failures and the stray wait's
    // end still reach the owner until it says it has settled (the program's exit); what it sends
    // meanwhile is judged here (rule c). After the exit nothing reaches it.
    void event(const Event& e) {
        if (w_.closed) return;
        ending_ = std::holds_alternative<End>(e);
        effects(w_.owner.handle(e));
        ending_ = false;
    }

    void effects(const std::vector<Effect>& effects) {
        // The back-end a connect or attach is started with is the one the page speaks of from this
        // event on (the takeover of a tunnel that is up publishes Connected before its attach).
        for (const Effect& effect : effects) {
            if (const auto* c = std::get_if<ConnectBackend>(&effect)) w_.relayed = c->backend;
            if (const auto* a = std::get_if<Attach>(&effect)) w_.relayed = a->backend;
        }
        for (const Effect& effect : effects) {
            if (!broken_.empty()) return;
            run(effect);
        }
    }

 private:
    void run(const Effect& effect) {
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Publish>) {
                    // (l) A tunnel still being made (one an ended program left, taken over at the
                    // start) is not shown Connected before it is up.
                    if (e.pack.status == CONNECTED && followed(w_).tunnel == Tunnel::Making) fail(rule::kShownHalfMade);
                    w_.shown = e.pack.status;
                } else if constexpr (std::is_same_v<T, SetSwitchEnabled>) {
                    w_.switchEnabled = e.on;
                } else if constexpr (std::is_same_v<T, CallSwitch>) {
                    switch (e.call) {
                        case SwitchCall::Connecting:
                        case SwitchCall::ConnectionLost:
                            if (!w_.switchEnabled) break;
                            judgeAskedFor(Kind::Engage);
                            send(Kind::Engage);
                            break;
                        case SwitchCall::Connected:
                        case SwitchCall::Release:
                            judgeNoGap();
                            send(Kind::Release);
                            break;
                        case SwitchCall::Ask:
                            send(Kind::Ask);
                            break;
                        default:
                            break;
                    }
                } else if constexpr (std::is_same_v<T, CallLeak>) {
                    send(e.raise ? Kind::LeakOn : Kind::LeakOff);
                } else if constexpr (std::is_same_v<T, Prepare>) {
                    judgeAskedFor(Kind::Prepare);
                    add(Work{Kind::Prepare, Stage::Sent, e.attempt});
                } else if constexpr (std::is_same_v<T, ConnectBackend>) {
                    judgeAskedFor(Kind::Connect);
                    judgeConnect();
                    judgeOtherTunnels(e.backend);
                    w_.reconnectAsked = false;  // the next tunnel is being made
                    w_.attemptBackend = e.backend;
                    add(Work{Kind::Connect, Stage::Sent, e.attempt, e.backend});
                } else if constexpr (std::is_same_v<T, Attach>) {
                    judgeAskedFor(Kind::Attach);
                    // (t) What a sign-out takes down is not taken over: a tunnel the start's check
                    // finds after a sign-out goes, whatever session began since.
                    if (w_.checkTakesDown) fail(rule::kTakenOverAfterSignOut);
                    // The start takes the tunnel over for the user: the connection is wanted now.
                    if (Slot& t = w_.daemon.tunnel(e.backend); t.tunnel != Tunnel::None) t.ours = true;
                    w_.wish = true;
                    w_.attemptBackend = e.backend;
                    add(Work{Kind::Attach, Stage::Sent, e.attempt, e.backend});
                } else if constexpr (std::is_same_v<T, Teardown>) {
                    if (e.backend != 0) w_.attemptBackend = e.backend;
                    add(Work{Kind::Teardown, Stage::Sent, 0, e.backend});
                } else if constexpr (std::is_same_v<T, CheckTunnels>) {
                    add(Work{Kind::Check, Stage::Sent, 0, 0, e.forStart});
                } else if constexpr (std::is_same_v<T, Arm>) {
                    // (o) A refused release is asked again after a wait that grows with the
                    // refusals in a row: each retry names more of them than the one before, and
                    // none from before the daemon last confirmed a release.
                    if (e.timer == Timer::BlockRetry && e.refused > 0) {
                        if (e.refused > w_.liftRefusals) fail(rule::kRetryCountsOld);
                        else if (e.refused <= w_.lastLiftRetry) fail(rule::kRetryPace);
                        w_.lastLiftRetry = e.refused;
                    }
                    w_.timers[static_cast<int>(e.timer)] = e.token;
                    if (e.timer == Timer::BlockStray)
                        for (Work& x : w_.work)
                            if (blockRequest(x.kind) && x.stage == Stage::Stray) x.strayWaitArmed = true;
                } else if constexpr (std::is_same_v<T, Cancel>) {
                    w_.timers[static_cast<int>(e.timer)].reset();
                    if (e.timer == Timer::BlockStray)
                        for (Work& x : w_.work)
                            if (!x.strayWaited) x.strayWaitArmed = false;
                } else if constexpr (std::is_same_v<T, StopsSettled>) {
                    w_.stopWaiting = false;
                } else if constexpr (std::is_same_v<T, TellLoss>) {
                    w_.lossTold = e.loss != ConnectionLoss::None;
                } else if constexpr (std::is_same_v<T, TellBlockMissing>) {
                    w_.missingTold = e.missing;
                } else if constexpr (std::is_same_v<T, TellReleaseFailing>) {
                    w_.releaseFailingTold = e.failing;
                }
            },
            effect);
    }

    // (a) No tunnel is asked for under the kill switch, while a connection is wanted, unless the
    // daemon really holds the block and no release of ours is on its way to take it down. A
    // release whose call failed may land at any later step: no tunnel could wait for it; the
    // block after it lands is judged as any other (no block while wanted).
    void judgeConnect() {
        if (!w_.killSwitch || !w_.wish || w_.session != Session::Active) return;
        // A release whose call failed that landed after its wait passed is beyond what the owner
        // can see before its next confirmation: the block missing then is judged as any (no block
        // while wanted, once the owner's wait over its strays passed again).
        if (!w_.daemon.block && !w_.lateLiftLanded) return fail(rule::kTunnelWithoutBlock);
        for (const Work& w : w_.work)
            if (w.kind == Kind::Release && w.stage == Stage::Sent) return fail(rule::kTunnelBehindRelease);
        // ... nor while a release whose call failed is likely still to land: until a stray wait
        // armed after its failure has passed (after it, the block is confirmed again each time the
        // wait passes, and a late landing is judged as any block missing).
        for (const Work& w : w_.work)
            if (w.kind == Kind::Release && w.stage == Stage::Stray && !w.strayWaited)
                return fail(rule::kTunnelBehindFreshStray);
    }

    // (v) One back-end's connect does not take down another's tunnel: none is made while a
    // tunnel of ours of the other back-end still runs at the daemon (its teardown failed, or was
    // never asked for), or one an ended program left that the start has not looked at yet: it
    // runs on behind the new one and a stop takes down only the new one.
    void judgeOtherTunnels(int backend) {
        for (int b = 1; b <= kBackends; ++b) {
            const Slot& t = w_.daemon.tunnel(b);
            if (b == backend || t.tunnel == Tunnel::None) continue;
            const std::string which =
                ": back-end " + std::to_string(backend) + " while back-end " + std::to_string(b) + "'s runs";
            if (t.ours) return fail(rule::kConnectBesideOurs + which);
            if (!w_.startLooked) return fail(rule::kConnectBeforeLook + which);
        }
    }

    // (h) No connection nobody asked for: after a stop, a sign-out or the end, nothing is prepared,
    // connected, attached or blocked for a connection unless a connect came since (the user's, or
    // the start's own while the start is open).
    void judgeAskedFor(Kind kind) {
        if (w_.session == Session::Active && (w_.wish || w_.startOpen)) return;
        fail(std::string(rule::kNobodyAsked) + ": " + kindName(kind) +
             " after a stop or sign-out with no connect since");
    }

    // (g) No gap in the block: while the kill switch is on, the session active and a connection
    // wanted, a release goes out only for a tunnel shown Connected.
    void judgeNoGap() {
        if (!w_.killSwitch || !w_.wish || w_.session != Session::Active) return;
        if (w_.shown != CONNECTED) fail(rule::kGap);
    }

    void send(Kind kind) {
        // (c) Nothing after the end but its releases: the end sends no engage, no question and
        // never raises DNS-leak protection.
        if (w_.ended() && kind != Kind::Release && kind != Kind::LeakOff)
            return fail(std::string(rule::kRequestAfterEnd) + ": " + kindName(kind));
        // ... and a release the daemon refused after the end (or whose call failed) is asked again
        // only after a retry wait, at the program's pace: never at once, in a loop, while the quit
        // waits (its bounded wait ends the asking, and the desktop is told what may stay).
        if (w_.ended() && kind == Kind::Release && w_.endRefusal) return fail(rule::kAskedAgainAfterEnd);
        if (w_.ended() && kind == Kind::LeakOff && w_.leakEndRefusal) return fail(rule::kLeakAskedAgainAfterEnd);
        // No request goes out again while the same one is on its way and nothing changed since. The
        // end may hear no answer any more: one more release goes out behind one on its way that
        // crossed a raise (the daemon may take the raise after it), or while a raise whose call
        // failed may land after it.
        const bool strayRaise = kind == Kind::Release ? w_.engageMayLand : w_.leakRaiseMayLand;
        for (Work& w : w_.work) {
            const bool behindCrossing =
                ending_ && (kind == Kind::Release || kind == Kind::LeakOff) && (w.crossed || strayRaise);
            if (w.kind == kind && answerOwed(w) && !w.overtaken && !behindCrossing)
                return fail(std::string(rule::kSentAgain) + ": " + kindName(kind));
            if (isRequest(kind) && w.kind != kind && sameHold(w.kind, kind)) w.overtaken = true;
            // A question on its way may read before this request is carried out.
            if (blockRequest(kind) && w.kind == Kind::Ask) w.stale = true;
        }
        // (u) No release nobody needs: the daemon said it holds no block (a confirmed release, a
        // question answered "none"), no engage went out since, none whose call failed may land
        // and the daemon's link was kept.
        if (kind == Kind::Release && w_.knownDown && !w_.engageMayLand && !w_.daemon.block)
            return fail(rule::kNeedlessRelease);
        Work sent{kind};
        switch (kind) {
            case Kind::Engage:
                w_.knownDown = false;
                break;
            case Kind::Release:
                w_.knownUp = false;
                w_.releasedSinceRaise = true;
                // A release sent while an engage is on its way crosses it, and so does one sent behind
                // a release that crossed one: which the daemon took last is known to the owner only
                // once all are answered.
                for (Work& w : w_.work) {
                    if (w.kind == Kind::Engage) {
                        w.releaseAfter = true;
                        sent.crossed = true;
                    }
                    if (w.kind == Kind::Release && onItsWay(w) && w.crossed) sent.crossed = true;
                }
                break;
            case Kind::Ask:
                for (const Work& w : w_.work) sent.stale = sent.stale || (blockRequest(w.kind) && onItsWay(w));
                break;
            case Kind::LeakOn:
                w_.leakKnownDown = false;
                break;
            case Kind::LeakOff:
                w_.leakUpUnseen = false;
                for (Work& w : w_.work) {
                    if (w.kind == Kind::LeakOn) {
                        w.releaseAfter = true;
                        sent.crossed = sent.crossed || onItsWay(w);
                    }
                    if (w.kind == Kind::LeakOff && onItsWay(w) && w.crossed) sent.crossed = true;
                }
                break;
            default:
                break;
        }
        add(sent);
    }

    void add(Work work) {
        if (w_.ended() && !isRequest(work.kind))
            return fail(std::string(rule::kWorkAfterEnd) + ": " + kindName(work.kind));
        w_.work.push_back(work);
    }

    void fail(const std::string& why) {
        if (broken_.empty()) broken_ = why;
    }

    World& w_;
    std::string& broken_;
    bool ending_ = false;  // the effects are the end's own
};

void carry(World& w, Work& work) {
    Daemon& d = w.daemon;
    switch (work.kind) {
        case Kind::Engage:
            // After the end the owner can do nothing about a late engage: judged only before.
            if (!d.block && !w.ended()) w.releasedSinceRaise = work.releaseAfter;
            d.block = true;
            w.lateLiftLanded = false;
            break;
        case Kind::Release:
            d.block = false;
            break;
        case Kind::Ask:
            work.value = d.block;
            break;
        case Kind::LeakOn:
            // After the end the owner hears nothing: a raise carried out behind the end's release
            // is beyond it (as an engage is).
            if (w.ended() && work.releaseAfter && !d.leak) w.leakUpUnseen = true;
            d.leak = true;
            break;
        case Kind::LeakOff:
            d.leak = false;
            break;
        default:
            break;
    }
}

// The owner's event for a request's answer.
Event answer(const Work& work, bool ok, bool failed) {
    switch (work.kind) {
        case Kind::Engage:
            return KillSwitchAnswer{Request::Engage, ok, failed};
        case Kind::Release:
            return KillSwitchAnswer{Request::Release, ok, failed};
        case Kind::Ask:
            return KillSwitchAnswer{Request::Ask, ok && work.value, failed};
        case Kind::LeakOn:
            return LeakAnswer{true, ok, failed};
        default:
            return LeakAnswer{false, ok, failed};
    }
}

bool olderSentOfSameHold(const World& w, int index) {
    for (int i = 0; i < index; ++i)
        if (w.work[i].stage == Stage::Sent && sameHold(w.work[i].kind, w.work[index].kind)) return true;
    return false;
}

void clear(Slot& t) { t = Slot{}; }

// A back-end's report on its tunnel: only the back-end last connected or attached is heard.
void report(World& w, Stepper& s, int backend, PROTOCOL_STATUS status, std::uint64_t attempt) {
    if (backend == w.relayed) s.event(TunnelStatus{StatusPack{status, nullptr, attempt}});
}

bool connectsUnderWay(const World& w) {
    for (const Work& x : w.work)
        if (x.kind == Kind::Connect || x.kind == Kind::Attach) return true;
    return false;
}

// An attempt before the current one whose back-end may still answer a poll late: not the one a
// teardown follows (its reports are the teardown's to read); 0 when there is none.
std::uint64_t lateAttempt(const World& w) {
    const ConnectionState& s = w.owner.state();
    const auto* tearing = s.in<phases::TearingDown>();
    for (std::uint64_t back = 1; back <= 2; ++back) {
        if (s.attempt <= back) break;
        const std::uint64_t a = s.attempt - back;
        if (!tearing || tearing->of != a) return a;
    }
    return 0;
}

// What the running-tunnel check finds: a tunnel that is up before one being made, the stored
// protocol's back-end asked first.
std::pair<Found, int> found(const World& w) {
    const int order[] = {w.protocol, 3 - w.protocol};
    for (const Tunnel wanted : {Tunnel::Up, Tunnel::Making})
        for (const int b : order)
            if (w.daemon.tunnel(b).tunnel == wanted) return {wanted == Tunnel::Up ? Found::Up : Found::Started, b};
    return {Found::None, 0};
}

}  // namespace

bool landsAfterItsFailure(Kind kind) {
    for (const Modelled& m : kModelled)
        if (m.kind == kind) return m.landsAfterItsFailure;
    throw std::logic_error(std::string("the model follows no failure of a ") + kindName(kind));
}

std::string carryOut(World& world, const std::vector<Effect>& effects) {
    std::string broken;
    Stepper(world, broken).effects(effects);
    return broken;
}

World rootWorld(const Root& root, std::string* broken) {
    World w;
    w.daemon.block = root.leftBlock;
    w.daemon.tunnel(1).tunnel = root.leftTunnel;
    w.protocol = root.protocol;
    w.releasedSinceRaise = !root.leftBlock;
    w.killSwitch = root.killSwitch;
    std::string ignored;
    Stepper s(w, ignored);
    s.event(StartQuestion{root.keepForStart});
    s.event(KillSwitchChoice{root.killSwitch});
    if (root.way == Root::Way::None && root.then.empty()) return w;
    // Each step of the way as the daemon and the back-end answer when all goes well, with how far
    // it takes the start; one the owner no longer offers is left out (the rules judge what it did
    // instead).
    using Way = Root::Way;
    struct Along {
        Step::Op op;
        Kind kind;
        Way reaches;
    };
    const Along way[] = {
        {Step::Carry, Kind::Ask, Way::Connecting},          {Step::AnswerYes, Kind::Ask, Way::Connecting},
        {Step::StartCheck, Kind::Check, Way::Connecting},   {Step::WorkDone, Kind::Check, Way::Connecting},
        {Step::StartSettled, Kind::Check, Way::Connecting}, {Step::Connect, Kind::Prepare, Way::Connecting},
        {Step::WorkDone, Kind::Prepare, Way::Connecting},   {Step::Carry, Kind::Engage, Way::Connecting},
        {Step::AnswerYes, Kind::Engage, Way::Connecting},   {Step::WorkDone, Kind::Connect, Way::Connected},
        {Step::WorkDone, Kind::Connect, Way::Connected},    {Step::Carry, Kind::Release, Way::Connected},
        {Step::AnswerYes, Kind::Release, Way::Connected},   {Step::Carry, Kind::LeakOff, Way::Connected},
        {Step::AnswerYes, Kind::LeakOff, Way::Connected},   {Step::TimerDue, Kind::LeakOn, Way::Protected},
        {Step::Carry, Kind::LeakOn, Way::Protected},        {Step::AnswerYes, Kind::LeakOn, Way::Protected},
    };
    const Bounds any{100, 100, 100, true};
    for (const Along& along : way) {
        if (along.reaches > root.way) break;
        for (const Step& step : enabledSteps(w, any)) {
            const bool onWork = step.op == Step::Carry || step.op == Step::AnswerYes || step.op == Step::WorkDone;
            if (step.op != along.op || (onWork && w.work[step.index].kind != along.kind)) continue;
            if (along.op == Step::TimerDue && step.index != static_cast<int>(Timer::LeakDelay)) continue;
            std::string why;
            w = apply(w, step, why);
            if (broken && broken->empty() && !why.empty()) *broken = why;
            break;
        }
    }
    for (const Root::Then& then : root.then) {
        bool taken = false;
        for (const Step& step : enabledSteps(w, any)) {
            if (step.op != then.op) continue;
            const bool onWork = step.op == Step::Carry || step.op == Step::AnswerYes || step.op == Step::AnswerNo ||
                                step.op == Step::FailCall || step.op == Step::StrayLands || step.op == Step::WorkDone ||
                                step.op == Step::WorkFails;
            if (onWork && w.work[step.index].kind != then.kind) continue;
            if (step.op == Step::TimerDue && step.index != then.index) continue;
            if (!onWork && step.op != Step::TimerDue && step.arg != then.arg) continue;
            std::string why;
            w = apply(w, step, why);
            if (broken && broken->empty() && !why.empty()) *broken = why;
            taken = true;
            break;
        }
        if (!taken && broken && broken->empty())
            *broken = std::string("a step of the start's way is not enabled: ") + std::to_string(then.op);
    }
    w.userEvents = 0;
    w.faults = 0;
    return w;
}

std::vector<Step> enabledSteps(const World& w, const Bounds& b) {
    std::vector<Step> steps;
    const bool user = !w.ended() && w.userEvents < b.userEvents;
    const bool fault = w.faults < b.faults;
    if (user) {
        if (w.session == Session::Active) {
            steps.push_back({Step::Connect});
            steps.push_back({Step::Reconnect});
            if (w.protocolChanges < b.protocolChanges && (b.protocolAnywhere || w.shown == CONNECTED))
                steps.push_back({Step::Reconnect, 0, 1});
            steps.push_back({Step::SignOut});
        }
        steps.push_back({Step::Stop});
        steps.push_back({Step::ToggleKillSwitch});
        if (w.session == Session::SignedOut) steps.push_back({Step::SignIn});
        steps.push_back({Step::End});
        steps.push_back({Step::End, 0, 1});
    }
    if (!w.ended()) {
        if (!w.startChecked) steps.push_back({Step::StartCheck});
        if (!w.startDecided) {
            steps.push_back({Step::StartConnect});
            steps.push_back({Step::StartSettled});
        }
        // Every wait may run out at any step: the stray waits too, whether or not the strays they
        // watch have landed (a daemon may carry a request out later than any wait).
        for (int t = 0; t < kTimers; ++t)
            if (w.timers[t]) steps.push_back({Step::TimerDue, t});
    } else if (!w.closed) {
        // The end waits out its wait over an engage that may still land, and the waits before a
        // refused release is asked again; the quit waits a bounded time for the end, and may give
        // up first.
        for (int t = 0; t < kTimers; ++t)
            if (w.timers[t]) steps.push_back({Step::TimerDue, t});
        steps.push_back({Step::EndWaitOver});
    }
    for (const int kind : {kBlockVanishes, kBlockRises})
        if (b.unheard & kind) steps.push_back({Step::Unheard, 0, kind});
    if ((b.unheard & kStopUnheard) && !w.ended()) steps.push_back({Step::Stop, 0, 1});
    if ((b.unheard & kEndUnheard) && !w.ended()) steps.push_back({Step::End, 0, 2});
    for (int i = 0; i < static_cast<int>(w.work.size()); ++i) {
        const Work& x = w.work[i];
        if (isRequest(x.kind)) {
            switch (x.stage) {
                case Stage::Sent:
                    if (w.linkUp && (fault || !olderSentOfSameHold(w, i))) steps.push_back({Step::Carry, i});
                    // After the end until the exit, the requests may still be refused or fail.
                    if (!w.closed) {
                        if (!w.linkUp || fault) steps.push_back({Step::FailCall, i});
                        // An Ask's "no" is what it read, not a refusal.
                        if (fault && x.kind != Kind::Ask) steps.push_back({Step::AnswerNo, i});
                    }
                    break;
                case Stage::Carried:
                    if (w.closed) {
                        steps.push_back({Step::StrayLost, i});
                        break;
                    }
                    steps.push_back({Step::AnswerYes, i});
                    if (!w.linkUp || fault) steps.push_back({Step::FailCall, i});
                    if (fault && x.kind != Kind::Ask) steps.push_back({Step::AnswerNo, i});
                    break;
                case Stage::Stray:
                    // At any later step, behind later requests of its kind too, or never (it stays:
                    // the rules take no stray for something on its way).
                    if (w.linkUp) steps.push_back({Step::StrayLands, i});
                    break;
                case Stage::Doomed:
                    if (w.closed) steps.push_back({Step::StrayLost, i});
                    else steps.push_back({Step::FailCall, i});
                    break;
                case Stage::Making:
                    break;
            }
            continue;
        }
        if (w.ended()) {
            steps.push_back({Step::StrayLost, i});  // the back-ends go with the program
            continue;
        }
        switch (x.kind) {
            case Kind::Teardown:
                if (connectsUnderWay(w)) break;  // it waits for the connects and attaches under way
                steps.push_back({Step::WorkDone, i});
                if (fault) steps.push_back({Step::WorkFails, i});
                break;
            case Kind::Attach:
                // Followed until it is up or gone.
                if (w.daemon.tunnel(x.backend).tunnel == Tunnel::Making) break;
                steps.push_back({Step::WorkDone, i});
                break;
            default:
                // A look at the tunnels that fails answers "unknown".
                steps.push_back({Step::WorkDone, i});
                if (fault) steps.push_back({Step::WorkFails, i});
                break;
        }
    }
    if (!w.ended()) {
        for (int t = 1; t <= kBackends; ++t) {
            const Tunnel tunnel = w.daemon.tunnel(t).tunnel;
            if (fault && tunnel == Tunnel::Up) steps.push_back({Step::TunnelLost, 0, t});
            bool making = false;
            for (const Work& x : w.work)
                making = making || (x.kind == Kind::Connect && x.stage == Stage::Making && x.backend == t);
            if (tunnel == Tunnel::Making && !making) steps.push_back({Step::LeftTunnelUp, 0, t});
        }
        if (fault && w.relayed != 0 && lateAttempt(w) != 0) {
            steps.push_back({Step::LateReport, 0, 1});
            steps.push_back({Step::LateReport, 0, 0});
        }
        if (fault) {
            steps.push_back({w.linkUp ? Step::LinkDrops : Step::LinkBack});
            steps.push_back({Step::Restart, 0, 0});
            if (w.daemon.anyTunnel()) steps.push_back({Step::Restart, 0, 1});
        } else if (!w.linkUp) {
            steps.push_back({Step::LinkBack});
        }
    }
    return steps;
}

// (c) The end: what is up at the daemon and let go has a release behind it that the daemon has still
// to carry out (one sent before may have been carried out before a raise that crossed it), unless
// the program cannot know of it (a DNS-leak raise that landed unseen, a tunnel whose drop it did not
// hear), the link is down, or the end waits out an engage that failed (its release comes after).
std::string judgeEnd(const World& w) {
    if (!w.linkUp) return "";
    bool release = false;
    bool leakRelease = false;
    for (const Work& x : w.work) {
        release = release || (x.kind == Kind::Release && x.stage == Stage::Sent);
        leakRelease = leakRelease || (x.kind == Kind::LeakOff && x.stage == Stage::Sent);
    }
    if (w.daemon.block && !release && !armed(w, Timer::BlockStray)) return rule::kEndLeftBlockUp;
    if (w.daemon.leak && !leakRelease && !w.daemon.anyTunnel() && !w.leakUpUnseen && !w.dropUnheard)
        return rule::kEndLeftLeakUp;
    return "";
}

namespace {

// The program exits: the desktop is told what the owner says may be left, judged, and nothing
// reaches the owner any more. `settled`: the owner said so (else the quit's bounded wait ran out).
void exit(World& w, std::string& broken, bool settled) {
    w.told = w.owner.endLeft();
    if (broken.empty()) broken = judgeExit(w, w.told, settled);
    w.closed = true;
    w.timers = {};
}

}  // namespace

World apply(const World& from, const Step& step, std::string& broken) {
    World w = from;
    Stepper s(w, broken);
    const int i = step.index;
    auto removeWork = [&w](int index) { w.work.erase(w.work.begin() + index); };
    switch (step.op) {
        case Step::Connect:
            ++w.userEvents;
            w.wish = true;
            w.startOpen = false;
            s.event(UserConnect{});
            break;
        case Step::Stop:
            ++w.userEvents;
            w.wish = false;
            w.startOpen = false;
            w.blockUnseen = false;     // a let-go: the program's chance to release what may be up
            if (step.arg == 1) break;  // unheard by the owner: the checker's own test
            w.stopWaiting = true;
            s.event(UserStop{1});
            break;
        case Step::Reconnect:
            ++w.userEvents;
            w.reconnectAsked = true;
            if (step.arg == 1) {
                w.protocol = 3 - w.protocol;
                ++w.protocolChanges;
            }
            s.event(UserReconnect{});
            break;
        case Step::ToggleKillSwitch:
            ++w.userEvents;
            w.killSwitch = !w.killSwitch;
            if (!w.killSwitch) w.blockUnseen = false;  // a let-go
            s.event(KillSwitchChoice{w.killSwitch});
            break;
        case Step::SignOut:
            ++w.userEvents;
            w.session = Session::SignedOut;
            w.wish = false;
            w.startOpen = false;
            w.blockUnseen = false;  // a let-go
            s.event(SignOut{});
            for (const Work& x : w.work) w.checkTakesDown = w.checkTakesDown || (x.kind == Kind::Check && x.value);
            break;
        case Step::SignIn:
            ++w.userEvents;
            w.session = Session::Active;
            w.startOpen = true;  // a new session has a start of its own
            s.event(SignIn{});
            break;
        case Step::End:
            ++w.userEvents;
            // The end's own effects are judged as the end's (rule c), and so is what it sends until
            // the exit.
            w.session = Session::Ended;
            w.wish = false;
            w.startOpen = false;
            w.blockUnseen = false;              // a let-go
            if (step.arg != 2) s.event(End{});  // 2: unheard by the owner, the checker's own test
            // Without the link nothing can reach the daemon: the end is not judged on the block.
            if (!w.linkUp) w.releasedSinceRaise = true;
            // The program's other waits go with the end: only its wait over its strays and those
            // before a refused release is asked again are kept.
            for (int t = 0; t < kTimers; ++t)
                if (t != static_cast<int>(Timer::BlockStray) && t != static_cast<int>(Timer::BlockRetry) &&
                    t != static_cast<int>(Timer::LeakRetry))
                    w.timers[t].reset();
            if (broken.empty()) broken = judgeEnd(w);
            // `arg` 1: the quit's wait runs out before anything more comes (the desktop is told what
            // may be left).
            if (step.arg == 1 && !w.owner.endSettled()) exit(w, broken, false);
            break;
        case Step::StartCheck:
            w.startChecked = true;
            s.event(StartCheck{});
            break;
        case Step::StartConnect:
            w.startDecided = true;
            // The stored "connect at start" stands only while the user has done nothing since.
            if (w.startOpen && w.session == Session::Active) w.wish = true;
            w.startOpen = false;
            s.event(StartConnect{});
            break;
        case Step::StartSettled:
            w.startDecided = true;
            w.startOpen = false;
            s.event(StartSettled{});
            break;
        case Step::TimerDue: {
            const std::uint64_t token = *w.timers[i];
            w.timers[i].reset();
            // The stray wait's end tells the owner that what the strays did is unknown: a reason
            // to ask again, and a question on its way may have read before one landed.
            const bool blockStray = i == static_cast<int>(Timer::BlockStray);
            const bool leakStray = i == static_cast<int>(Timer::LeakStray);
            if (blockStray) w.knownUp = false;
            // A wait armed after a stray's failure has passed: it is no longer likely to land.
            if (blockStray)
                for (Work& x : w.work)
                    if (x.strayWaitArmed) x.strayWaited = true;
            // ... and the end of its wait over the strays is its chance to release what one raised
            // (it then knows the block no more).
            if (blockStray) w.blockUnseen = false;
            // DNS-leak protection cannot be asked about: the end of the owner's wait over its
            // strays is its chance to ask again for what it wants.
            if (leakStray) w.leakUpUnseen = false;
            // A retry's wait (or the wait over the strays, after which the end releases once more)
            // passed: a release refused after the end may be asked again.
            if (i == static_cast<int>(Timer::BlockRetry) || blockStray) w.endRefusal = false;
            if (i == static_cast<int>(Timer::LeakRetry) || leakStray) w.leakEndRefusal = false;
            for (Work& x : w.work) {
                if ((blockStray && blockRequest(x.kind)) || (leakStray && leakRequest(x.kind))) x.overtaken = true;
                if (blockStray && x.kind == Kind::Ask) x.stale = true;
                // A release on its way may have been carried out before a stray raise landed: the
                // owner sends one more once it is answered, as after a crossing.
                if (((blockStray && x.kind == Kind::Release) || (leakStray && x.kind == Kind::LeakOff)) && onItsWay(x))
                    x.crossed = true;
            }
            s.event(TimerDue{static_cast<Timer>(i), token});
            break;
        }
        case Step::Carry:
            if (olderSentOfSameHold(w, i)) ++w.faults;
            carry(w, w.work[i]);
            w.work[i].stage = Stage::Carried;
            break;
        case Step::AnswerYes: {
            const Work x = w.work[i];
            removeWork(i);
            bool engage = false;
            bool release = false;
            for (const Work& y : w.work) {
                engage = engage || y.kind == Kind::Engage;
                release = release || (y.kind == Kind::Release && answerOwed(y));
            }
            switch (x.kind) {
                case Kind::Engage:
                    w.lastLiftRetry = 0;
                    w.blockUnseen = false;  // an answer that shows the block up
                    w.knownUp = !x.releaseAfter && !x.overtaken && !release;
                    break;
                case Kind::Release:
                    w.lastLiftRetry = 0;
                    w.liftRefusals = 0;
                    w.lastReleaseRefused = false;
                    w.knownUp = false;
                    w.knownDown =
                        !engage && !x.crossed && !x.overtaken && !w.engageMayLand && !w.daemon.block && w.linkUp;
                    break;
                case Kind::LeakOff: {
                    bool raise = false;
                    for (const Work& y : w.work) raise = raise || (y.kind == Kind::LeakOn && y.stage != Stage::Doomed);
                    w.leakKnownDown = !raise && !x.crossed && !x.overtaken && !w.leakRaiseMayLand && w.linkUp;
                    break;
                }
                case Kind::Ask:
                    if (x.value) {
                        w.blockUnseen = false;  // an answer that shows the block up
                        w.knownUp = !x.stale;
                    } else {
                        w.knownUp = false;
                        w.knownDown = !x.stale && !engage && !w.engageMayLand && !w.releaseMayLand && !w.daemon.block;
                    }
                    break;
                default:
                    break;
            }
            s.event(answer(x, true, false));
            break;
        }
        case Step::AnswerNo: {
            ++w.faults;
            const Work x = w.work[i];
            removeWork(i);
            if (x.kind == Kind::Release) {
                ++w.liftRefusals;
                w.knownUp = false;
                w.lastReleaseRefused = true;
                // Refused after the end: asked again only after a wait (one that crossed an engage
                // is sent again once both are answered, as their order is unknown).
                if (w.ended() && !x.crossed) w.endRefusal = true;
            } else if (x.kind == Kind::LeakOff) {
                if (w.ended() && !x.crossed) w.leakEndRefusal = true;
            } else if (x.kind == Kind::Engage) {
                // A refused engage may have left a block: the owner has it released when unwanted.
                w.knownUp = false;
                w.blockUnseen = false;
            }
            s.event(answer(x, false, false));
            break;
        }
        case Step::FailCall: {
            if (w.linkUp && w.work[i].stage != Stage::Doomed) ++w.faults;
            const Work x = w.work[i];
            if (x.kind == Kind::Engage) {
                w.knownDown = false;
                w.knownUp = false;
                w.blockUnseen = false;
                // To the owner it may land at any later step (carried out or not, it cannot tell).
                w.engageMayLand = true;
            } else if (x.kind == Kind::Release) {
                ++w.liftRefusals;
                w.knownUp = false;
                w.releaseMayLand = true;
                w.lastReleaseRefused = false;
                if (w.ended() && !x.crossed) w.endRefusal = true;
            } else if (x.kind == Kind::LeakOff) {
                if (w.ended() && !x.crossed) w.leakEndRefusal = true;
            } else if (x.kind == Kind::LeakOn) {
                w.leakKnownDown = false;
                w.leakRaiseMayLand = true;
            }
            // A call that failed before the daemon carried it out may still be carried out; to
            // the owner either is a reason to send the opposite request again.
            if (isRequest(x.kind))
                for (Work& y : w.work)
                    if (y.kind != x.kind && sameHold(y.kind, x.kind)) y.overtaken = true;
            if (x.stage == Stage::Sent && landsAfterItsFailure(x.kind)) {
                w.work[i].stage = Stage::Stray;
                w.work[i].releaseAfter = false;
            } else {
                removeWork(i);
            }
            s.event(answer(x, false, true));
            break;
        }
        case Step::StrayLands: {
            // The program hears nothing of it: what it changed is unseen until the owner has a
            // chance to see it (judged by the rules of a block nobody wants and of DNS-leak
            // protection).
            const Kind kind = w.work[i].kind;
            if (kind == Kind::Engage && !w.daemon.block && !w.ended()) w.blockUnseen = true;
            if (kind == Kind::LeakOn && !w.daemon.leak) w.leakUpUnseen = true;
            if (kind == Kind::Release && w.daemon.block && w.work[i].strayWaited) w.lateLiftLanded = true;
            carry(w, w.work[i]);
            removeWork(i);
            break;
        }
        case Step::StrayLost:
            removeWork(i);
            break;
        case Step::EndWaitOver:
            // The program exits with the desktop told what the owner says may be left.
            exit(w, broken, false);
            break;
        case Step::Unheard:
            switch (step.arg) {
                case kBlockVanishes:
                    w.daemon.block = false;
                    break;
                case kBlockRises:
                    w.daemon.block = true;
                    break;
            }
            break;
        case Step::WorkDone:
        case Step::WorkFails: {
            const bool ok = step.op == Step::WorkDone;
            if (!ok) ++w.faults;
            Work& x = w.work[i];
            const Work copy = x;
            switch (x.kind) {
                case Kind::Prepare:
                    removeWork(i);
                    if (ok) {
                        w.attemptBackend = w.protocol;
                        s.event(Prepared{copy.attempt, w.protocol});
                    } else {
                        s.event(AttemptFailed{copy.attempt, false, failure()});
                    }
                    break;
                case Kind::Connect:
                    if (ok && x.stage == Stage::Sent) {  // the back-end begins making it (its old one goes)
                        x.stage = Stage::Making;
                        w.daemon.tunnel(x.backend) = Slot{Tunnel::Making, x.attempt, true};
                        break;
                    }
                    removeWork(i);
                    if (ok) {
                        w.daemon.tunnel(copy.backend) = Slot{Tunnel::Up, copy.attempt, true};
                        report(w, s, copy.backend, CONNECTED, copy.attempt);
                    } else {
                        if (copy.stage == Stage::Making) clear(w.daemon.tunnel(copy.backend));
                        s.event(TunnelStatus{StatusPack{DISCONNECTED, failure(), copy.attempt}});
                    }
                    break;
                case Kind::Attach:
                    removeWork(i);
                    w.dropUnheard = false;
                    if (w.daemon.tunnel(copy.backend).tunnel == Tunnel::Up) {
                        w.daemon.tunnel(copy.backend).attempt = copy.attempt;
                        report(w, s, copy.backend, CONNECTED, copy.attempt);
                    } else {
                        s.event(AttemptFailed{copy.attempt, false, failure()});
                    }
                    break;
                case Kind::Teardown:
                    removeWork(i);
                    // A teardown without a back-end (none was chosen) takes nothing down.
                    if (ok && copy.backend != 0) clear(w.daemon.tunnel(copy.backend));
                    s.event(TeardownDone{!ok});
                    break;
                case Kind::Check: {
                    removeWork(i);
                    // A look whose back-ends' questions failed cannot tell: "unknown". The start
                    // has not looked then, and what a sign-out meant to take down still goes.
                    // VPN control names the back-end that could not tell: the one followed, else the
                    // stored protocol's (asked first).
                    if (!ok) {
                        s.event(TunnelsChecked{Found::Unknown, w.relayed != 0 ? w.relayed : w.protocol, copy.value});
                        break;
                    }
                    const auto [what, backend] = found(w);
                    s.event(TunnelsChecked{what, backend, copy.value});
                    if (copy.value) {
                        w.checkTakesDown = false;
                        w.startLooked = true;
                    }
                    break;
                }
                default:
                    break;
            }
            break;
        }
        case Step::TunnelLost: {
            ++w.faults;
            Slot& t = w.daemon.tunnel(step.arg);
            const std::uint64_t attempt = t.attempt;
            for (const Work& x : w.work)
                w.dropUnheard = w.dropUnheard || (x.kind == Kind::Attach && x.backend == step.arg);
            clear(t);
            report(w, s, step.arg, DISCONNECTED, attempt);
            break;
        }
        case Step::LateReport:
            ++w.faults;
            s.event(TunnelStatus{StatusPack{step.arg == 1 ? CONNECTED : DISCONNECTED, nullptr, lateAttempt(w)}});
            break;
        case Step::LeftTunnelUp: {
            Slot& t = w.daemon.tunnel(step.arg);
            t.tunnel = Tunnel::Up;
            report(w, s, step.arg, CONNECTED, t.attempt);
            break;
        }
        case Step::LinkDrops:
            ++w.faults;
            w.linkUp = false;
            w.knownDown = false;
            w.knownUp = false;
            w.leakKnownDown = false;
            s.event(DaemonLink{false});
            break;
        case Step::LinkBack:
            w.linkUp = true;
            w.knownDown = false;
            w.knownUp = false;
            w.leakKnownDown = false;
            for (Work& x : w.work) x.overtaken = true;
            s.event(DaemonLink{true});
            break;
        case Step::Restart:
            ++w.faults;
            w.knownDown = false;
            w.knownUp = false;
            w.leakKnownDown = false;
            w.daemon.block = false;
            w.daemon.leak = false;
            w.lateLiftLanded = false;
            // What failed before the restart can no longer land, and nothing unseen is held (the
            // owner cannot tell a restart from a link made again: to it, an engage that failed
            // may still land).
            w.blockUnseen = false;
            w.leakUpUnseen = false;
            if (step.arg == 1)
                for (Slot& t : w.daemon.tunnels) clear(t);
            for (int k = static_cast<int>(w.work.size()) - 1; k >= 0; --k) {
                Work& x = w.work[k];
                if (!isRequest(x.kind)) continue;
                x.overtaken = true;
                if (x.stage == Stage::Stray) removeWork(k);
                else x.stage = Stage::Doomed;
            }
            if (w.linkUp) s.event(DaemonRelinked{});
            break;
    }
    // The program exits once the owner, after the end, says it has settled: judged there, then
    // nothing reaches the owner any more.
    if (w.ended() && !w.closed && w.owner.endSettled()) exit(w, broken, true);
    if (broken.empty()) broken = judgeStep(from, w, step);
    if (broken.empty()) broken = judge(w);
    return w;
}

namespace {

bool userStep(Step::Op op) {
    return op == Step::Connect || op == Step::Stop || op == Step::Reconnect || op == Step::ToggleKillSwitch ||
           op == Step::SignOut || op == Step::SignIn || op == Step::End;
}

}  // namespace

// The rules judged on a step: what it changed on the page.
std::string judgeStep(const World& from, World& w, const Step& step) {
    if (from.ended()) return "";
    // (n) A stop shows at once: right after the user's stop or sign-out the page shows the
    // connection going or gone, never one being made or up.
    if ((step.op == Step::Stop || step.op == Step::SignOut) && w.shown != DISCONNECTED && w.shown != DISCONNECTING)
        return rule::kStopNotShown;
    // (m) A connection the daemon cannot confirm is not shown up: once its link drops, the page
    // shows no Connected.
    if (step.op == Step::LinkDrops && w.shown == CONNECTED) return rule::kConnectedWithoutLink;
    // (p) Connected is shown only for a tunnel of ours: one our connect made or our attach took
    // over, never one an ended program left that nobody took over.
    if (from.shown != CONNECTED && w.shown == CONNECTED && followed(w).tunnel == Tunnel::Up && !followed(w).ours)
        return rule::kConnectedForStrangeTunnel;
    const bool dropped = from.shown == CONNECTED && w.shown != CONNECTED && !userStep(step.op) && !w.reconnectAsked;
    if (w.shown == DISCONNECTING || w.shown == DISCONNECTED) w.reconnectAsked = false;
    if (dropped && w.wish && w.session == Session::Active) {
        // (j) The loss told: a connection shown Connected whose tunnel went is told lost (the page
        // hears "reconnecting") when it is shown otherwise.
        if (followed(w).tunnel != Tunnel::Up && !w.lossTold) return rule::kLossNotTold;
        w.lossPending = true;
    }
    if (w.shown == CONNECTED || !w.wish) w.lossPending = false;
    // (k) Who waits for a stop is let go once a connect overtook it.
    if (w.stopWaiting && w.wish) return rule::kStopWaitBehindConnect;
    // (o) A release the daemon confirmed ends the notice of a refused one.
    if (step.op == Step::AnswerYes && from.work[step.index].kind == Kind::Release && w.releaseFailingTold)
        return rule::kFailingToldAfterRelease;
    // (y) The owner's wait over its strays is its clock: each time it passes while a release whose
    // call failed may still land and the user counts on the block, the owner asks the daemon (a
    // question, or an engage) at that step, unless a request of the block's is on its way already
    // (its answer is the owner's next chance),
    // a refused engage waits for its retry, the attempt still chooses its server (the block waits
    // for it), the page holds a connection up, or the link is down. (An owner that let its wait pass
    // again and again asked nothing while the block was missing.)
    if (step.op == Step::TimerDue && step.index == static_cast<int>(Timer::BlockStray) && blockWanted(w) && w.linkUp &&
        w.shown != CONNECTED && !armed(from, Timer::BlockRetry) && !anyWork(from, Kind::Prepare)) {
        bool strayRelease = false;
        bool asking = false;
        for (const Work& x : from.work) {
            strayRelease = strayRelease || (x.kind == Kind::Release && x.stage == Stage::Stray);
            asking = asking || ((blockRequest(x.kind) || x.kind == Kind::Ask) && onItsWay(x));
        }
        const auto sent = [](const World& v) {
            int n = 0;
            for (const Work& x : v.work) n += (x.kind == Kind::Ask || x.kind == Kind::Engage) && x.stage == Stage::Sent;
            return n;
        };
        if (strayRelease && !asking && sent(w) <= sent(from)) return rule::kStrayWaitPassedUnasked;
    }
    // ... and DNS-leak protection, which cannot be asked about, is raised again each time the wait
    // over a release of it whose call failed passes while the connection shown up wants it (its
    // delay over, its tunnels not being looked at), unless a request of it is on its way or a
    // refused one waits for its retry.
    if (step.op == Step::TimerDue && step.index == static_cast<int>(Timer::LeakStray) && w.session == Session::Active &&
        w.shown == CONNECTED && followedUp(w) && w.linkUp && !armed(from, Timer::LeakDelay) &&
        !armed(from, Timer::LeakRetry) && !anyWork(from, Kind::Check)) {
        bool strayRelease = false;
        bool onItsWayAlready = false;
        for (const Work& x : from.work) {
            strayRelease = strayRelease || (x.kind == Kind::LeakOff && x.stage == Stage::Stray);
            onItsWayAlready = onItsWayAlready || (leakRequest(x.kind) && onItsWay(x));
        }
        bool raised = false;
        for (const Work& x : w.work) raised = raised || (x.kind == Kind::LeakOn && x.stage == Stage::Sent);
        if (strayRelease && !onItsWayAlready && !raised) return rule::kLeakStrayWaitPassedUnraised;
    }
    return "";
}

namespace {

// The block's requests judged at every world before the end, against what the user asked for.
std::string judgeBlockRequests(const World& w) {
    if (!w.linkUp) return "";  // nothing can be sent: it is sent when the link comes back
    bool ask = false;
    bool staleAsk = false;
    bool blockWork = false;    // an engage or release of ours whose answer (or failure) is owed
    bool releaseOwed = false;  // a release on its way that may still land or be answered
    bool engageUnreleased = false;
    for (const Work& x : w.work) {
        if (x.kind == Kind::Ask) {
            ask = true;
            staleAsk = staleAsk || x.stale;
        }
        if (blockRequest(x.kind) && onItsWay(x)) blockWork = true;
        if (x.kind == Kind::Release && answerOwed(x)) releaseOwed = true;
        if (x.kind == Kind::Engage && x.stage != Stage::Doomed && !x.releaseAfter) engageUnreleased = true;
    }
    const bool retry = armed(w, Timer::BlockRetry);
    const bool unwanted = blockLetGo(w);
    // (i) A release never waits behind an engage: whenever the block is let go and an engage of
    // ours may still be carried out (one whose call failed included, however long ago) with no
    // release sent after it, a release is on its way, or a refused release waits for its retry,
    // or the daemon's answer to a question is awaited.
    if (unwanted && engageUnreleased && !releaseOwed && !retry && !ask) return rule::kReleaseBehindEngage;
    // (x) A block the owner was told is up and that nobody wants is released at once, and so is
    // one while a question on its way was overtaken by requests of ours (its answer tells
    // nothing): the question does not hold the release back (its answer may come late, and the
    // traffic is held meanwhile).
    // A question's answer tells when the block is up only by an engage whose call failed that landed
    // unseen: the owner reads a block seen up behind its confirmed release as one such an engage may
    // have raised.
    const bool staleQuestion = staleAsk && !armed(w, Timer::BlockStray) && !w.blockUnseen;
    if (unwanted && w.daemon.block && (w.knownUp || staleQuestion) && !blockWork && !retry)
        return rule::kReleaseHeldBack;
    return "";
}

}  // namespace

std::string judge(const World& w) {
    if (w.ended()) {
        bool requests = false;
        bool leakRequests = false;
        for (const Work& x : w.work) {
            requests = requests || (isRequest(x.kind) && onItsWay(x));
            leakRequests = leakRequests || (leakRequest(x.kind) && onItsWay(x));
        }
        // Once the end's requests are all carried out or gone, a block the daemon raised for us
        // had a release sent after it (one that lands after the end is beyond the program).
        if (!requests && w.daemon.block && !w.releasedSinceRaise) return rule::kEndLeftBlock;
        // DNS-leak protection stays after the end only with a tunnel left to the next start
        // (which takes it over with its protection): without one it blocks the user's DNS.
        // Without the link at the end nothing could reach the daemon (the next start asks again).
        // A refused release waits for its retry while the quit waits; once the program exited, the
        // desktop was told it may stay.
        const bool excused = armed(w, Timer::LeakRetry) || (w.closed && w.told.leak);
        if (!leakRequests && w.daemon.leak && !w.daemon.anyTunnel() && !w.leakUpUnseen && w.linkUp && !w.dropUnheard &&
            !excused)
            return rule::kLeakAfterEnd;
        return "";
    }
    const std::string requests = judgeBlockRequests(w);
    if (!requests.empty()) return requests;
    if (!w.linkUp) return "";  // judged once the link is back and what it holds was learnt again
    // (i) ... and DNS-leak protection's release never waits behind its raise: once it is not
    // wanted (after a Disconnect or a sign-out) and a raise of ours may still be carried out (one
    // whose call failed included) with no release sent after it, a release is on its way or a
    // refused one waits for its retry.
    if (w.session == Session::SignedOut || (w.session == Session::Active && !w.wish && !w.startOpen)) {
        bool raiseUnreleased = false;
        bool releaseOwed = false;
        for (const Work& x : w.work) {
            raiseUnreleased =
                raiseUnreleased || (x.kind == Kind::LeakOn && x.stage != Stage::Doomed && !x.releaseAfter);
            releaseOwed = releaseOwed || (x.kind == Kind::LeakOff && answerOwed(x));
        }
        if (raiseUnreleased && !releaseOwed && !armed(w, Timer::LeakRetry)) return rule::kLeakReleaseBehindRaise;
    }

    // ---- once nothing of the block's is on its way
    if (!blockBusy(w)) {
        // A refused request waits for its retry and the page says so.
        const bool refusedEngage = armed(w, Timer::BlockRetry) && w.missingTold;
        const bool refusedRelease = armed(w, Timer::BlockRetry) && w.releaseFailingTold;
        // (b) While the kill switch is on and a connection is wanted and its tunnel is not up,
        // the daemon holds the block: during the start's look, every attempt, a retry's wait and
        // after a loss alike, and after a release of ours that landed late. It may be down while
        // the attempt still chooses its server (its Config may come from the web API, which the
        // block would hold up), and while the owner cannot know yet that its tunnel went (the
        // page still shows it Connected): a daemon that came back is looked at (its tunnels,
        // after its link came back), and a tunnel taken over is followed once its attach is
        // answered.
        bool notKnownYet = false;
        if (w.shown == CONNECTED)
            for (const Work& x : w.work)
                notKnownYet = notKnownYet || (x.kind == Kind::Check && !x.value) || x.kind == Kind::Attach;
        if (blockWanted(w) && !w.daemon.block && !refusedEngage && !anyWork(w, Kind::Prepare) && !notKnownYet)
            return rule::kNoBlock;
        // (f) A block nobody wants is released at the program's next chance: a let-go of the
        // user (Disconnect, the kill switch off, sign-out, quit) or an answer that shows it up.
        // The one case the program cannot see is an engage whose call failed that lands while
        // nothing asks: it is excused until that next chance, and only then.
        if (w.daemon.block && blockUnwanted(w) && !w.blockUnseen && !refusedRelease) return rule::kBlockNobodyWants;
    }
    // ---- once nothing of DNS-leak protection's is on its way
    // (d) No DNS-leak protection after a Disconnect or a sign-out (nor after the end, above),
    // unless a refused release waits for its retry, or a request whose call failed landed unseen
    // after the last release (the owner cannot see it, and cannot ask the daemon).
    if (!leakBusy(w) && w.daemon.leak && !w.leakUpUnseen && !armed(w, Timer::LeakRetry)) {
        if (w.session == Session::SignedOut) return rule::kLeakAfterSignOut;
        if (w.session == Session::Active && !w.wish && !w.startOpen) return rule::kLeakAfterStop;
    }

    // ---- once nothing at all is on its way (no wait that changes what is wanted)
    const bool waiting = armed(w, Timer::LeakDelay) || armed(w, Timer::BlockStray) || armed(w, Timer::LeakStray);
    for (const Work& x : w.work)
        if (onItsWay(x)) return "";
    if (waiting) return "";
    // (s) Connected is shown only while the tunnel is up: once the owner heard of the drop (and
    // nothing is on its way that could tell otherwise), the page no longer shows it.
    if (w.session == Session::Active && w.shown == CONNECTED && followed(w).tunnel != Tunnel::Up)
        return rule::kConnectedNoTunnel;
    // ... and with its DNS-leak protection (unless a refused request waits). A release whose call
    // failed that landed late is no excuse: the owner raises the protection again each time its
    // wait over such a release passes, and a world is not quiet while that wait runs.
    if (!armed(w, Timer::LeakRetry) && w.session == Session::Active && w.shown == CONNECTED && !w.daemon.leak)
        return rule::kConnectedNoLeak;
    // (r) A sign-out leaves no tunnel: once quiet, the daemon runs none (unless a teardown that
    // failed waits to be tried again, for the back-end it takes down).
    const bool teardownRetry = armed(w, Timer::TeardownRetry);
    for (int b = 1; b <= kBackends; ++b) {
        const Slot& t = w.daemon.tunnel(b);
        // ... or a look that could not tell waits to be made again, for a tunnel an ended program left.
        if (t.tunnel == Tunnel::None || (teardownRetry && (b == w.attemptBackend || !t.ours))) continue;
        if (w.session == Session::SignedOut) return rule::kTunnelAfterSignOut;
        // (w) No tunnel of ours that nobody wants: once quiet, one runs only for the connection
        // wanted, made by the back-end it follows (unless a failed teardown of it waits to be
        // tried again).
        if (w.session != Session::Active || !t.ours) continue;
        if (!w.wish) return rule::kTunnelAfterStop;
        if (b != w.attemptBackend)
            return std::string(rule::kTunnelBeside) + ": back-end " + std::to_string(b) + "'s beside back-end " +
                   std::to_string(w.attemptBackend) + "'s";
    }
    // What the page shows is what runs: once quiet, "Not connected" never while a tunnel of ours
    // runs at the daemon (a teardown that failed and waits for its retry shows the disconnecting
    // state).
    if (w.session != Session::Ended && w.shown == DISCONNECTED)
        for (const Slot& t : w.daemon.tunnels)
            if (t.tunnel != Tunnel::None && t.ours) return rule::kNotConnectedOverTunnel;
    // ... and the disconnecting state a teardown that failed shows lasts only until its retry: one
    // is armed whenever it shows, all is quiet and no connection is wanted (one wanted takes the
    // tunnel down first itself).
    if (w.session != Session::Ended && (!w.wish || w.session != Session::Active) && w.shown == DISCONNECTING &&
        !teardownRetry)
        return rule::kDisconnectingForEver;
    // (k) Who waits for a stop is let go once all is quiet.
    if (w.stopWaiting) return rule::kStopWaiterWaits;
    return "";
}

std::string judgeExit(const World& w, const EndLeft& told, bool settled) {
    // The end waits out the wait over an engage that may still land, and releases after it: one
    // that lands in its usual time leaves no block behind the program. (The quit's bounded wait
    // outlasts that wait; in the model it may run out at any step, and what it leaves is told.)
    for (const Work& x : w.work)
        if (settled && x.kind == Kind::Engage && x.stage == Stage::Stray && !x.strayWaited)
            return rule::kExitBeforeStrayEngage;
    bool engage = false;
    bool raise = false;
    for (const Work& x : w.work) {
        engage = engage || (x.kind == Kind::Engage && x.stage != Stage::Doomed);
        // (A raise carried out behind a later release of the end's is beyond the program.)
        raise = raise || (x.kind == Kind::LeakOn && x.stage != Stage::Doomed && !x.releaseAfter);
    }
    // Told only what may really be left: nothing of the block once the daemon confirmed its release
    // and no engage of ours may land since, nothing of DNS-leak protection likewise.
    if (told.block != BlockLeft::Nothing && w.knownDown && !engage && !w.daemon.block)
        return rule::kExitBlockToldNeedlessly;
    if (told.leak && w.leakKnownDown && !raise && !w.daemon.leak) return rule::kExitLeakToldNeedlessly;
    // ... and the service's keeping the block only when it said so: the last release refused.
    if (told.block == BlockLeft::Kept && !w.lastReleaseRefused) return rule::kExitToldKeptUnrefused;
    // A block of ours that may stay after the program (up, or an engage of ours may still land) is
    // told on the desktop, and so is DNS-leak protection with no tunnel left to protect. A daemon
    // away at the end was sent nothing: the next start asks it.
    if (!w.linkUp) return "";
    if ((w.daemon.block || engage) && told.block == BlockLeft::Nothing) return rule::kExitBlockUntold;
    // (DNS-leak protection a request still on its way, or one that may land, leaves is judged once
    // it lands: after the end, as any.)
    bool leakRelease = false;
    for (const Work& x : w.work) leakRelease = leakRelease || (x.kind == Kind::LeakOff && onItsWay(x));
    if (w.daemon.leak && !leakRelease && !w.daemon.anyTunnel() && !w.dropUnheard && !w.leakUpUnseen && !told.leak)
        return rule::kExitLeakUntold;
    return "";
}

std::uint64_t canonical(const World& w) {
    Key o;
    const ConnectionState& s = w.owner.state();
    auto cur = [&s](std::uint64_t attempt) { return attempt == s.attempt ? 1 : 0; };
    auto armedKey = [&w](Timer t, bool ownerArmed, std::uint64_t token) {
        const auto& m = w.timers[static_cast<int>(t)];
        return (ownerArmed ? 1 : 0) + (m ? 2 : 0) + (m && *m == token ? 4 : 0);
    };
    // The phase, with what it carries: a phase's own state counts only while it is the phase.
    o << static_cast<int>(s.phase());
    if (const auto* c = s.in<phases::Checking>()) o << c->takesDown;
    if (const auto* t = s.in<phases::Tunnelling>()) o << static_cast<int>(t->status);
    const auto* retry = s.in<phases::RetryWait>();
    o << armedKey(Timer::Retry, retry && retry->armed, retry ? retry->token : 0);
    if (const auto* t = s.in<phases::TearingDown>())
        o << t->started << t->reconnect << static_cast<int>(t->shownBefore) << t->retryFirst;
    // Whose reports the teardown's phase takes for the old tunnel's.
    const auto* tearing = s.in<phases::TearingDown>();
    auto old = [tearing](std::uint64_t attempt) { return tearing && attempt == tearing->of ? 1 : 0; };
    for (const Slot& x : w.daemon.tunnels) o << (x.tunnel != Tunnel::None && old(x.attempt));
    o << '|' << static_cast<int>(s.session) << s.wantConnected << s.killSwitchOn << s.startOpen << s.startChecked << ','
      << s.backend << s.tunnelMayRun << s.failedTeardowns
      << armedKey(Timer::TeardownRetry, s.teardownRetryArmed, s.teardownRetryToken) << s.attached << ','
      << s.lostConnection << s.daemonPresent << s.checkingTunnels << s.stopsPending << '|';
    put(o, s.block.hold);
    o << armedKey(Timer::BlockRetry, s.block.hold.retryArmed, s.block.hold.retryToken) << s.block.askInFlight
      << s.block.askOvertaken << s.block.missing << s.block.keepLeftover << s.block.keptForStart << '|';
    put(o, s.leak.hold);
    o << armedKey(Timer::LeakRetry, s.leak.hold.retryArmed, s.leak.hold.retryToken)
      << armedKey(Timer::LeakDelay, s.leak.delayArmed, s.leak.delayToken) << s.leak.delayDone << '|'
      << static_cast<int>(s.shown) << static_cast<int>(s.loss) << s.toldMissing << s.toldReleaseFailing << '|';
    o << armedKey(Timer::BlockStray, s.block.hold.strayArmed, s.block.hold.strayToken)
      << armedKey(Timer::LeakStray, s.leak.hold.strayArmed, s.leak.hold.strayToken);
    o << '|' << w.daemon.block << w.daemon.leak;
    for (const Slot& t : w.daemon.tunnels) {
        // What a tunnel that is not there was is of no account.
        if (t.tunnel == Tunnel::None) o << 0;
        else o << static_cast<int>(t.tunnel) << cur(t.attempt) << t.ours;
    }
    o << w.protocol << w.protocolChanges << w.relayed << w.attemptBackend << w.linkUp << w.switchEnabled
      << static_cast<int>(w.shown) << ',' << w.userEvents << ',' << w.faults << w.startChecked << w.startDecided
      << static_cast<int>(w.session) << w.killSwitch << w.closed << w.endRefusal << w.leakEndRefusal
      << static_cast<int>(w.told.block) << w.told.leak << w.leakKnownDown << w.lastReleaseRefused << w.leakRaiseMayLand
      << w.lateLiftLanded << w.releasedSinceRaise << w.wish << w.startOpen << w.stopWaiting << w.lossTold
      << w.missingTold << w.releaseFailingTold << w.lossPending << w.lastLiftRetry << w.liftRefusals << w.knownDown
      << w.knownUp << w.engageMayLand << w.releaseMayLand << w.blockUnseen << w.leakUpUnseen << w.dropUnheard
      << w.reconnectAsked << w.checkTakesDown << w.startLooked << '|';
    for (const Work& x : w.work)
        o << static_cast<int>(x.kind) << static_cast<int>(x.stage) << cur(x.attempt) << old(x.attempt) << x.backend
          << x.value << x.overtaken << x.stale << x.releaseAfter << x.crossed << x.strayWaitArmed << x.strayWaited
          << ';';
    return o.value();
}

std::string describe(const World& w, const Step& step) {
    const int i = step.index;
    auto item = [&w, i]() {
        const Work& x = w.work[i];
        std::string name = kindName(x.kind);
        int n = 0;
        for (int k = 0; k <= i; ++k)
            if (w.work[k].kind == x.kind) ++n;
        return name + " #" + std::to_string(n);
    };
    switch (step.op) {
        case Step::Connect:
            return "user: connect";
        case Step::Stop:
            return step.arg == 1 ? "user: stop (unheard by the owner)" : "user: stop";
        case Step::Reconnect:
            return step.arg == 1 ? "user: another protocol (back-end " + std::to_string(3 - w.protocol) + ")"
                                 : std::string("user: another location");
        case Step::ToggleKillSwitch:
            return std::string("user: kill switch ") + (w.killSwitch ? "off" : "on");
        case Step::SignOut:
            return "user: sign-out";
        case Step::SignIn:
            return "user: sign-in";
        case Step::End:
            return step.arg == 1   ? "program: end, the quit's wait running out before anything more comes"
                   : step.arg == 2 ? "program: end (unheard by the owner)"
                                   : "program: end";
        case Step::StartCheck:
            return "start: looks for a tunnel left running";
        case Step::StartConnect:
            return "start: connect at start";
        case Step::StartSettled:
            return "start: settled without connecting";
        case Step::TimerDue:
            return std::string("timer due: ") + timerName(i);
        case Step::Carry:
            return "daemon carries out " + item();
        case Step::AnswerYes:
            if (w.work[i].kind == Kind::Ask)
                return "daemon answers " + item() + (w.work[i].value ? ": it runs one" : ": it runs none");
            return "daemon answers " + item() + ": yes";
        case Step::AnswerNo:
            return "daemon answers " + item() + ": false" +
                   (w.work[i].stage == Stage::Carried ? " (carried out)" : " (not carried out)");
        case Step::FailCall:
            return item() + ": the call fails" +
                   (w.work[i].stage == Stage::Carried ? " (carried out)" : " (not carried out yet)");
        case Step::StrayLands:
            return "daemon carries out " + item() + " after its call failed";
        case Step::StrayLost:
            return item() + (w.work[i].stage == Stage::Carried ? ": its answer goes unheard" : " is never carried out");
        case Step::WorkDone:
            if (w.work[i].kind == Kind::Connect && w.work[i].stage == Stage::Sent)
                return "back-end begins the " + item();
            return item() + " succeeds";
        case Step::WorkFails:
            return item() + " fails";
        case Step::TunnelLost:
            return "back-end " + std::to_string(step.arg) + "'s tunnel drops";
        case Step::LateReport:
            return std::string("a late poll of an earlier attempt reads ") + (step.arg == 1 ? "a tunnel up" : "none");
        case Step::LeftTunnelUp:
            return "the tunnel being made by back-end " + std::to_string(step.arg) + " (not by us) comes up";
        case Step::LinkDrops:
            return "the daemon's link drops";
        case Step::LinkBack:
            return "the daemon's link comes back";
        case Step::Restart:
            return step.arg == 1 ? "daemon restarts, its tunnel gone" : "daemon restarts, tunnel kept";
        case Step::EndWaitOver:
            return "program: the quit's wait for the end runs out (the desktop told the block may stay)";
        case Step::Unheard: {
            return std::string("unheard by the owner: the daemon's block ") +
                   (step.arg == kBlockVanishes ? "goes" : "comes up");
        }
    }
    return "?";
}

std::string describeState(const World& w) {
    const ConnectionState& s = w.owner.state();
    std::ostringstream o;
    static const char* const sessions[] = {"signed in", "signed out", "ended"};
    o << "[user: " << sessions[static_cast<int>(w.session)] << ", kill switch " << (w.killSwitch ? "on" : "off")
      << (w.wish ? ", a connection wanted" : "") << "; daemon: block " << (w.daemon.block ? "up" : "down")
      << (w.blockUnseen ? " (unseen)" : "") << ", DNS-leak " << (w.daemon.leak ? "up" : "down") << ", tunnels "
      << tunnelName(w.daemon.tunnel(1).tunnel) << " (back-end 1) and " << tunnelName(w.daemon.tunnel(2).tunnel)
      << " (back-end 2)" << (w.linkUp ? "" : ", link down") << "; owner: " << phaseName(s.phase()) << ", block known "
      << (s.block.hold.daemon == Holds::Up     ? "up"
          : s.block.hold.daemon == Holds::Down ? "down"
                                               : "unknown")
      << "; on its way:";
    for (const Work& x : w.work) o << ' ' << kindName(x.kind) << (x.stage == Stage::Stray ? "(stray)" : "");
    for (int t = 0; t < kTimers; ++t)
        if (w.timers[t]) o << ' ' << timerName(t);
    o << ']';
    return o.str();
}

}  // namespace checker
