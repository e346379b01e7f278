// The one owner of the connection's state: what the user wants (connected or not, the kill
// switch on or off), the attempt under way and its step, the back-end whose tunnel is followed,
// the start's look for a tunnel left running, the kill switch's block and DNS-leak protection
// (wanted, asked, confirmed, refused, released), the retries and waits, and what the daemon is
// known to hold. It takes one event at a time and returns what the controller must do; it runs
// no thread, reads no clock and calls nothing, so a test drives it event by event.
//
// The rules it keeps: no tunnel is made under the kill switch before the daemon confirmed the
// block, which holds during every attempt and after a loss until the next connection; a stop
// from any source ends every step under way, the start's takeover, the reconnect's teardown and
// the retries included, and nothing connects after it unless the user asks again; a release
// never waits behind an engage; only a confirmed release says a block is gone, so one answered
// no is asked again (with a growing wait) for as long as nothing wants it; DNS-leak protection is
// held while the connection is up (after its back-end's delay) and let go when its tunnel goes;
// what the daemon holds is learnt again when its link comes back, and what it lost is asked for
// again while it is wanted; every request goes out once. A request whose call failed may land at
// any later time: while a connection is wanted under the kill switch the block is confirmed again
// after a release that may still land, and each let-go of the user's releases after an engage that
// may still land; the end waits for such an engage's stray wait, asks a refused release again at
// its growing pace while the quit waits, and tells what of ours may stay (the block, DNS-leak
// protection). A teardown that failed leaves the tunnel shown going until its retry took it down.
// A look that could not tell is "unknown": what it was about is taken down, not trusted.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "vpn/EndLeft.h"
#include "vpn/owner/ConnectionEffects.h"
#include "vpn/owner/ConnectionEvents.h"
#include "vpn/owner/DaemonHold.h"

namespace connection {

// Where the connection stands.
enum class Phase {
    Idle,           // no tunnel, none wanted
    Checking,       // the start looks for a tunnel an ended program left running
    Preparing,      // an attempt reads the Config and chooses preset, location and server
    AwaitingBlock,  // the attempt's choice is made; its tunnel waits for the daemon's block
    Tunnelling,     // the back-end makes the tunnel, or follows one found at the start
    Connected,      // the tunnel is up
    Lost,           // it was up; the back-end (or the daemon's link) says it is not, for now
    RetryWait,      // a failed attempt or a dropped connection waits for the next attempt
    TearingDown,    // the back-end takes the tunnel down, for a stop or before a reconnect
};

// The phase's name, for logs and traces.
const char* phaseName(Phase phase);

enum class Session { Active, SignedOut, Ended };

// The kill switch's block: its hold at the daemon, the start's question, and what was told.
struct BlockState {
    DaemonHold hold;
    bool askInFlight = false;
    // A request went out after the open question, or was on its way when it went out: its
    // answer may no longer hold.
    bool askOvertaken = false;
    bool missing = false;  // a block the user counts on failed to go up (told to the page)
    // The start's question is still open and, found up, the block stays for the start's connect.
    bool keepLeftover = false;
    bool keptForStart = false;  // a block an ended program left, kept for the start's connect
    // The daemon answered the last release false (its call did not fail): it says it kept the block.
    bool lastReleaseRefused = false;
};

// DNS-leak protection: its hold at the daemon and the delay after a tunnel came up.
struct LeakState {
    DaemonHold hold;
    // The program ended with no tunnel known to run (after a loss, whose protection was kept for
    // the kill switch's block, or a teardown): nothing is left for it to protect, and it goes too.
    bool liftAtEnd = false;
    bool delayArmed = false;
    std::uint64_t delayToken = 0;
    bool delayDone = false;  // the tunnel has been up for its back-end's delay
};

// What each phase carries that no other phase needs: it comes with the phase and goes with it,
// so nothing of a phase left behind can be read in the next.
namespace phases {
struct Idle {};
struct Checking {
    // A stop or a sign-out came while the start looks (or a sign-out looks itself): what is
    // found is taken down.
    bool takesDown = false;
};
struct Preparing {};
struct AwaitingBlock {};
struct Tunnelling {
    PROTOCOL_STATUS status = CONNECTING;  // the back-end's last word on the tunnel being made
};
struct Connected {};
struct Lost {};
struct RetryWait {
    // The wait for the next attempt runs (none after a sign-out the service asked for).
    bool armed = false;
    std::uint64_t token = 0;
};
struct TearingDown {
    // The teardown was started: a reconnect under the kill switch starts it once the block is
    // confirmed, and meanwhile the tunnel is what it was.
    bool started = false;
    bool reconnect = false;                      // a connection follows it
    PROTOCOL_STATUS shownBefore = DISCONNECTED;  // what was shown of the tunnel until it starts
    std::uint64_t of = 0;                        // the attempt whose tunnel it takes down
    // A reconnect's teardown failed: it is tried again (after a wait, or as soon as the daemon's
    // link is back) before the next attempt, which another back-end may make.
    bool retryFirst = false;
};
}  // namespace phases

// The phase with what it carries, its alternatives in the order of Phase.
using PhaseState =
    std::variant<phases::Idle, phases::Checking, phases::Preparing, phases::AwaitingBlock, phases::Tunnelling,
                 phases::Connected, phases::Lost, phases::RetryWait, phases::TearingDown>;

struct ConnectionState {
    // Where the connection stands, with what only that phase needs.
    PhaseState at;

    // The session and the user's wishes.
    Session session = Session::Active;
    bool wantConnected = false;  // the user's last wish
    bool killSwitchOn = false;   // the user's choice
    // The start. It has not decided yet: nothing the user did since, no takeover, no "connect at
    // start" refused or made; what the daemon may hold from before stays meanwhile.
    bool startOpen = true;
    // The start has looked for a tunnel an ended program left, or a sign-out has (which takes
    // down what it finds, also once a new session began). A look that could not tell counts as
    // none made: no attempt begins before one that tells.
    bool startChecked = false;
    // A sign-out's look could not tell: the next look takes down what it finds, whatever session
    // began since.
    bool lookTakesDown = false;

    // The attempt and its tunnel, over the phases they pass through.
    std::uint64_t attempt = 0;    // the number of the attempt under way (reports of others are ignored)
    int backend = 0;              // the back-end whose tunnel is made or followed (0: none yet)
    bool tunnelMayRun = false;    // a connect or attach was started and no teardown has ended it since
    bool attached = false;        // the tunnel followed was found at the start, not made here
    bool lostConnection = false;  // a connection dropped and has not come back

    // A teardown failed (the daemon away, or it refused): tried again after a wait, and at once
    // when the daemon's link comes back, for as long as nobody wants the tunnel.
    int failedTeardowns = 0;
    bool teardownRetryArmed = false;
    std::uint64_t teardownRetryToken = 0;

    // The daemon's link, and the look at its tunnels after the link came back.
    bool daemonPresent = true;
    bool checkingTunnels = false;

    // The kill switch's block and DNS-leak protection, as the daemon holds them.
    BlockState block;
    LeakState leak;

    // Who waits for a stop's end, and what was last told, so that only changes are told.
    bool stopsPending = false;
    PROTOCOL_STATUS shown = DISCONNECTED;
    ConnectionLoss loss = ConnectionLoss::None;
    bool toldMissing = false;
    bool toldReleaseFailing = false;

    Phase phase() const { return static_cast<Phase>(at.index()); }
    // What the phase carries, if it is the phase now.
    template <class P>
    const P* in() const {
        return std::get_if<P>(&at);
    }
    // A phase's own state for those who read it from outside: false (0) in any other phase.
    bool teardownStarted() const {
        const auto* t = in<phases::TearingDown>();
        return t && t->started;
    }
    bool retryArmed() const {
        const auto* r = in<phases::RetryWait>();
        return r && r->armed;
    }
    std::uint64_t retryToken() const { return retryArmed() ? in<phases::RetryWait>()->token : 0; }
};

class ConnectionMachine {
 public:
    using Effects = std::vector<Effect>;

    // Handles one event and returns what follows from it, in order.
    Effects handle(const Event& event);

    const ConnectionState& state() const { return s_; }
    // What the owner wants of the kill switch's block, and of DNS-leak protection, now.
    Desire desire() const;
    Desire leakDesire() const;
    // The daemon confirmed the block wanted now, and nothing on its way may change that.
    bool blockHeld() const { return s_.block.hold.held(); }
    // After the end: its requests of the block and of DNS-leak protection are answered, no refused
    // release waits to be asked again (the quit's bounded wait gives up on those), and no engage
    // whose call failed is waited for any more (the end waits out its stray wait, then releases
    // after it).
    bool endSettled() const {
        return s_.session == Session::Ended && s_.block.hold.quiet() && s_.leak.hold.quiet() &&
               !s_.block.hold.retryArmed && !s_.leak.hold.retryArmed && !endWaitsForStrayRaise();
    }
    // What the end may leave behind the program (asked once it settled, or when the quit's wait ran
    // out): the block when the daemon did not confirm the last release (or refused it), or an
    // engage whose call failed may still land after it (nothing can tell); DNS-leak protection let
    // go with no tunnel left and not confirmed down. A daemon away at the end is not counted: it
    // was sent nothing, and the next start asks it.
    EndLeft endLeft() const;

 private:
    void on(const UserConnect&);
    void on(const UserStop&);
    void on(const UserReconnect&);
    void on(const KillSwitchChoice&);
    void on(const SignIn&);
    void on(const SignOut&);
    void on(const End&);
    void on(const StartQuestion&);
    void on(const StartCheck&);
    void on(const StartConnect&);
    void on(const StartSettled&);
    void on(const Prepared&);
    void on(const AttemptFailed&);
    void on(const TeardownDone&);
    void on(const TunnelStatus&);
    void on(const DaemonLink&);
    void on(const DaemonRelinked&);
    void on(const KillSwitchAnswer&);
    void on(const LeakAnswer&);
    void on(const TunnelsChecked&);
    void on(const TimerDue&);

    // Steps shared by the handlers.
    void connect();
    void beginAttempt();
    void adopt(Found found, int backend);
    // The start's look for a tunnel an ended program left; `takesDown`: what it finds goes.
    void lookForLeftTunnel(bool takesDown);
    void connectWhenBlockAllows();
    void startTeardown(bool reconnect);
    void waitForRetry();
    void cancelRetry();
    void retryDue(std::uint64_t token);
    void connectionDropped(bool withError);
    void tunnelInDoubt();
    // A reconnect waiting for its block still follows the old tunnel shown up; its drop is a loss.
    bool reconnectFollowsTunnel() const;
    void reconnectsTunnelDropped();
    void relearn();
    void enterConnected();
    void newTunnel();
    void stopAll();
    void settleStart();
    bool attemptUnderWay() const;
    bool current(std::uint64_t attempt) const { return attempt == s_.attempt; }
    Phase phase() const { return s_.phase(); }
    // What the phase now carries; only asked for in that phase.
    template <class P>
    P& phaseData() {
        return std::get<P>(s_.at);
    }
    template <class P>
    const P& phaseData() const {
        return std::get<P>(s_.at);
    }
    // The back-end's own words for a connection being made, shown as they come.
    static bool progressStatus(PROTOCOL_STATUS s);
    // The requests of the block and of DNS-leak protection, and the notices, after every event:
    // what the state wants, compared with what is up and on its way.
    void settle();
    void settleBlock();
    void settleLeak();
    void send(SwitchCall call);
    void armHoldRetry(DaemonHold& hold, Timer timer, Desire want);
    void cancelHoldRetry(DaemonHold& hold, Timer timer);
    void armStrayWait(DaemonHold& hold, Timer timer, bool fresh);
    void guardAgainstStrayLifts();
    void guardLeakAgainstStrayLifts();
    void letGo();
    // A teardown that failed may have left its tunnel running (shown going until a retry took it down).
    bool teardownLeftTunnel() const {
        return s_.tunnelMayRun && s_.failedTeardowns > 0 && s_.session != Session::Ended;
    }
    bool endWaitsForStrayRaise() const {
        const DaemonHold& h = s_.block.hold;
        return h.strayArmed && h.strayFresh && h.strayRaises > 0;
    }
    void confirmBlockAgain();
    void cancelStrayWait(DaemonHold& hold, Timer timer);
    void cancelLeakDelay();
    void cancelTeardownRetry();
    void armTeardownRetry();
    void lookAgainLater();
    // A tunnel left by a failed teardown that nobody wants is taken down again.
    void retryTeardown();
    PROTOCOL_STATUS statusToShow() const;
    ConnectionLoss lossToShow() const;

    void out(Effect effect) { out_.push_back(std::move(effect)); }

    ConnectionState s_;
    Effects out_;
    std::uint64_t tokens_ = 0;
    bool ending_ = false;  // the end is being handled
};

}  // namespace connection
