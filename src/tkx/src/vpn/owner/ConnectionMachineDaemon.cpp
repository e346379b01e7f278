// The owner's handling of the daemon: its link lost and made again, what it holds learnt again,
// its tunnels looked at, its answers to the kill switch's and DNS-leak protection's requests with
// the holds' retries and stray waits, and the timers coming due.
#include "vpn/owner/ConnectionMachine.h"

namespace connection {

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
        if (phase() == Phase::Connected) connectionDropped(false);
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
    const bool tunnelMatters = phase() == Phase::Lost || phase() == Phase::Tunnelling || phase() == Phase::Connected ||
                               reconnectFollowsTunnel();
    if (tunnelMatters && !s_.checkingTunnels) {
        s_.checkingTunnels = true;
        out(CheckTunnels{false});
    }
}

void ConnectionMachine::on(const TunnelsChecked& e) {
    // A look that could not tell (a back-end's question failed) found a tunnel that may run: never
    // read as none. Without a back-end named there is nothing to take down.
    const bool unknown = e.found == Found::Unknown;
    if (e.forStart) {
        if (phase() != Phase::Checking) {
            out(StartAnswered{Found::None});  // the program ended meanwhile
            return;
        }
        // Taken over unless the user stopped or signed out meanwhile; a connect of the user's
        // takes it over too, or begins an attempt when there is none.
        phases::Checking& check = phaseData<phases::Checking>();
        const bool wanted = s_.session == Session::Active && !check.takesDown && (s_.wantConnected || s_.startOpen);
        // A look that could not tell is no look: the next one takes down what a sign-out meant to.
        s_.lookTakesDown = unknown && check.takesDown;
        check.takesDown = false;
        const bool found = e.found == Found::Up || e.found == Found::Started;
        if (found && wanted) {
            adopt(e.found, e.backend);
            out(StartAnswered{e.found});
            return;
        }
        out(StartAnswered{Found::None});
        s_.at = phases::Idle{};
        // A connect of the user's after a new sign-in is carried out once a sign-out's check has
        // taken down what it found.
        const bool connectAfter = s_.session == Session::Active && s_.wantConnected;
        // What may run and is not taken over goes first: a tunnel the look found, or one of the
        // back-end that could not tell (it is not shown, and another back-end's attempt would
        // leave it running).
        // Not known: no attempt begins before a look that tells (another back-end than the one named
        // may run a tunnel the attempt would leave running beside its own).
        if (unknown) s_.startChecked = false;
        if (found || (unknown && e.backend != 0)) {
            s_.backend = e.backend;
            s_.tunnelMayRun = true;
            startTeardown(connectAfter);
        } else if (connectAfter && unknown) {
            waitForRetry();  // the look is made again after the wait, as a failed attempt is
        } else if (connectAfter) {
            beginAttempt();
        } else if (s_.lookTakesDown) {
            lookAgainLater();
        }
        return;
    }
    s_.checkingTunnels = false;
    if (unknown && (phase() == Phase::Connected || phase() == Phase::Lost || phase() == Phase::Tunnelling)) {
        tunnelInDoubt();
    } else if (phase() == Phase::Connected) {
        if (e.found != Found::Up) connectionDropped(true);  // it went with the daemon
    } else if (phase() == Phase::Lost) {
        if (e.found == Found::Up) enterConnected();
        else waitForRetry();
    } else if (phase() == Phase::Tunnelling && e.found == Found::None) {
        // The tunnel being made went with the daemon, but the back-end's connect may still be
        // under way and make one: it is taken down before the next attempt, which may be
        // another back-end's.
        startTeardown(true);
    } else if (e.found != Found::Up) {
        reconnectsTunnelDropped();
    }
}

// The look after the daemon's link came back could not tell whether the tunnel followed still
// runs: it is not shown up, the loss is told, and it is taken down before the next attempt (which
// may be another back-end's, whose connect would leave it running behind "Not connected"), as a
// tunnel being made that went with the daemon is.
void ConnectionMachine::tunnelInDoubt() {
    if (phase() != Phase::Tunnelling) {
        s_.lostConnection = true;
        // The switch hears of every loss; disabled, it sends nothing (enabled, settle() raises the
        // block through the same call).
        if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::ConnectionLost});
    }
    s_.tunnelMayRun = true;
    startTeardown(true);
    phaseData<phases::TearingDown>().shownBefore = CONNECTING;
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
        if (stale) {
            // What a request of ours did after the daemon read its state is not in the answer, but a
            // block read up while an engage whose call failed may still land may be that engage's,
            // landed after the last release: one more release follows that release's answer (or,
            // with its answer heard already, what the daemon holds is not known), when the block is
            // not wanted.
            if (!e.failed && e.ok && b.hold.strayRaises > 0) {
                if (b.hold.lifts > 0) b.hold.liftAfterAnswer = true;
                else if (b.hold.daemon == Holds::Down) b.hold.daemon = Holds::Unknown;
            }
            return;
        }
        const Holds before = b.hold.daemon;
        b.hold.daemon = e.failed ? Holds::Unknown : (e.ok ? Holds::Up : Holds::Down);
        // The block moved against what the daemon last told, with nothing of ours on its way since:
        // a stray of that kind landed (or the daemon restarted, which ended every stray), so one of
        // them can no longer matter.
        if (before == Holds::Up && b.hold.daemon == Holds::Down && b.hold.strayLifts > 0) --b.hold.strayLifts;
        if (before == Holds::Down && b.hold.daemon == Holds::Up && b.hold.strayRaises > 0) --b.hold.strayRaises;
        // A block an ended program left stays as the block of the start's own connect.
        if (keep && b.hold.daemon == Holds::Up && (phase() == Phase::Idle || phase() == Phase::Checking))
            b.keptForStart = true;
        return;
    }
    const HoldCall call = e.request == Request::Engage ? HoldCall::Raise : HoldCall::Lift;
    const bool crossing = b.hold.crossed;
    b.hold.answered(call, e.ok, e.failed);
    // After the end only an engage's failure is waited for (the end's release goes after it).
    if (e.failed && (s_.session != Session::Ended || call == HoldCall::Raise))
        armStrayWait(b.hold, Timer::BlockStray, true);
    if (call == HoldCall::Raise && e.ok) b.missing = false;
    if (call == HoldCall::Lift) b.lastReleaseRefused = !e.ok && !e.failed;
    if (e.ok || crossing) return;  // a crossing's end decides for itself (settleBlock)
    // A refused request is asked again after a wait, while it is still what is wanted; a block
    // wanted and refused is told missing meanwhile. A refused release is asked again at the same
    // growing pace after the end too, for as long as the quit's bounded wait lets the program run.
    if (call == HoldCall::Raise && desire() == Desire::Raise && s_.session == Session::Active) {
        b.missing = true;
        armHoldRetry(b.hold, Timer::BlockRetry, Desire::Raise);
    } else if (call == HoldCall::Lift && desire() == Desire::Lift && b.hold.quiet()) {
        armHoldRetry(b.hold, Timer::BlockRetry, Desire::Lift);
    }
}

void ConnectionMachine::on(const LeakAnswer& e) {
    LeakState& l = s_.leak;
    const HoldCall call = e.raise ? HoldCall::Raise : HoldCall::Lift;
    const bool crossing = l.hold.crossed;
    l.hold.answered(call, e.ok, e.failed);
    if (e.failed && s_.session != Session::Ended) armStrayWait(l.hold, Timer::LeakStray, true);
    // A refused release is asked again after a wait that grows with the refusals, after the end
    // too (the quit's bounded wait ends it), never at once.
    if (e.ok || crossing) return;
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

// A request whose call failed may still be carried out by the daemon, however late. Each failure
// arms the stray wait (`fresh`), the time a daemon usually takes: until it has passed since the
// last such failure, the hold counts the stray as on its way (never "nothing held", a release goes
// out after it when none is wanted, and a block confirmed meanwhile is not counted on). After it,
// what the strays did is unknown and settle() asks again for what is wanted; they stay strays, and
// while one may still take down a block a connection counts on, the wait is armed again (not
// fresh) to have the block confirmed once more each time it passes.
void ConnectionMachine::armStrayWait(DaemonHold& hold, Timer timer, bool fresh) {
    hold.strayArmed = true;
    hold.strayFresh = fresh;
    if (fresh) hold.strayPasses = 0;
    hold.strayToken = ++tokens_;
    out(Arm{timer, hold.strayToken, hold.strayPasses});
}

// While a connection is wanted under the kill switch and its tunnel is not up (the look, the
// attempt's choice, the wait for the block, the tunnel's making, a retry's wait, a loss), a release
// whose call failed may take the block down at any moment, also long after the stray wait: the
// block is confirmed again each time the wait passes, until such a release is proven harmless.
void ConnectionMachine::guardAgainstStrayLifts() {
    DaemonHold& h = s_.block.hold;
    if (h.strayArmed && h.strayFresh) return;
    const Desire want = desire();
    const bool counted =
        s_.session == Session::Active && (want == Desire::Raise || (want == Desire::Keep && s_.wantConnected));
    const bool guard = counted && h.strayLifts > 0;
    if (guard && !h.strayArmed) armStrayWait(h, Timer::BlockStray, false);
    if (!guard) cancelStrayWait(h, Timer::BlockStray);
}

// DNS-leak protection held for a connection that is up may be taken down at any moment by a
// release whose call failed, also long after the stray wait, and the daemon cannot be asked about
// it: while such a release may still land, the protection is raised again each time the wait
// passes, the wait growing each time (a release that landed late left the protection down under
// "Connected" for as long as the connection lasted).
void ConnectionMachine::guardLeakAgainstStrayLifts() {
    DaemonHold& h = s_.leak.hold;
    if (h.strayArmed && h.strayFresh) return;
    const bool guard = s_.session == Session::Active && leakDesire() == Desire::Raise && h.strayLifts > 0;
    if (guard && !h.strayArmed) armStrayWait(h, Timer::LeakStray, false);
    if (!guard) cancelStrayWait(h, Timer::LeakStray);
}

// The block counted on is confirmed again: a question when it is known up and nothing of ours is on
// its way (its "none" shows a stray release landed), otherwise the engage settle() sends as for
// any block not known up.
void ConnectionMachine::confirmBlockAgain() {
    BlockState& b = s_.block;
    if (!s_.daemonPresent || b.askInFlight || !b.hold.quiet() || b.hold.crossed) return;
    if (b.hold.daemon == Holds::Up) send(SwitchCall::Ask);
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
            retryDue(e.token);
            return;
        case Timer::BlockRetry:
            if (s_.block.hold.retryArmed && e.token == s_.block.hold.retryToken)
                s_.block.hold.retryArmed = false;  // settle() asks again
            return;
        case Timer::LeakRetry:
            if (s_.leak.hold.retryArmed && e.token == s_.leak.hold.retryToken) s_.leak.hold.retryArmed = false;
            return;
        case Timer::BlockStray: {
            DaemonHold& h = s_.block.hold;
            if (!h.strayArmed || e.token != h.strayToken) return;
            if (!h.strayFresh) {
                h.strayArmed = false;
                // A question on its way may have read before a stray landed: its answer does not hold
                // back a release once the block is let go (as after the first wait).
                if (s_.block.askInFlight) s_.block.askOvertaken = true;
                confirmBlockAgain();
                return;
            }
            h.straysSettled();
            if (s_.block.askInFlight) s_.block.askOvertaken = true;  // it may have read before a stray landed
            return;
        }
        case Timer::LeakStray: {
            DaemonHold& h = s_.leak.hold;
            if (!h.strayArmed || e.token != h.strayToken) return;
            if (!h.strayFresh) ++h.strayPasses;
            // What the strays did is unknown from now on: protection still wanted is raised again.
            h.straysSettled();
            return;
        }
        case Timer::TeardownRetry:
            if (!s_.teardownRetryArmed || e.token != s_.teardownRetryToken) return;
            s_.teardownRetryArmed = false;
            retryTeardown();
            return;
        case Timer::LeakDelay:
            if (!s_.leak.delayArmed || e.token != s_.leak.delayToken) return;
            s_.leak.delayArmed = false;
            if (phase() == Phase::Connected || (phase() == Phase::TearingDown && !s_.teardownStarted()))
                s_.leak.delayDone = true;
            return;
    }
}

}  // namespace connection
