#include "vpn/ConnectionMachine.h"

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
        "start settled",
        "adopt",
        "prepared",
        "attempt failed",
        "teardown done",
        "tunnel status",
        "daemon link",
        "daemon relinked",
        "kill-switch answer",
        "tunnels checked",
        "retry due",
        "block retry due",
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
            return s_.reconnectAfterTeardown ? Desire::Raise : Desire::Lift;
    }
    return Desire::Lift;
}

bool ConnectionMachine::blockHeld() const {
    const BlockState& b = s_.block;
    return b.daemon == Holds::Up && b.engagesInFlight == 0 && b.releasesInFlight == 0 && !b.crossed;
}

bool ConnectionMachine::attemptUnderWay() const { return attemptPhase(s_.phase); }

// ---- the user and the program

void ConnectionMachine::on(const UserConnect&) {
    if (s_.session != Session::Active) return;  // signed out or ended: only a new sign-in connects
    s_.wantConnected = true;
    switch (s_.phase) {
        case Phase::Idle:
            beginAttempt();
            break;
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
    out(CancelRefresh{});
    stopAll();
}

void ConnectionMachine::on(const UserReconnect&) {
    if (s_.session != Session::Active) return;
    switch (s_.phase) {
        case Phase::Idle:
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
    if (e.on == s_.killSwitchOn) return;
    s_.killSwitchOn = e.on;
    // Without the kill switch nothing of ours blocks while no tunnel runs, the DNS-leak
    // protection a dropped connection left included.
    if (!e.on && (s_.phase == Phase::Idle || s_.phase == Phase::RetryWait)) out(DropLeakProtection{});
}

void ConnectionMachine::on(const SignIn&) {
    if (s_.session == Session::SignedOut) s_.session = Session::Active;
}

void ConnectionMachine::on(const SignOut&) {
    if (s_.session != Session::Active) return;
    s_.session = Session::SignedOut;
    s_.wantConnected = false;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    out(CancelRefresh{});
    out(CallSwitch{SwitchCall::Shutdown});
    // A sign-out leaves no block of ours, the DNS-leak protection a dropped connection left
    // included; a tunnel that runs, or is being made, is taken down.
    if (s_.phase == Phase::Idle) out(DropLeakProtection{});
    stopAll();
}

void ConnectionMachine::on(const End&) {
    if (s_.session == Session::Ended) return;
    s_.session = Session::Ended;
    s_.wantConnected = false;
    s_.block.keptForStart = false;
    s_.block.keepLeftover = false;
    cancelRetry();
    cancelBlockRetry();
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

void ConnectionMachine::on(const StartSettled&) {
    s_.block.keepLeftover = false;
    s_.block.keptForStart = false;
}

void ConnectionMachine::on(const Adopt& e) {
    // The user's own connection came first; a sign-out or the end lets nothing be taken over.
    if (s_.session != Session::Active || s_.phase != Phase::Idle || e.found == Found::None) return;
    s_.wantConnected = true;
    s_.block.keptForStart = false;
    ++s_.attempt;
    if (e.found == Found::Up) {
        enterConnected();
    } else {
        s_.phase = Phase::Tunnelling;
        s_.backendStatus = CONNECTING;
    }
    out(Attach{s_.attempt});
}

// ---- the attempt

void ConnectionMachine::beginAttempt() {
    ++s_.attempt;
    s_.phase = Phase::Preparing;
    s_.backendStatus = CONNECTING;
    s_.block.keptForStart = false;
    out(Prepare{s_.attempt});
}

void ConnectionMachine::on(const Prepared& e) {
    if (!current(e.attempt) || s_.phase != Phase::Preparing) return;
    s_.phase = Phase::AwaitingBlock;  // settle() goes on once the block allows
    // The switch hears of every attempt with its addresses; disabled, it sends nothing.
    if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::Connecting});
}

void ConnectionMachine::connectWhenBlockAllows() {
    if (s_.phase != Phase::AwaitingBlock) return;
    if (desire() == Desire::Raise && !blockHeld()) return;
    s_.phase = Phase::Tunnelling;
    s_.backendStatus = CONNECTING;
    out(ConnectBackend{s_.attempt});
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
    s_.retryArmed = true;
    s_.retryToken = ++tokens_;
    out(ArmRetry{s_.retryToken});
}

void ConnectionMachine::cancelRetry() {
    if (!s_.retryArmed) return;
    s_.retryArmed = false;
    out(CancelRetry{});
}

void ConnectionMachine::on(const RetryDue& e) {
    if (!s_.retryArmed || e.token != s_.retryToken) return;
    s_.retryArmed = false;
    if (s_.phase == Phase::RetryWait && s_.wantConnected && s_.session == Session::Active) beginAttempt();
}

void ConnectionMachine::on(const TunnelStatus& e) {
    const PROTOCOL_STATUS status = e.pack.status;
    const bool up = status == CONNECTED && !e.pack.error;
    const bool failed = e.pack.error != nullptr || status == DISCONNECTED;
    switch (s_.phase) {
        case Phase::Idle:
            // A tunnel nobody asked for (one that came up behind a stop) is not left running
            // behind "Not connected".
            if (up && s_.session == Session::Active) startTeardown(false);
            return;
        case Phase::TearingDown:
            return;
        case Phase::Preparing:
        case Phase::AwaitingBlock:
        case Phase::RetryWait:
            // The tunnel of the attempt before came up after all.
            if (up) enterConnected();
            return;
        case Phase::Tunnelling:
            if (up) enterConnected();
            else if (failed) waitForRetry();
            else if (progressStatus(status)) s_.backendStatus = status;  // a state it does not know is ignored
            return;
        case Phase::Connected:
            if (!up) connectionDropped(failed);
            return;
        case Phase::Lost:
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
    send(SwitchCall::Connected);
}

void ConnectionMachine::connectionDropped(bool failed) {
    s_.lostConnection = true;
    // The switch hears of every loss; disabled, it sends nothing (enabled, settle() raises the
    // block through the same call once the daemon can take it).
    if (!s_.killSwitchOn) out(CallSwitch{SwitchCall::ConnectionLost});
    if (failed) {
        // Without the kill switch a tunnel that is gone leaves no DNS-leak block of ours.
        if (!s_.killSwitchOn) out(DropLeakProtection{});
        waitForRetry();
    } else {
        s_.phase = Phase::Lost;
    }
}

// ---- the way back

void ConnectionMachine::stopAll() {
    cancelRetry();
    ++s_.attempt;
    s_.lostConnection = false;
    switch (s_.phase) {
        case Phase::Idle:
            // A stop takes down whatever the back-end may run; after a sign-out nothing is sent.
            if (s_.session == Session::Active) startTeardown(false);
            return;
        case Phase::TearingDown:
            s_.reconnectAfterTeardown = false;
            return;  // settle() starts a teardown that waited for the block
        default:
            startTeardown(false);
            return;
    }
}

void ConnectionMachine::startTeardown(bool reconnect) {
    // Until the teardown starts (a reconnect waits for its block) the tunnel is what it was.
    s_.shownBeforeTeardown = statusToShow();
    ++s_.attempt;
    s_.phase = Phase::TearingDown;
    s_.reconnectAfterTeardown = reconnect;
    s_.teardownStarted = false;  // settle() starts it once the block allows
}

void ConnectionMachine::on(const TeardownDone&) {
    if (s_.phase != Phase::TearingDown || !s_.teardownStarted) return;
    s_.teardownStarted = false;
    out(Publish{StatusPack{DISCONNECTED, nullptr}});
    s_.shown = DISCONNECTED;
    out(AfterDisconnect{});
    out(CallSwitch{SwitchCall::Disconnected});
    if (s_.reconnectAfterTeardown && s_.wantConnected && s_.session == Session::Active) beginAttempt();
    else s_.phase = Phase::Idle;
}

// ---- the daemon

void ConnectionMachine::on(const DaemonLink& e) {
    if (e.present == s_.daemonPresent) return;
    s_.daemonPresent = e.present;
    if (!e.present) {
        s_.block.daemon = Holds::Unknown;
        // A connection the daemon cannot confirm is not shown up.
        if (s_.phase == Phase::Connected) connectionDropped(false);
        return;
    }
    relearn();
}

void ConnectionMachine::on(const DaemonRelinked&) {
    if (s_.daemonPresent) relearn();
}

// What the daemon holds is learnt again: a daemon that came back may have lost the block and the
// tunnel.
void ConnectionMachine::relearn() {
    if (s_.session == Session::Ended) return;
    cancelBlockRetry();
    s_.block.daemon = Holds::Unknown;
    send(SwitchCall::Ask);
    const bool tunnelMatters = s_.phase == Phase::Lost || s_.phase == Phase::Tunnelling || s_.phase == Phase::Connected;
    if (tunnelMatters && !s_.checkingTunnels) {
        s_.checkingTunnels = true;
        out(CheckTunnels{});
    }
}

void ConnectionMachine::on(const TunnelsChecked& e) {
    s_.checkingTunnels = false;
    // A tunnel that outlived the daemon's absence keeps its DNS-leak protection, which a daemon
    // that restarted has lost: the back-end asks for it again.
    if (s_.phase == Phase::Connected) {
        if (e.found != Found::Up) connectionDropped(true);  // it went with the daemon
        else out(RenewLeakProtection{});
    } else if (s_.phase == Phase::Lost) {
        if (e.found == Found::Up) {
            out(RenewLeakProtection{});
            enterConnected();
        } else {
            waitForRetry();
        }
    } else if (s_.phase == Phase::Tunnelling && e.found == Found::None) {
        waitForRetry();  // the tunnel being made went with the daemon
    }
}

void ConnectionMachine::on(const KillSwitchAnswer& e) {
    BlockState& b = s_.block;
    Holds result = Holds::Unknown;
    bool engageRefused = false;
    bool releaseFailed = false;
    switch (e.request) {
        case Request::Engage:
            if (b.engagesInFlight > 0) --b.engagesInFlight;
            if (e.ok) {
                result = Holds::Up;
                b.missing = false;
            } else {
                result = e.failed ? Holds::Unknown : Holds::Down;
                engageRefused = true;
            }
            break;
        case Request::Release:
            if (b.releasesInFlight > 0) --b.releasesInFlight;
            result = e.ok ? Holds::Down : Holds::Unknown;
            releaseFailed = !e.ok;
            break;
        case Request::Ask: {
            b.askInFlight = false;
            // An answer given before a request sent after the question tells nothing now.
            const bool stale = b.engagesInFlight > 0 || b.releasesInFlight > 0 || b.crossed || b.askOvertaken;
            b.askOvertaken = false;
            const bool keep = b.keepLeftover;
            b.keepLeftover = false;
            if (stale) return;
            b.daemon = e.failed ? Holds::Unknown : (e.ok ? Holds::Up : Holds::Down);
            // A block an ended program left stays as the block of the start's own connect.
            if (keep && b.daemon == Holds::Up && s_.phase == Phase::Idle) b.keptForStart = true;
            return;
        }
    }
    if (b.crossed) {
        // Which of the two the daemon took last is unknown while either is on its way, and after
        // an engage it took: then the release is sent once more (settle), or the engage.
        if (e.request == Request::Engage && e.ok) b.crossedEngageTook = true;
        if (b.engagesInFlight == 0 && b.releasesInFlight == 0) {
            b.crossed = false;
            b.daemon = b.crossedEngageTook ? Holds::Unknown : result;
            b.crossedEngageTook = false;
        } else {
            b.daemon = Holds::Unknown;
        }
    } else {
        b.daemon = result;
    }
    // A failed request is tried again after a wait, while it is still what is wanted; a block
    // wanted and refused is told missing meanwhile.
    if (engageRefused && desire() == Desire::Raise && s_.session == Session::Active) {
        b.missing = true;
        armBlockRetry();
    } else if (releaseFailed && desire() == Desire::Lift && b.releasesInFlight == 0 && s_.session != Session::Ended) {
        armBlockRetry();
    }
}

void ConnectionMachine::armBlockRetry() {
    if (s_.block.retryArmed) return;
    s_.block.retryArmed = true;
    s_.block.retryFor = desire();
    s_.blockRetryToken = ++tokens_;
    out(ArmBlockRetry{s_.blockRetryToken});
}

void ConnectionMachine::cancelBlockRetry() {
    if (!s_.block.retryArmed) return;
    s_.block.retryArmed = false;
    out(CancelBlockRetry{});
}

void ConnectionMachine::on(const BlockRetryDue& e) {
    if (!s_.block.retryArmed || e.token != s_.blockRetryToken) return;
    s_.block.retryArmed = false;  // settle() asks again
}

// ---- after every event

void ConnectionMachine::send(SwitchCall call) {
    BlockState& b = s_.block;
    switch (call) {
        case SwitchCall::Connecting:
        case SwitchCall::ConnectionLost:
            if (!s_.killSwitchOn) return;  // the switch engages only when enabled
            ++b.engagesInFlight;
            if (b.askInFlight) b.askOvertaken = true;
            break;
        case SwitchCall::Connected:
        case SwitchCall::Release:
            if (b.engagesInFlight > 0) b.crossed = true;
            ++b.releasesInFlight;
            if (b.askInFlight) b.askOvertaken = true;
            break;
        case SwitchCall::Ask:
            if (b.askInFlight) return;
            b.askInFlight = true;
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
    if (b.retryArmed) {
        if (b.retryFor == want) return;  // the wait decides
        cancelBlockRetry();
    }
    // Nothing goes to a daemon that is not there: it is asked again when it comes back. The end
    // does not wait for the start's question: its release goes out at once.
    if (!s_.daemonPresent) return;
    if (b.askInFlight && s_.session != Session::Ended) return;
    switch (want) {
        case Desire::Keep:
            return;
        case Desire::Raise:
            if (b.engagesInFlight > 0 || b.releasesInFlight > 0 || b.daemon == Holds::Up) return;
            send(s_.lostConnection ? SwitchCall::ConnectionLost : SwitchCall::Connecting);
            return;
        case Desire::Lift:
            if (b.releasesInFlight > 0) return;
            // A release goes out at once, also past an engage still on its way (once: whether
            // another is needed is known when both are answered).
            if (b.engagesInFlight > 0) {
                if (!b.crossed) send(SwitchCall::Release);
                return;
            }
            if (b.daemon == Holds::Down) return;
            send(SwitchCall::Release);
            return;
    }
}

void ConnectionMachine::settle() {
    settleBlock();
    connectWhenBlockAllows();
    if (s_.phase == Phase::TearingDown && !s_.teardownStarted &&
        (desire() != Desire::Raise || blockHeld() || s_.session != Session::Active)) {
        s_.teardownStarted = true;
        out(CallSwitch{SwitchCall::Disconnecting});
        out(Teardown{});
    }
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
    const BlockState& b = s_.block;
    if (s_.stopsPending && s_.phase == Phase::Idle && b.releasesInFlight == 0 && b.engagesInFlight == 0) {
        s_.stopsPending = false;
        out(StopsSettled{});
    }
}

PROTOCOL_STATUS ConnectionMachine::statusToShow() const {
    switch (s_.phase) {
        case Phase::Idle:
            return DISCONNECTED;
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
            return s_.teardownStarted ? DISCONNECTING : s_.shownBeforeTeardown;
    }
    return DISCONNECTED;
}

ConnectionLoss ConnectionMachine::lossToShow() const {
    if (!s_.lostConnection || !s_.wantConnected || s_.session != Session::Active) return ConnectionLoss::None;
    return s_.killSwitchOn && s_.block.daemon == Holds::Up ? ConnectionLoss::ReconnectingTrafficHeld
                                                           : ConnectionLoss::Reconnecting;
}

}  // namespace connection
