// The owner's handling of the attempt and its tunnel: the attempt's choice, the connect once the
// block allows, the back-end's reports, the loss and the wait for the next attempt, and the way
// back (the stop, the teardown, and a failed teardown tried again).
#include "vpn/owner/ConnectionMachine.h"

namespace connection {

// ---- the attempt

void ConnectionMachine::beginAttempt() {
    // No attempt before the start has looked for what an ended program left, with a look that told
    // (a connect comes before it when the page and the tray offer it before the account's data; a
    // look could not tell): the look comes first. A tunnel left by another back-end than this
    // attempt's would run on beside it; what the look finds is taken over, as for a connect during
    // the start's check.
    if (!s_.startChecked && !s_.tunnelMayRun) {
        lookForLeftTunnel(false);
        return;
    }
    cancelTeardownRetry();
    ++s_.attempt;
    s_.at = phases::Preparing{};
    s_.block.keptForStart = false;
    out(Prepare{s_.attempt});
}

void ConnectionMachine::on(const Prepared& e) {
    if (!current(e.attempt) || phase() != Phase::Preparing) return;
    s_.backend = e.backend;
    s_.at = phases::AwaitingBlock{};  // settle() goes on once the block allows
    // The switch hears of every attempt with its addresses; disabled, it sends nothing.
    if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::Connecting});
}

void ConnectionMachine::connectWhenBlockAllows() {
    if (phase() != Phase::AwaitingBlock) return;
    // Without the daemon's link what it holds is not known, whatever an answer said before.
    if (desire() == Desire::Raise && (!blockHeld() || !s_.daemonPresent)) return;
    s_.at = phases::Tunnelling{CONNECTING};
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
    // The takeover of the tunnel a reconnect still follows while it waits for its block could not
    // follow it after all: that tunnel dropped, as a report of its drop would say.
    if (const auto* t = std::get_if<phases::TearingDown>(&s_.at); t && e.attempt == t->of && reconnectFollowsTunnel()) {
        out(LogConnectError{e.error});
        reconnectsTunnelDropped();
        return;
    }
    if (!current(e.attempt)) return;  // an attempt already ended: its failure changes nothing
    if (e.logout) out(RethrowLogout{e.error});
    else out(LogConnectError{e.error});
    if (attemptUnderWay()) {
        // After a sign-out the service answered, the sign-out it asked for ends the attempt (a
        // wait for the next attempt already running stays as it is).
        if (e.logout) {
            if (phase() != Phase::RetryWait) s_.at = phases::RetryWait{};
        } else {
            waitForRetry();
        }
    } else if (phase() == Phase::Connected || phase() == Phase::Lost) {
        // The tunnel found at the start cannot be followed: it counts as dropped.
        connectionDropped(true);
    }
}

void ConnectionMachine::waitForRetry() {
    s_.at = phases::RetryWait{};
    cancelLeakDelay();
    phases::RetryWait& retry = phaseData<phases::RetryWait>();
    retry.armed = true;
    retry.token = ++tokens_;
    out(Arm{Timer::Retry, retry.token});
}

void ConnectionMachine::cancelRetry() {
    phases::RetryWait* retry = std::get_if<phases::RetryWait>(&s_.at);
    if (!retry || !retry->armed) return;
    retry->armed = false;
    out(Cancel{Timer::Retry});
}

// The wait is armed only while the next attempt waits: it goes with that phase.
void ConnectionMachine::retryDue(std::uint64_t token) {
    phases::RetryWait* retry = std::get_if<phases::RetryWait>(&s_.at);
    if (!retry || !retry->armed || token != retry->token) return;
    retry->armed = false;
    if (s_.wantConnected && s_.session == Session::Active) beginAttempt();
}

void ConnectionMachine::on(const TunnelStatus& e) {
    const PROTOCOL_STATUS status = e.pack.status;
    const bool up = status == CONNECTED && !e.pack.error;
    const bool failed = e.pack.error != nullptr || status == DISCONNECTED;
    // A report about the tunnel of an attempt that has ended (one asked for before a stop, a
    // reconnect or a new attempt) says nothing of the tunnel followed now.
    const bool current = e.pack.attempt == s_.attempt;
    switch (phase()) {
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
            if (e.pack.attempt == phaseData<phases::TearingDown>().of && !up) reconnectsTunnelDropped();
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
            else if (progressStatus(status))  // a state it does not know is ignored
                phaseData<phases::Tunnelling>().status = status;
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
    cancelRetry();  // while the wait still belongs to the phase left
    s_.at = phases::Connected{};
    s_.lostConnection = false;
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
    const phases::TearingDown* t = std::get_if<phases::TearingDown>(&s_.at);
    return t && !t->started && t->shownBefore == CONNECTED;
}

void ConnectionMachine::reconnectsTunnelDropped() {
    if (!reconnectFollowsTunnel()) return;
    phaseData<phases::TearingDown>().shownBefore = CONNECTING;
    s_.lostConnection = true;
}

void ConnectionMachine::connectionDropped(bool failed) {
    s_.lostConnection = true;
    // The switch hears of every loss; disabled, it sends nothing (enabled, settle() raises the
    // block through the same call once the daemon can take it).
    if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::ConnectionLost});
    if (failed) waitForRetry();
    else s_.at = phases::Lost{};
}

// ---- the way back

void ConnectionMachine::stopAll() {
    if (s_.session == Session::Ended) return;  // the end has let everything go already
    cancelRetry();
    ++s_.attempt;
    s_.lostConnection = false;
    switch (phase()) {
        case Phase::TearingDown:
            // A reconnect's failed teardown waiting to be tried again is left to its retry, as
            // any failed teardown nobody wants a connection after.
            if (phaseData<phases::TearingDown>().retryFirst) s_.at = phases::Idle{};
            else phaseData<phases::TearingDown>().reconnect = false;
            return;  // settle() starts a teardown that waited for the block
        case Phase::Checking:
            return;  // the check's answer decides
        default:
            // Whatever a connect or attach may have made is taken down; after a sign-out too.
            if (s_.tunnelMayRun) startTeardown(false);
            else s_.at = phases::Idle{};
            return;
    }
}

void ConnectionMachine::startTeardown(bool reconnect) {
    phases::TearingDown t;
    // Until the teardown starts (a reconnect waits for its block) the tunnel is what it was;
    // settle() starts it once the block allows.
    t.shownBefore = statusToShow();
    t.of = s_.attempt;
    t.reconnect = reconnect;
    ++s_.attempt;
    s_.at = t;
}

void ConnectionMachine::on(const TeardownDone& e) {
    const phases::TearingDown* t = std::get_if<phases::TearingDown>(&s_.at);
    if (!t || !t->started) return;
    const bool reconnect = t->reconnect;
    s_.tunnelMayRun = e.failed;
    s_.failedTeardowns = e.failed ? s_.failedTeardowns + 1 : 0;
    s_.leak.delayDone = false;
    // The tunnel may still run after a teardown that failed: not shown gone.
    s_.shown = e.failed && s_.session != Session::Ended ? DISCONNECTING : DISCONNECTED;
    out(Publish{StatusPack{s_.shown, nullptr}});
    out(AfterDisconnect{});
    out(CallSwitch{SwitchCall::Disconnected});
    const bool reconnectNow = reconnect && s_.wantConnected && s_.session == Session::Active;
    if (reconnectNow && !e.failed) {
        // What a look that could not tell named is down: the look is made again after the wait
        // (a back-end that keeps failing its question is not asked in a loop).
        if (!s_.startChecked) waitForRetry();
        else beginAttempt();
        return;
    }
    if (reconnectNow) {
        // The old tunnel may still run, and the next attempt may be made by another back-end,
        // whose connect would leave it running: its teardown is tried again first.
        phases::TearingDown again;
        again.shownBefore = CONNECTING;
        again.of = t->of;
        again.reconnect = true;
        again.retryFirst = true;
        s_.at = again;
    } else {
        s_.at = phases::Idle{};
    }
    if (e.failed) armTeardownRetry();
    else if (!s_.startChecked && s_.lookTakesDown) lookAgainLater();
}

void ConnectionMachine::armTeardownRetry() {
    if (s_.session == Session::Ended || s_.teardownRetryArmed) return;
    s_.teardownRetryArmed = true;
    s_.teardownRetryToken = ++tokens_;
    out(Arm{Timer::TeardownRetry, s_.teardownRetryToken, s_.failedTeardowns});
}

// A sign-out's look that could not tell is made again after the teardown's retry wait, for as
// long as nobody wants a connection (which looks first itself): what it finds then goes.
void ConnectionMachine::lookAgainLater() { armTeardownRetry(); }

void ConnectionMachine::cancelTeardownRetry() {
    if (!s_.teardownRetryArmed) return;
    s_.teardownRetryArmed = false;
    out(Cancel{Timer::TeardownRetry});
}

void ConnectionMachine::retryTeardown() {
    if (phase() == Phase::Idle && !s_.startChecked && s_.lookTakesDown && !s_.tunnelMayRun && !s_.wantConnected &&
        s_.session != Session::Ended) {
        cancelTeardownRetry();
        lookForLeftTunnel(true);
        return;
    }
    if (auto* t = std::get_if<phases::TearingDown>(&s_.at); t && t->retryFirst) {
        cancelTeardownRetry();
        t->retryFirst = false;  // settle() starts it again
        return;
    }
    if (phase() != Phase::Idle || !s_.tunnelMayRun || s_.wantConnected || s_.session == Session::Ended) return;
    cancelTeardownRetry();
    startTeardown(false);
}

}  // namespace connection
