#include "vpn/owner/ConnectionMachine.h"

#include <type_traits>

namespace connection {

namespace {

bool attemptPhase(Phase p) {
    return p == Phase::Preparing || p == Phase::AwaitingBlock || p == Phase::Tunnelling || p == Phase::RetryWait;
}

// The back-end's own words for a connection being made, shown as they come.
bool progressStatus(PROTOCOL_STATUS s) {
    return s == CONNECTING || s == AUTHENTICATION || s == STARTING_SERVICE || s == WAITING_FOR_NET ||
           s == AWAIT_USER_INPUT;
}

}  // namespace

const char* eventName(const Event& event) {
    static const char* const names[] = {
        "user connect",
        "user stop",
        "user reconnect",
        "kill-switch choice",
        "sign-in",
        "sign-out",
        "end",
        "start question",
        "start check",
        "start connect",
        "start settled",
        "prepared",
        "attempt failed",
        "teardown done",
        "tunnel status",
        "daemon link",
        "daemon relinked",
        "kill-switch answer",
        "DNS-leak answer",
        "tunnels checked",
        "timer due",
    };
    static_assert(std::variant_size_v<Event> == sizeof(names) / sizeof(names[0]), "a name for every event");
    return names[event.index()];
}

ConnectionMachine::Effects ConnectionMachine::handle(const Event& event) {
    out_.clear();
    std::visit([this](const auto& e) { on(e); }, event);
    settle();
    Effects effects;
    effects.swap(out_);
    return effects;
}

Desire ConnectionMachine::desire() const {
    if (s_.session != Session::Active || !s_.killSwitchOn) return Desire::Lift;
    switch (s_.phase) {
        case Phase::Idle:
            return s_.block.keptForStart ? Desire::Keep : Desire::Lift;
        case Phase::Checking:
            // What the start finds decides: a tunnel taken over, or the block kept for its connect.
            // Once nothing can connect after it (the user stopped), the block goes.
            return s_.wantConnected || (s_.startOpen && !s_.checkTakesDown) ? Desire::Keep : Desire::Lift;
        case Phase::Preparing:
            // The block goes up once the attempt has chosen its server (its Config may come from
            // the web API, which the block would hold up); one already up stays.
            return Desire::Keep;
        case Phase::AwaitingBlock:
        case Phase::Tunnelling:
        case Phase::Lost:
        case Phase::RetryWait:
            return Desire::Raise;
        case Phase::Connected:
            return Desire::Lift;
        case Phase::TearingDown:
            // A reconnect's teardown waits for the block, however long the daemon refuses it:
            // meanwhile the old tunnel still carries the traffic, and the missing block is told.
            return s_.reconnectAfterTeardown ? Desire::Raise : Desire::Lift;
    }
    return Desire::Lift;
}

Desire ConnectionMachine::leakDesire() const {
    // The program's end leaves a tunnel that runs to the next start, with its protection.
    if (s_.session == Session::Ended) return Desire::Keep;
    if (s_.session == Session::SignedOut) return Desire::Lift;
    const bool keptAfterLoss = s_.lostConnection && s_.killSwitchOn;
    switch (s_.phase) {
        case Phase::Idle:
            // What an ended program left stays until the start has decided.
            return s_.startOpen ? Desire::Keep : Desire::Lift;
        case Phase::Checking:
            return Desire::Keep;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
        case Phase::RetryWait:
            // A dropped connection's protection stays with the kill switch's block until the next
            // tunnel is made; without the kill switch nothing of ours blocks while no tunnel runs.
            return keptAfterLoss ? Desire::Keep : Desire::Lift;
        case Phase::Tunnelling:
            // A new tunnel gets its own protection once it is up; one found at the start keeps
            // whatever it has until then.
            return s_.attached ? Desire::Keep : Desire::Lift;
        case Phase::Connected:
            // After its back-end's delay; while the tunnels are looked at again, nothing changes.
            return s_.leak.delayDone && !s_.checkingTunnels ? Desire::Raise : Desire::Keep;
        case Phase::Lost:
            return Desire::Keep;
        case Phase::TearingDown:
            // Until the teardown starts (a reconnect waits for its block) the tunnel is what it
            // was: one shown up gets its protection after its delay as before.
            if (s_.teardownStarted) return Desire::Lift;
            return s_.shownBeforeTeardown == CONNECTED && s_.leak.delayDone && !s_.checkingTunnels ? Desire::Raise
                                                                                                   : Desire::Keep;
    }
    return Desire::Lift;
}

bool ConnectionMachine::attemptUnderWay() const { return attemptPhase(s_.phase); }

// ---- the user and the program

void ConnectionMachine::on(const UserConnect&) { connect(); }

void ConnectionMachine::connect() {
    if (s_.session != Session::Active) return;  // signed out or ended: only a new sign-in connects
    s_.wantConnected = true;
    s_.startOpen = false;
    // A stop still settling is overtaken: who waits for it goes on now, not at the end of the
    // connection that follows.
    if (s_.stopsPending) {
        s_.stopsPending = false;
        out(StopsSettled{});
    }
    switch (s_.phase) {
        case Phase::Idle:
            beginAttempt();
            break;
        case Phase::Checking:
            break;  // what the start finds is taken over, or an attempt begins when it finds none
        case Phase::RetryWait:
            cancelRetry();
            beginAttempt();
            break;
        case Phase::TearingDown:
            s_.reconnectAfterTeardown = true;
            break;
        default:
            break;  // already connecting or connected
    }
}

void ConnectionMachine::on(const UserStop& e) {
    s_.wantConnected = false;
    if (e.waiter != 0) s_.stopsPending = true;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    s_.startOpen = false;
    out(CancelRefresh{});
    if (s_.phase == Phase::Checking) return;  // what the start finds is taken down
    stopAll();
}

void ConnectionMachine::on(const UserReconnect&) {
    if (s_.session != Session::Active) return;
    switch (s_.phase) {
        case Phase::Idle:
        case Phase::Checking:
        case Phase::TearingDown:
            return;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
            beginAttempt();  // no tunnel yet: the choice is simply made again
            return;
        case Phase::RetryWait:
        case Phase::Tunnelling:
        case Phase::Connected:
        case Phase::Lost:
            cancelRetry();
            startTeardown(true);
            return;
    }
}

void ConnectionMachine::on(const KillSwitchChoice& e) {
    out(SetSwitchEnabled{e.on});
    s_.killSwitchOn = e.on;
}

void ConnectionMachine::on(const SignIn&) {
    if (s_.session != Session::SignedOut) return;
    s_.session = Session::Active;
    // A new session has a start of its own: its "connect at start" holds until the user acts.
    s_.startOpen = true;
}

void ConnectionMachine::on(const SignOut&) {
    if (s_.session != Session::Active) return;
    s_.session = Session::SignedOut;
    s_.wantConnected = false;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    s_.startOpen = false;
    out(CancelRefresh{});
    out(CallSwitch{SwitchCall::Shutdown});
    // A sign-out leaves no block of ours and no tunnel: what runs, or is being made, or what the
    // start is finding, is taken down (also when a new session began before it was found); before
    // the start has looked, what an ended program left too (also when an attempt came first).
    if (s_.phase == Phase::Checking) {
        s_.checkTakesDown = true;
        return;
    }
    stopAll();
    if (!s_.startChecked && s_.phase == Phase::Idle && !s_.tunnelMayRun) {
        s_.startChecked = true;
        s_.checkTakesDown = true;
        s_.phase = Phase::Checking;
        out(CheckTunnels{true});
    }
}

void ConnectionMachine::on(const End&) {
    if (s_.session == Session::Ended) return;
    s_.session = Session::Ended;
    s_.wantConnected = false;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    s_.startOpen = false;
    cancelRetry();
    cancelHoldRetry(s_.block.hold, Timer::BlockRetry);
    cancelHoldRetry(s_.leak.hold, Timer::LeakRetry);
    cancelStrayWait(s_.block.hold, Timer::BlockStray);
    cancelStrayWait(s_.leak.hold, Timer::LeakStray);
    cancelLeakDelay();
    cancelTeardownRetry();
    ++s_.attempt;
    // The program ends: its back-ends go with it and leave a tunnel to the next start. Only the
    // block goes first.
    s_.phase = Phase::Idle;
    s_.lostConnection = false;
}

// ---- the start

void ConnectionMachine::on(const StartQuestion& e) {
    s_.block.keepLeftover = e.keepForStart;
    send(SwitchCall::Ask);
}

void ConnectionMachine::on(const StartCheck&) {
    if (s_.session != Session::Active || s_.phase != Phase::Idle) {
        // The user's own attempt, or a sign-out, came first. Nothing was looked at: a sign-out
        // after it still looks for what an ended program left.
        out(StartAnswered{Found::None});
        return;
    }
    s_.startChecked = true;
    s_.phase = Phase::Checking;
    out(CheckTunnels{true});
}

void ConnectionMachine::on(const StartConnect&) {
    if (!s_.startOpen) return;  // the user acted since the start began: that stands
    connect();
}

void ConnectionMachine::on(const StartSettled&) {
    s_.block.keepLeftover = false;
    s_.block.keptForStart = false;
    s_.startOpen = false;
}

void ConnectionMachine::adopt(Found found, int backend) {
    cancelTeardownRetry();
    s_.wantConnected = true;
    s_.startOpen = false;
    // The takeover overtakes a stop still settling (one before a new session's start), as a
    // connect does.
    if (s_.stopsPending) out(StopsSettled{});
    s_.stopsPending = false;
    s_.block.keptForStart = false;
    ++s_.attempt;
    s_.backend = backend;
    s_.tunnelMayRun = true;
    s_.attached = true;
    newTunnel();
    if (found == Found::Up) {
        enterConnected();
    } else {
        s_.phase = Phase::Tunnelling;
        s_.backendStatus = CONNECTING;
    }
    out(Attach{s_.attempt, backend});
}

// ---- the attempt

void ConnectionMachine::beginAttempt() {
    cancelTeardownRetry();
    ++s_.attempt;
    s_.phase = Phase::Preparing;
    s_.backendStatus = CONNECTING;
    s_.block.keptForStart = false;
    out(Prepare{s_.attempt});
}

void ConnectionMachine::on(const Prepared& e) {
    if (!current(e.attempt) || s_.phase != Phase::Preparing) return;
    s_.backend = e.backend;
    s_.phase = Phase::AwaitingBlock;  // settle() goes on once the block allows
    // The switch hears of every attempt with its addresses; disabled, it sends nothing.
    if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::Connecting});
}

void ConnectionMachine::connectWhenBlockAllows() {
    if (s_.phase != Phase::AwaitingBlock) return;
    // Without the daemon's link what it holds is not known, whatever an answer said before.
    if (desire() == Desire::Raise && (!blockHeld() || !s_.daemonPresent)) return;
    s_.phase = Phase::Tunnelling;
    s_.backendStatus = CONNECTING;
    s_.tunnelMayRun = true;
    s_.attached = false;
    newTunnel();
    out(ConnectBackend{s_.attempt, s_.backend});
}

void ConnectionMachine::newTunnel() {
    cancelLeakDelay();
    s_.leak.delayDone = false;
}

void ConnectionMachine::on(const AttemptFailed& e) {
    if (!current(e.attempt)) return;  // an attempt already ended: its failure changes nothing
    if (e.logout) out(RethrowLogout{e.error});
    else out(LogConnectError{e.error});
    if (attemptUnderWay()) {
        // After a sign-out the service answered, the sign-out it asked for ends the attempt.
        if (e.logout) s_.phase = Phase::RetryWait;
        else waitForRetry();
    } else if (s_.phase == Phase::Connected || s_.phase == Phase::Lost) {
        // The tunnel found at the start cannot be followed: it counts as dropped.
        connectionDropped(true);
    }
}

void ConnectionMachine::waitForRetry() {
    s_.phase = Phase::RetryWait;
    cancelLeakDelay();
    s_.retryArmed = true;
    s_.retryToken = ++tokens_;
    out(Arm{Timer::Retry, s_.retryToken});
}

void ConnectionMachine::cancelRetry() {
    if (!s_.retryArmed) return;
    s_.retryArmed = false;
    out(Cancel{Timer::Retry});
}

void ConnectionMachine::on(const TunnelStatus& e) {
    const PROTOCOL_STATUS status = e.pack.status;
    const bool up = status == CONNECTED && !e.pack.error;
    const bool failed = e.pack.error != nullptr || status == DISCONNECTED;
    // A report about the tunnel of an attempt that has ended (one asked for before a stop, a
    // reconnect or a new attempt) says nothing of the tunnel followed now.
    const bool current = e.pack.attempt == s_.attempt;
    switch (s_.phase) {
        case Phase::Idle:
            // A tunnel nobody asked for (one that came up behind a stop) is not left running
            // behind "Not connected".
            if (up && s_.session == Session::Active) startTeardown(false);
            return;
        case Phase::Checking:
            return;
        case Phase::TearingDown:
            // A reconnect waiting for its block still follows the old tunnel, shown as it was:
            // that tunnel dropping is a loss like any other (not shown up, told, the block it
            // waits for asked for as after a loss). Once the teardown runs, its reports are its own.
            if (e.pack.attempt == s_.teardownOf && !up) reconnectsTunnelDropped();
            return;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
        case Phase::RetryWait:
            // The tunnel of the attempt that failed came up after all.
            if (current && up) enterConnected();
            return;
        case Phase::Tunnelling:
            if (!current) return;
            if (up) enterConnected();
            else if (failed) waitForRetry();
            else if (progressStatus(status)) s_.backendStatus = status;  // a state it does not know is ignored
            return;
        case Phase::Connected:
            if (current && !up) connectionDropped(failed);
            return;
        case Phase::Lost:
            if (!current) return;
            if (up) enterConnected();
            else if (failed) waitForRetry();
            return;
    }
}

void ConnectionMachine::enterConnected() {
    s_.phase = Phase::Connected;
    s_.lostConnection = false;
    cancelRetry();
    // Shown before the connected work, which applies only to a connection shown up.
    if (s_.shown != CONNECTED) {
        s_.shown = CONNECTED;
        out(Publish{StatusPack{CONNECTED, nullptr}});
    }
    out(ConnectedWork{});
    // The switch's moment for the tunnel that came up (with its interface); on Windows a
    // release, sent only when the daemon may hold a block (not known down, or a raise may still
    // land) and no release of ours is on its way already.
    if (s_.block.hold.next(Desire::Lift)) send(SwitchCall::Connected);
    if (!s_.leak.delayDone && !s_.leak.delayArmed) {
        s_.leak.delayArmed = true;
        s_.leak.delayToken = ++tokens_;
        out(Arm{Timer::LeakDelay, s_.leak.delayToken, 0, s_.backend});
    }
}

bool ConnectionMachine::reconnectFollowsTunnel() const {
    return s_.phase == Phase::TearingDown && !s_.teardownStarted && s_.shownBeforeTeardown == CONNECTED;
}

void ConnectionMachine::reconnectsTunnelDropped() {
    if (!reconnectFollowsTunnel()) return;
    s_.shownBeforeTeardown = CONNECTING;
    s_.lostConnection = true;
}

void ConnectionMachine::connectionDropped(bool failed) {
    s_.lostConnection = true;
    // The switch hears of every loss; disabled, it sends nothing (enabled, settle() raises the
    // block through the same call once the daemon can take it).
    if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::ConnectionLost});
    if (failed) waitForRetry();
    else s_.phase = Phase::Lost;
}

// ---- the way back

void ConnectionMachine::stopAll() {
    if (s_.session == Session::Ended) return;  // the end has let everything go already
    cancelRetry();
    ++s_.attempt;
    s_.lostConnection = false;
    switch (s_.phase) {
        case Phase::TearingDown:
            s_.reconnectAfterTeardown = false;
            return;  // settle() starts a teardown that waited for the block
        case Phase::Checking:
            return;  // the check's answer decides
        default:
            // Whatever a connect or attach may have made is taken down; after a sign-out too.
            if (s_.tunnelMayRun) startTeardown(false);
            else s_.phase = Phase::Idle;
            return;
    }
}

void ConnectionMachine::startTeardown(bool reconnect) {
    // Until the teardown starts (a reconnect waits for its block) the tunnel is what it was.
    s_.shownBeforeTeardown = statusToShow();
    s_.teardownOf = s_.attempt;
    ++s_.attempt;
    s_.phase = Phase::TearingDown;
    s_.reconnectAfterTeardown = reconnect;
    s_.teardownStarted = false;  // settle() starts it once the block allows
}

void ConnectionMachine::on(const TeardownDone& e) {
    if (s_.phase != Phase::TearingDown || !s_.teardownStarted) return;
    s_.teardownStarted = false;
    s_.tunnelMayRun = e.failed;
    s_.failedTeardowns = e.failed ? s_.failedTeardowns + 1 : 0;
    s_.leak.delayDone = false;
    out(Publish{StatusPack{DISCONNECTED, nullptr}});
    s_.shown = DISCONNECTED;
    out(AfterDisconnect{});
    out(CallSwitch{SwitchCall::Disconnected});
    if (s_.reconnectAfterTeardown && s_.wantConnected && s_.session == Session::Active) {
        beginAttempt();  // its connect replaces what the failed teardown left
        return;
    }
    s_.phase = Phase::Idle;
    if (e.failed && s_.session != Session::Ended && !s_.teardownRetryArmed) {
        s_.teardownRetryArmed = true;
        s_.teardownRetryToken = ++tokens_;
        out(Arm{Timer::TeardownRetry, s_.teardownRetryToken, s_.failedTeardowns});
    }
}

void ConnectionMachine::cancelTeardownRetry() {
    if (!s_.teardownRetryArmed) return;
    s_.teardownRetryArmed = false;
    out(Cancel{Timer::TeardownRetry});
}

void ConnectionMachine::retryTeardown() {
    if (s_.phase != Phase::Idle || !s_.tunnelMayRun || s_.wantConnected || s_.session == Session::Ended) return;
    cancelTeardownRetry();
    startTeardown(false);
}

// ---- the daemon

void ConnectionMachine::on(const DaemonLink& e) {
    if (e.present == s_.daemonPresent) return;
    s_.daemonPresent = e.present;
    if (e.present) retryTeardown();
    if (!e.present) {
        // Signed out, what the daemon was last confirmed to hold stands: nothing more is sent.
        if (s_.session == Session::Active) {
            s_.block.hold.forget();
            s_.leak.hold.forget();
        }
        // A connection the daemon cannot confirm is not shown up.
        if (s_.phase == Phase::Connected) connectionDropped(false);
        return;
    }
    relearn();
}

void ConnectionMachine::on(const DaemonRelinked&) {
    if (!s_.daemonPresent) return;
    retryTeardown();
    relearn();
}

// What the daemon holds is learnt again while signed in: a daemon that came back may have lost
// the block, the DNS-leak protection and the tunnel. The block is asked for; DNS-leak protection, which the
// daemon cannot be asked about, is asked for again (or let go) as the state wants it.
void ConnectionMachine::relearn() {
    // After a sign-out nothing is asked: what its end confirmed stands (a refused release is still
    // asked again on its own).
    if (s_.session != Session::Active) return;
    cancelHoldRetry(s_.block.hold, Timer::BlockRetry);
    cancelHoldRetry(s_.leak.hold, Timer::LeakRetry);
    s_.block.hold.forget();
    s_.leak.hold.forget();
    send(SwitchCall::Ask);
    const bool tunnelMatters = s_.phase == Phase::Lost || s_.phase == Phase::Tunnelling ||
                               s_.phase == Phase::Connected || reconnectFollowsTunnel();
    if (tunnelMatters && !s_.checkingTunnels) {
        s_.checkingTunnels = true;
        out(CheckTunnels{false});
    }
}

void ConnectionMachine::on(const TunnelsChecked& e) {
    if (e.forStart) {
        if (s_.phase != Phase::Checking) {
            out(StartAnswered{Found::None});  // the program ended meanwhile
            return;
        }
        // Taken over unless the user stopped or signed out meanwhile; a connect of the user's
        // takes it over too, or begins an attempt when there is none.
        const bool wanted = s_.session == Session::Active && !s_.checkTakesDown && (s_.wantConnected || s_.startOpen);
        s_.checkTakesDown = false;
        if (e.found != Found::None && wanted) {
            adopt(e.found, e.backend);
            out(StartAnswered{e.found});
            return;
        }
        out(StartAnswered{Found::None});
        s_.phase = Phase::Idle;
        // A connect of the user's after a new sign-in is carried out once a sign-out's check has
        // taken down what it found.
        const bool connectAfter = s_.session == Session::Active && s_.wantConnected;
        if (e.found != Found::None) {
            s_.backend = e.backend;
            s_.tunnelMayRun = true;
            startTeardown(connectAfter);
        } else if (connectAfter) {
            beginAttempt();
        }
        return;
    }
    s_.checkingTunnels = false;
    if (s_.phase == Phase::Connected) {
        if (e.found != Found::Up) connectionDropped(true);  // it went with the daemon
    } else if (s_.phase == Phase::Lost) {
        if (e.found == Found::Up) enterConnected();
        else waitForRetry();
    } else if (s_.phase == Phase::Tunnelling && e.found == Found::None) {
        waitForRetry();  // the tunnel being made went with the daemon
    } else if (e.found != Found::Up) {
        reconnectsTunnelDropped();
    }
}

void ConnectionMachine::on(const KillSwitchAnswer& e) {
    BlockState& b = s_.block;
    if (e.request == Request::Ask) {
        b.askInFlight = false;
        // An answer given before a request sent after the question tells nothing now.
        const bool stale = !b.hold.quiet() || b.hold.crossed || b.askOvertaken;
        b.askOvertaken = false;
        const bool keep = b.keepLeftover;
        b.keepLeftover = false;
        if (stale) return;
        b.hold.daemon = e.failed ? Holds::Unknown : (e.ok ? Holds::Up : Holds::Down);
        // A block an ended program left stays as the block of the start's own connect.
        if (keep && b.hold.daemon == Holds::Up && (s_.phase == Phase::Idle || s_.phase == Phase::Checking))
            b.keptForStart = true;
        return;
    }
    const HoldCall call = e.request == Request::Engage ? HoldCall::Raise : HoldCall::Lift;
    const bool crossing = b.hold.crossed;
    b.hold.answered(call, e.ok, e.failed);
    if (e.failed) armStrayWait(b.hold, Timer::BlockStray);
    if (call == HoldCall::Raise && e.ok) b.missing = false;
    if (e.ok || crossing) return;  // a crossing's end decides for itself (settleBlock)
    // A refused request is asked again after a wait, while it is still what is wanted; a block
    // wanted and refused is told missing meanwhile.
    if (call == HoldCall::Raise && desire() == Desire::Raise && s_.session == Session::Active) {
        b.missing = true;
        armHoldRetry(b.hold, Timer::BlockRetry, Desire::Raise);
    } else if (call == HoldCall::Lift && desire() == Desire::Lift && b.hold.quiet() && s_.session != Session::Ended) {
        armHoldRetry(b.hold, Timer::BlockRetry, Desire::Lift);
    }
}

void ConnectionMachine::on(const LeakAnswer& e) {
    LeakState& l = s_.leak;
    const HoldCall call = e.raise ? HoldCall::Raise : HoldCall::Lift;
    const bool crossing = l.hold.crossed;
    l.hold.answered(call, e.ok, e.failed);
    if (e.failed) armStrayWait(l.hold, Timer::LeakStray);
    if (e.ok || crossing || s_.session == Session::Ended) return;
    const Desire want = leakDesire();
    if ((call == HoldCall::Raise && want == Desire::Raise) ||
        (call == HoldCall::Lift && want == Desire::Lift && l.hold.quiet()))
        armHoldRetry(l.hold, Timer::LeakRetry, want);
}

void ConnectionMachine::armHoldRetry(DaemonHold& hold, Timer timer, Desire want) {
    if (hold.retryArmed) return;
    hold.retryArmed = true;
    hold.retryFor = want;
    hold.retryToken = ++tokens_;
    out(Arm{timer, hold.retryToken, want == Desire::Lift ? hold.refusedLifts : 0});
}

// A request whose call failed may still be carried out by the daemon: until the stray wait has
// passed since the last such failure, the hold counts it as on its way (never "nothing held", and
// a release goes out after it when none is wanted). The wait is longer than any daemon takes for a
// request, so that afterwards none of them can land; what they did is then unknown and settle()
// asks again for what is wanted.
void ConnectionMachine::armStrayWait(DaemonHold& hold, Timer timer) {
    if (s_.session == Session::Ended) return;
    hold.strayArmed = true;
    hold.strayToken = ++tokens_;
    out(Arm{timer, hold.strayToken});
}

void ConnectionMachine::cancelStrayWait(DaemonHold& hold, Timer timer) {
    if (!hold.strayArmed) return;
    hold.strayArmed = false;
    out(Cancel{timer});
}

void ConnectionMachine::cancelHoldRetry(DaemonHold& hold, Timer timer) {
    if (!hold.retryArmed) return;
    hold.retryArmed = false;
    out(Cancel{timer});
}

void ConnectionMachine::cancelLeakDelay() {
    if (!s_.leak.delayArmed) return;
    s_.leak.delayArmed = false;
    out(Cancel{Timer::LeakDelay});
}

void ConnectionMachine::on(const TimerDue& e) {
    switch (e.timer) {
        case Timer::Retry:
            if (!s_.retryArmed || e.token != s_.retryToken) return;
            s_.retryArmed = false;
            if (s_.phase == Phase::RetryWait && s_.wantConnected && s_.session == Session::Active) beginAttempt();
            return;
        case Timer::BlockRetry:
            if (s_.block.hold.retryArmed && e.token == s_.block.hold.retryToken)
                s_.block.hold.retryArmed = false;  // settle() asks again
            return;
        case Timer::LeakRetry:
            if (s_.leak.hold.retryArmed && e.token == s_.leak.hold.retryToken) s_.leak.hold.retryArmed = false;
            return;
        case Timer::BlockStray:
            if (!s_.block.hold.strayArmed || e.token != s_.block.hold.strayToken) return;
            s_.block.hold.straysSettled();
            if (s_.block.askInFlight) s_.block.askOvertaken = true;  // it may have read before a stray landed
            return;
        case Timer::LeakStray:
            if (s_.leak.hold.strayArmed && e.token == s_.leak.hold.strayToken) s_.leak.hold.straysSettled();
            return;
        case Timer::TeardownRetry:
            if (!s_.teardownRetryArmed || e.token != s_.teardownRetryToken) return;
            s_.teardownRetryArmed = false;
            retryTeardown();
            return;
        case Timer::LeakDelay:
            if (!s_.leak.delayArmed || e.token != s_.leak.delayToken) return;
            s_.leak.delayArmed = false;
            if (s_.phase == Phase::Connected || (s_.phase == Phase::TearingDown && !s_.teardownStarted))
                s_.leak.delayDone = true;
            return;
    }
}

// ---- after every event

void ConnectionMachine::send(SwitchCall call) {
    BlockState& b = s_.block;
    switch (call) {
        case SwitchCall::Connecting:
        case SwitchCall::ConnectionLost:
            if (!s_.killSwitchOn) return;  // the switch engages only when enabled
            b.hold.sent(HoldCall::Raise);
            if (b.askInFlight) b.askOvertaken = true;
            break;
        case SwitchCall::Connected:
        case SwitchCall::Release:
            b.hold.sent(HoldCall::Lift);
            if (b.askInFlight) b.askOvertaken = true;
            break;
        case SwitchCall::Ask:
            if (b.askInFlight) return;
            b.askInFlight = true;
            // A request still on its way may be carried out after the daemon read its state for
            // the answer: then the answer tells nothing either.
            b.askOvertaken = !b.hold.quiet() || b.hold.crossed || b.hold.strayRaises > 0 || b.hold.strayLifts > 0;
            break;
        default:
            break;
    }
    out(CallSwitch{call});
}

void ConnectionMachine::settleBlock() {
    BlockState& b = s_.block;
    const Desire want = desire();
    if (want != Desire::Raise) b.missing = false;
    if (b.hold.retryArmed && b.hold.retryFor != want) cancelHoldRetry(b.hold, Timer::BlockRetry);
    // Nothing goes to a daemon that is not there: it is asked again when it comes back. The end
    // does not wait for the start's question: its release goes out at once.
    if (!s_.daemonPresent) return;
    if (b.askInFlight && s_.session != Session::Ended) return;
    auto call = b.hold.next(want);
    // The end hears no answer any more: unless the block is known gone, one more release goes
    // out behind whatever is on its way (a crossing the answers would have settled included).
    // A raise that failed may land behind a release on its way: one more follows it then too.
    if (!call && s_.session == Session::Ended && !b.hold.released() && (b.hold.lifts == 0 || !b.hold.liftedSinceStray))
        call = HoldCall::Lift;
    if (!call) return;
    if (*call == HoldCall::Raise) send(s_.lostConnection ? SwitchCall::ConnectionLost : SwitchCall::Connecting);
    else send(SwitchCall::Release);
}

void ConnectionMachine::settleLeak() {
    LeakState& l = s_.leak;
    const Desire want = leakDesire();
    if (l.hold.retryArmed && l.hold.retryFor != want) cancelHoldRetry(l.hold, Timer::LeakRetry);
    if (!s_.daemonPresent) return;
    const auto call = l.hold.next(want);
    if (!call) return;
    l.hold.sent(*call);
    out(CallLeak{*call == HoldCall::Raise});
}

void ConnectionMachine::settle() {
    settleBlock();
    connectWhenBlockAllows();
    if (s_.phase == Phase::TearingDown && !s_.teardownStarted &&
        (desire() != Desire::Raise || blockHeld() || s_.session != Session::Active)) {
        s_.teardownStarted = true;
        cancelLeakDelay();
        out(CallSwitch{SwitchCall::Disconnecting});
        out(Teardown{s_.backend});
    }
    settleLeak();
    const PROTOCOL_STATUS shown = statusToShow();
    if (shown != s_.shown) {
        s_.shown = shown;
        out(Publish{StatusPack{shown, nullptr}});
    }
    const ConnectionLoss loss = lossToShow();
    if (loss != s_.loss) {
        s_.loss = loss;
        out(TellLoss{loss});
    }
    const bool missing = s_.block.missing && desire() == Desire::Raise;
    if (missing != s_.toldMissing) {
        s_.toldMissing = missing;
        out(TellBlockMissing{missing});
    }
    const bool failing = s_.block.hold.refusedLifts > 0 && desire() == Desire::Lift && s_.session != Session::Ended;
    if (failing != s_.toldReleaseFailing) {
        s_.toldReleaseFailing = failing;
        out(TellReleaseFailing{failing});
    }
    if (s_.stopsPending && s_.phase == Phase::Idle && s_.block.hold.quiet() && s_.leak.hold.quiet()) {
        s_.stopsPending = false;
        out(StopsSettled{});
    }
}

PROTOCOL_STATUS ConnectionMachine::statusToShow() const {
    switch (s_.phase) {
        case Phase::Idle:
            return DISCONNECTED;
        case Phase::Checking:
            return s_.wantConnected ? CONNECTING : DISCONNECTED;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
        case Phase::RetryWait:
        case Phase::Lost:
            return CONNECTING;
        case Phase::Tunnelling:
            return progressStatus(s_.backendStatus) ? s_.backendStatus : CONNECTING;
        case Phase::Connected:
            return CONNECTED;
        case Phase::TearingDown:
            if (s_.teardownStarted) return DISCONNECTING;
            // A connection the daemon cannot confirm is not shown up, also while a reconnect waits.
            return s_.shownBeforeTeardown == CONNECTED && !s_.daemonPresent ? CONNECTING : s_.shownBeforeTeardown;
    }
    return DISCONNECTED;
}

ConnectionLoss ConnectionMachine::lossToShow() const {
    if (!s_.lostConnection || !s_.wantConnected || s_.session != Session::Active) return ConnectionLoss::None;
    return s_.killSwitchOn && s_.block.hold.daemon == Holds::Up ? ConnectionLoss::ReconnectingTrafficHeld
                                                                : ConnectionLoss::Reconnecting;
}

}  // namespace connection
