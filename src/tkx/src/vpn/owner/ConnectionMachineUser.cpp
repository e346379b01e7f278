// The owner's handling of the user's and the program's wishes (connect, stop, another location or
// protocol, the kill switch, sign-in, sign-out, the end) and of the start's question, check,
// connect and takeover of a tunnel an ended program left.
#include "vpn/owner/ConnectionMachine.h"

namespace connection {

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
    switch (phase()) {
        case Phase::Idle:
            // A failed teardown waiting to be tried again may have left the last tunnel running,
            // and this attempt may be another back-end's, whose connect would leave it so: the
            // teardown is tried again first.
            // Before the start has looked, the attempt looks first (beginAttempt).
            if (s_.tunnelMayRun && s_.teardownRetryArmed) {
                cancelTeardownRetry();
                startTeardown(true);
            } else {
                beginAttempt();
            }
            break;
        case Phase::Checking:
            break;  // what the start finds is taken over, or an attempt begins when it finds none
        case Phase::RetryWait:
            cancelRetry();
            beginAttempt();
            break;
        case Phase::TearingDown:
            phaseData<phases::TearingDown>().reconnect = true;
            break;
        default:
            break;  // already connecting or connected
    }
}

void ConnectionMachine::on(const UserStop& e) {
    letGo();
    s_.wantConnected = false;
    if (e.waiter != 0) s_.stopsPending = true;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    s_.startOpen = false;
    out(CancelRefresh{});
    if (phase() == Phase::Checking) return;  // what the start finds is taken down
    stopAll();
}

void ConnectionMachine::on(const UserReconnect&) {
    if (s_.session != Session::Active) return;
    switch (phase()) {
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
    if (s_.killSwitchOn && !e.on) letGo();
    s_.killSwitchOn = e.on;
}

// A let-go of the user's (a stop, the kill switch turned off, a sign-out, the end): a raise whose
// call failed and that nothing proved harmless may have landed since anything was last sent, however
// late: one more lift goes out after it at each let-go (of the block, and of DNS-leak protection
// when that is not wanted either), whatever the daemon's delay. A lift on its way does not serve:
// the daemon may have carried it out already, before the raise landed; one more goes out once it
// is answered.
void ConnectionMachine::letGo() {
    for (DaemonHold* hold : {&s_.block.hold, &s_.leak.hold}) {
        if (hold->strayRaises == 0) continue;
        if (hold->lifts == 0) hold->liftedSinceStray = false;
        else hold->liftAfterAnswer = true;
    }
}

void ConnectionMachine::on(const SignIn&) {
    if (s_.session != Session::SignedOut) return;
    s_.session = Session::Active;
    // A new session has a start of its own: its "connect at start" holds until the user acts.
    s_.startOpen = true;
}

void ConnectionMachine::on(const SignOut&) {
    if (s_.session != Session::Active) return;
    letGo();
    s_.session = Session::SignedOut;
    s_.wantConnected = false;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    s_.startOpen = false;
    out(CancelRefresh{});
    out(CallSwitch{SwitchCall::Shutdown});
    // A sign-out leaves no block of ours and no tunnel: what runs, or is being made, or what the
    // start is finding, is taken down (also when a new session began before it was found); before
    // the start has looked, what an ended program left too (no attempt comes before that look).
    if (phase() == Phase::Checking) {
        phaseData<phases::Checking>().takesDown = true;
        return;
    }
    stopAll();
    // Not looked yet (or the look could not tell): the next look takes down what it finds.
    if (!s_.startChecked) s_.lookTakesDown = true;
    if (!s_.startChecked && phase() == Phase::Idle && !s_.tunnelMayRun) lookForLeftTunnel(true);
}

void ConnectionMachine::on(const End&) {
    if (s_.session == Session::Ended) return;
    // DNS-leak protection stays only with a tunnel left to the next start: not once it was let go
    // (a stop's or a sign-out's teardown, a tunnel not yet up), nor when no tunnel of ours may run
    // since the start looked, nor when it was kept after a loss for the kill switch's block, which
    // the end releases.
    s_.leak.liftAtEnd = s_.lostConnection || leakDesire() == Desire::Lift || (!s_.tunnelMayRun && s_.startChecked);
    letGo();
    ending_ = true;  // settle() sends the end's release
    s_.session = Session::Ended;
    s_.wantConnected = false;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    s_.startOpen = false;
    cancelRetry();
    cancelHoldRetry(s_.block.hold, Timer::BlockRetry);
    cancelHoldRetry(s_.leak.hold, Timer::LeakRetry);
    // An engage whose call failed is likely still to land while its stray wait runs: the end waits
    // for that wait (no longer) and releases after it. Nothing else is waited for.
    if (!endWaitsForStrayRaise()) cancelStrayWait(s_.block.hold, Timer::BlockStray);
    cancelStrayWait(s_.leak.hold, Timer::LeakStray);
    cancelLeakDelay();
    cancelTeardownRetry();
    ++s_.attempt;
    // The program ends: its back-ends go with it and leave a tunnel to the next start. Only the
    // block goes first, and DNS-leak protection that was let go already or kept only for a loss.
    s_.at = phases::Idle{};
    s_.lostConnection = false;
}

// ---- the start

void ConnectionMachine::on(const StartQuestion& e) {
    s_.block.keepLeftover = e.keepForStart;
    send(SwitchCall::Ask);
}

void ConnectionMachine::on(const StartCheck&) {
    // A look on its way (a connect's or a sign-out's) answers the start when it is answered.
    if (s_.session == Session::Active && phase() == Phase::Checking) return;
    if (s_.session != Session::Active || phase() != Phase::Idle) {
        // A sign-out, or the user's own attempt (which looked first), came before: what that look
        // found was taken over or down.
        out(StartAnswered{Found::None});
        return;
    }
    lookForLeftTunnel(false);
}

void ConnectionMachine::lookForLeftTunnel(bool takesDown) {
    s_.startChecked = true;
    s_.at = phases::Checking{takesDown || s_.lookTakesDown};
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
    if (found == Found::Up) enterConnected();
    else s_.at = phases::Tunnelling{CONNECTING};
    out(Attach{s_.attempt, backend});
}

}  // namespace connection
