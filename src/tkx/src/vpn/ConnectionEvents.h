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
// attempt), or one that is up.
enum class Found { None, Started, Up };

// The daemon requests of the kill switch whose answers the owner follows.
enum class Request { Engage, Release, Ask };

// ---- the user and the program
struct UserConnect {};         // the connect switch, the tray's Connect, the start's connect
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
struct StartSettled {};  // the start connects nothing: a block kept for it goes
// Take over the tunnel the running-tunnel check found.
struct Adopt {
    Found found = Found::Up;
};

// ---- the attempt's work, by attempt number
struct Prepared {  // the Config was read and preset, location and server chosen
    std::uint64_t attempt = 0;
};
struct AttemptFailed {
    std::uint64_t attempt = 0;
    bool logout = false;  // the account is signed out: the application must hear it
    std::exception_ptr error;
};
struct TeardownDone {};  // whether it failed is kept for the stop's callers, not the owner
struct TunnelStatus {    // a back-end's state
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
struct TunnelsChecked {
    Found found = Found::None;
};

// ---- timers, by the token of the wait that fired
struct RetryDue {
    std::uint64_t token = 0;
};
struct BlockRetryDue {
    std::uint64_t token = 0;
};

using Event = std::variant<UserConnect, UserStop, UserReconnect, KillSwitchChoice, SignIn, SignOut, End, StartQuestion,
                           StartSettled, Adopt, Prepared, AttemptFailed, TeardownDone, TunnelStatus, DaemonLink,
                           DaemonRelinked, KillSwitchAnswer, TunnelsChecked, RetryDue, BlockRetryDue>;

// The event's name for log lines and failure reports.
const char* eventName(const Event& event);

}  // namespace connection
