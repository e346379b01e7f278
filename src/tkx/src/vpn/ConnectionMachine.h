// The one owner of the connection's state: what the user wants (connected or not, the kill
// switch on or off), the attempt under way and its step, the kill switch's block (wanted, asked,
// confirmed, refused, released), the retry, what the daemon is known to hold and what the start
// found left behind. It takes one event at a time and returns what the controller must do; it
// runs no thread, reads no clock and calls nothing, so a test drives it event by event.
//
// The rules it keeps: no tunnel is made under the kill switch before the daemon confirmed the
// block, which holds during every attempt and after a loss until the next connection; a stop
// from any source ends every step under way, the reconnect's teardown and the retries included,
// and nothing connects after it unless the user asks again; a release never waits behind an
// engage; what the daemon holds is learnt again when its link comes back, and a block it lost
// is asked for again while it is wanted; every request goes out once.
#pragma once

#include <cstdint>
#include <vector>

#include "vpn/ConnectionEffects.h"
#include "vpn/ConnectionEvents.h"

namespace connection {

// Where the connection stands.
enum class Phase {
    Idle,           // no tunnel, none wanted
    Preparing,      // an attempt reads the Config and chooses preset, location and server
    AwaitingBlock,  // the attempt's choice is made; its tunnel waits for the daemon's block
    Tunnelling,     // the back-end makes the tunnel, or follows one found at the start
    Connected,      // the tunnel is up
    Lost,           // it was up; the back-end (or the daemon's link) says it is not, for now
    RetryWait,      // a failed attempt or a dropped connection waits for the next attempt
    TearingDown,    // the back-end takes the tunnel down, for a stop or before a reconnect
};

enum class Session { Active, SignedOut, Ended };

// What the daemon is known to hold of the kill switch.
enum class Holds { Unknown, Up, Down };

// What the owner wants of the block now: put it up, keep what is up without asking for more
// (an attempt still choosing its server, a block kept for the start's connect), or let it go.
enum class Desire { Raise, Keep, Lift };

struct BlockState {
    Holds daemon = Holds::Unknown;
    int engagesInFlight = 0;
    int releasesInFlight = 0;
    bool askInFlight = false;
    // A release went out while an engage was on its way: until both are answered, the order in
    // which the daemon took them is unknown.
    bool crossed = false;
    bool crossedEngageTook = false;  // ... and that engage was confirmed
    // A request went out after the open question: its answer may no longer hold.
    bool askOvertaken = false;
    bool retryArmed = false;         // a failed request waits to be tried again
    Desire retryFor = Desire::Lift;  // ... to raise the block, or to let it go
    bool missing = false;            // a block the user counts on failed to go up (told to the page)
    // The start's question is still open and, found up, the block stays for the start's connect.
    bool keepLeftover = false;
    bool keptForStart = false;  // a block an ended program left, kept for the start's connect
};

struct ConnectionState {
    Phase phase = Phase::Idle;
    Session session = Session::Active;
    bool wantConnected = false;  // the user's last wish
    bool killSwitchOn = false;   // the user's choice
    // TearingDown: whether the teardown was started (a reconnect under the kill switch starts it
    // once the block is confirmed) and whether a connection follows it.
    bool teardownStarted = false;
    bool reconnectAfterTeardown = false;
    PROTOCOL_STATUS shownBeforeTeardown = DISCONNECTED;
    std::uint64_t attempt = 0;                     // the number of the attempt under way (stale ones are ignored)
    PROTOCOL_STATUS backendStatus = DISCONNECTED;  // the back-end's last state during the attempt
    bool lostConnection = false;                   // a connection dropped and has not come back
    bool daemonPresent = true;
    bool checkingTunnels = false;  // the tunnels are being looked at after the link came back
    std::uint64_t retryToken = 0;  // the attempt retry armed, if retryArmed
    bool retryArmed = false;
    std::uint64_t blockRetryToken = 0;
    bool stopsPending = false;  // someone waits for a stop's end
    BlockState block;
    // What was last told, so that only changes are told.
    PROTOCOL_STATUS shown = DISCONNECTED;
    ConnectionLoss loss = ConnectionLoss::None;
    bool toldMissing = false;
};

class ConnectionMachine {
 public:
    using Effects = std::vector<Effect>;

    // Handles one event and returns what follows from it, in order.
    Effects handle(const Event& event);

    const ConnectionState& state() const { return s_; }
    // What the owner wants of the block in the present state.
    Desire desire() const;
    // The daemon confirmed the block wanted now, and nothing on its way may change that.
    bool blockHeld() const;

 private:
    void on(const UserConnect&);
    void on(const UserStop&);
    void on(const UserReconnect&);
    void on(const KillSwitchChoice&);
    void on(const SignIn&);
    void on(const SignOut&);
    void on(const End&);
    void on(const StartQuestion&);
    void on(const StartSettled&);
    void on(const Adopt&);
    void on(const Prepared&);
    void on(const AttemptFailed&);
    void on(const TeardownDone&);
    void on(const TunnelStatus&);
    void on(const DaemonLink&);
    void on(const DaemonRelinked&);
    void on(const KillSwitchAnswer&);
    void on(const TunnelsChecked&);
    void on(const RetryDue&);
    void on(const BlockRetryDue&);

    // Steps shared by the handlers.
    void beginAttempt();
    void connectWhenBlockAllows();
    void startTeardown(bool reconnect);
    void waitForRetry();
    void cancelRetry();
    void connectionDropped(bool withError);
    void relearn();
    void enterConnected();
    void stopAll();
    bool attemptUnderWay() const;
    bool current(std::uint64_t attempt) const { return attempt == s_.attempt; }
    // The kill switch's requests and the notices after every event: what the state wants of
    // the block, compared with what is up and on its way.
    void settle();
    void settleBlock();
    void send(SwitchCall call);
    void armBlockRetry();
    void cancelBlockRetry();
    PROTOCOL_STATUS statusToShow() const;
    ConnectionLoss lossToShow() const;

    void out(Effect effect) { out_.push_back(std::move(effect)); }

    ConnectionState s_;
    Effects out_;
    std::uint64_t tokens_ = 0;
};

}  // namespace connection
