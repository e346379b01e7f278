// What follows every event: the kill switch's and DNS-leak protection's requests that the state
// calls for, compared with what is up and on its way, the teardown that waited for the block, and
// what is shown and told (the status, the loss, a missing block, a refused release, a stop's end).
#include "vpn/owner/ConnectionMachine.h"

namespace connection {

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
            // A request still on its way (or one whose call failed within the stray wait) may be
            // carried out after the daemon read its state for the answer: then the answer tells
            // nothing either. A stray past its wait leaves the answer what the daemon held as it
            // read; that it lands later is what the block's confirmation again looks for.
            b.askOvertaken = !b.hold.quiet() || b.hold.crossed || b.hold.freshStrays();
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
    // A question on its way decides what its answer can: a block whose state is unknown waits for
    // it. One known up, or an engage that may still land, is released whatever it says, and so is
    // one whose question requests on their way made stale (its answer tells nothing): a slow answer
    // must not keep traffic held that nobody wants held. An engage still waits for the answer: the
    // daemon link's fence reads every answer, and a stale one read after the engage's would undo
    // the engage's confirmation there.
    const bool liftNeededAnyway = want == Desire::Lift && (b.hold.daemon == Holds::Up || b.hold.raises > 0 ||
                                                           b.hold.strayRaises > 0 || b.askOvertaken);
    if (b.askInFlight && s_.session != Session::Ended && !liftNeededAnyway) return;
    auto call = b.hold.next(want);
    // The end may hear no answer any more (the program goes with it): unless the block is known
    // gone, one more release goes out behind whatever is on its way (a crossing the answers would
    // have settled included: the daemon may take the engage after the release). A raise that
    // failed may land behind a release on its way: one more follows it at once then too (the
    // let-go's release after that release's answer may never come).
    if (!call && ending_ && !b.hold.released() &&
        (b.hold.lifts == 0 || b.hold.crossed || !b.hold.liftedSinceStray || b.hold.liftAfterAnswer)) {
        call = HoldCall::Lift;
        b.hold.liftAfterAnswer = false;  // this is that release
    }
    if (!call) return;
    if (*call == HoldCall::Raise) send(s_.lostConnection ? SwitchCall::ConnectionLost : SwitchCall::Connecting);
    else send(SwitchCall::Release);
}

void ConnectionMachine::settleLeak() {
    LeakState& l = s_.leak;
    const Desire want = leakDesire();
    if (l.hold.retryArmed && l.hold.retryFor != want) cancelHoldRetry(l.hold, Timer::LeakRetry);
    if (!s_.daemonPresent) return;
    auto call = l.hold.next(want);
    // As for the block: the end may hear no answer any more, so a release it lets go goes out
    // behind whatever is on its way (a crossing, a raise that failed), unless it is known gone.
    if (!call && ending_ && want == Desire::Lift && !l.hold.released() &&
        (l.hold.lifts == 0 || l.hold.crossed || !l.hold.liftedSinceStray || l.hold.liftAfterAnswer)) {
        call = HoldCall::Lift;
        l.hold.liftAfterAnswer = false;
    }
    if (!call) return;
    l.hold.sent(*call);
    out(CallLeak{*call == HoldCall::Raise});
}

void ConnectionMachine::settle() {
    settleBlock();
    guardAgainstStrayLifts();
    connectWhenBlockAllows();
    if (auto* t = std::get_if<phases::TearingDown>(&s_.at);
        t && !t->started && !t->retryFirst &&
        (desire() != Desire::Raise || blockHeld() || s_.session != Session::Active)) {
        t->started = true;
        cancelLeakDelay();
        out(CallSwitch{SwitchCall::Disconnecting});
        out(Teardown{s_.backend});
    }
    settleLeak();
    guardLeakAgainstStrayLifts();
    // A teardown that failed is shown going until a retry took its tunnel down; a retry that came
    // while the start looked, or while a connection was wanted, did nothing: another is armed.
    if (phase() == Phase::Idle && teardownLeftTunnel() && !s_.wantConnected && !s_.teardownRetryArmed)
        armTeardownRetry();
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
    if (s_.stopsPending && phase() == Phase::Idle && s_.block.hold.quiet() && s_.leak.hold.quiet()) {
        s_.stopsPending = false;
        out(StopsSettled{});
    }
}

PROTOCOL_STATUS ConnectionMachine::statusToShow() const {
    switch (phase()) {
        case Phase::Idle:
            // A teardown that failed may have left the tunnel running: it is not shown gone while
            // its retry waits.
            return teardownLeftTunnel() ? DISCONNECTING : DISCONNECTED;
        case Phase::Checking:
            return s_.wantConnected ? CONNECTING : DISCONNECTED;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
        case Phase::RetryWait:
        case Phase::Lost:
            return CONNECTING;
        case Phase::Tunnelling: {
            const PROTOCOL_STATUS status = phaseData<phases::Tunnelling>().status;
            return progressStatus(status) ? status : CONNECTING;
        }
        case Phase::Connected:
            return CONNECTED;
        case Phase::TearingDown: {
            const phases::TearingDown& t = phaseData<phases::TearingDown>();
            if (t.started) return DISCONNECTING;
            // A connection the daemon cannot confirm is not shown up, also while a reconnect waits.
            return t.shownBefore == CONNECTED && !s_.daemonPresent ? CONNECTING : t.shownBefore;
        }
    }
    return DISCONNECTED;
}

EndLeft ConnectionMachine::endLeft() const {
    EndLeft left;
    const DaemonHold& b = s_.block.hold;
    // An engage that failed may land whenever the daemon takes it, also once it is back.
    if (b.strayRaises > 0) left.block = BlockLeft::May;
    if (!s_.daemonPresent) return left;
    // The daemon's refusal of the last release says it kept the block; otherwise it may stay.
    if (!b.released()) left.block = s_.block.lastReleaseRefused ? BlockLeft::Kept : BlockLeft::May;
    left.leak = s_.session == Session::Ended && leakDesire() == Desire::Lift && !s_.leak.hold.released();
    return left;
}

ConnectionLoss ConnectionMachine::lossToShow() const {
    if (!s_.lostConnection || !s_.wantConnected || s_.session != Session::Active) return ConnectionLoss::None;
    return s_.killSwitchOn && s_.block.hold.daemon == Holds::Up ? ConnectionLoss::ReconnectingTrafficHeld
                                                                : ConnectionLoss::Reconnecting;
}

}  // namespace connection
