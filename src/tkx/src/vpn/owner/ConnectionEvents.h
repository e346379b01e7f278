// Everything that can change the connection's state, as one event each: the user's wishes from
// any source (the page, the tray, a push, the start), the sign-in's beginning and end, the quit,
// what the attempts, the back-ends and the daemon report, and the timers. The connection's owner
// (ConnectionMachine) takes them one at a time, in the order they came.
#pragma once

#include <cstdint>
#include <exception>
#include <variant>

#include "vpn/StatusPack.h"

namespace connection {

// A tunnel the running-tunnel check found: none, one made but not yet up (an ended program's
// attempt), or one that is up; or the check could not tell (a back-end's question failed).
enum class Found { None, Started, Up, Unknown };

// The daemon requests of the kill switch whose answers the owner follows.
enum class Request { Engage, Release, Ask };

// The owner's waits, each known by the token it was armed with.
enum class Timer {
    Retry,          // between two attempts
    BlockRetry,     // before a refused kill-switch request is asked again
    LeakRetry,      // before a refused DNS-leak request is asked again
    LeakDelay,      // from a tunnel's coming up to its DNS-leak protection
    TeardownRetry,  // before a teardown that failed is tried again
    BlockStray,     // from a kill-switch request's failed call until the daemon cannot carry it out any more
    LeakStray,      // ... a DNS-leak request's
};

// ---- the user and the program
struct UserConnect {};         // the connect switch, the tray's Connect
struct UserStop {              // the connect switch, the tray, the service's stop, the quit, the sign-out's disconnect
    std::uint64_t waiter = 0;  // who waits for the stop's end (0: nobody)
};
struct UserReconnect {};  // another location or protocol was chosen
struct KillSwitchChoice {
    bool on = false;
};
struct SignIn {};   // initialize: the signed-in session begins
struct SignOut {};  // deinitialize: nothing may connect any more, what runs goes
struct End {};      // the controller goes with the program

// ---- the start
// Asked at construction: does the daemon run a block an ended program left? `keepForStart`: the
// start may connect under the kill switch (at once, or by taking over a tunnel an ended program
// was making), so such a block stays until the start has decided.
struct StartQuestion {
    bool keepForStart = false;
};
// The start looks for a tunnel an ended program left running. What it finds is taken over at
// once, unless the user stopped or signed out meanwhile: then it is taken down.
struct StartCheck {};
// The start's own connect (the stored "connect at start" choice): refused once the user acted.
struct StartConnect {};
struct StartSettled {};  // the start connects nothing: a block kept for it goes

// ---- the attempt's work, by attempt number
struct Prepared {  // the Config was read and preset, location and server chosen
    std::uint64_t attempt = 0;
    int backend = 0;  // the chosen back-end's implementation id
};
struct AttemptFailed {
    std::uint64_t attempt = 0;
    bool logout = false;  // the account is signed out: the application must hear it
    std::exception_ptr error;
};
struct TeardownDone {     // the failure itself is kept for the stop's callers
    bool failed = false;  // the tunnel may still run: the next stop takes it down again
};
struct TunnelStatus {  // a back-end's state; pack.attempt names the attempt whose tunnel it is
    StatusPack pack;
};

// ---- the daemon
struct DaemonLink {
    bool present = false;
};
struct DaemonRelinked {};  // the link was made again: the daemon may have restarted
struct KillSwitchAnswer {
    Request request = Request::Engage;
    bool ok = false;      // the daemon said yes (Ask: it runs the kill switch)
    bool failed = false;  // the call itself failed: the daemon said nothing
};
struct LeakAnswer {  // the daemon's answer to DNS-leak protection on (`raise`) or off
    bool raise = false;
    bool ok = false;      // confirmed; false when it said no or the call failed
    bool failed = false;  // the call itself failed: the daemon said nothing
};
struct TunnelsChecked {  // the answer to CheckTunnels
    Found found = Found::None;
    int backend = 0;  // the implementation id of the back-end whose tunnel it found
    bool forStart = false;
};

struct TimerDue {
    Timer timer = Timer::Retry;
    std::uint64_t token = 0;
};

using Event = std::variant<UserConnect, UserStop, UserReconnect, KillSwitchChoice, SignIn, SignOut, End, StartQuestion,
                           StartCheck, StartConnect, StartSettled, Prepared, AttemptFailed, TeardownDone, TunnelStatus,
                           DaemonLink, DaemonRelinked, KillSwitchAnswer, LeakAnswer, TunnelsChecked, TimerDue>;

// The event's name for log lines and failure reports.
const char* eventName(const Event& event);

}  // namespace connection
