// What a transition of the connection's owner asks the controller to do, in order: publish the
// status and the notices, start the attempt's work and the teardown, send the kill switch's and
// DNS-leak protection's requests (the switch's through its own operations, at the moments they
// name), arm and cancel the waits. Work that takes time is only started here; its outcome comes
// back as an event.
#pragma once

#include <cstdint>
#include <exception>
#include <variant>

#include "vpn/ConnectionLoss.h"
#include "vpn/StatusPack.h"
#include "vpn/owner/ConnectionEvents.h"

namespace connection {

// The kill switch's operations the owner uses, each at the moment its name gives.
enum class SwitchCall {
    Connecting,      // onConnecting: a block for the attempt (sends an engage when enabled)
    ConnectionLost,  // onConnectionLost: a block for a dropped connection (an engage when enabled)
    Connected,       // onConnected: the tunnel is up (a release)
    Release,         // release: nothing wants the block (a release)
    Ask,             // learnDaemonState: does the daemon run the kill switch?
    Disconnecting,   // onDisconnecting: a teardown begins (nothing on Windows)
    Disconnected,    // onDisconnected: a teardown ended (nothing on Windows)
    Shutdown,        // shutdown: the signed-in session ended
};

struct Publish {
    StatusPack pack;
};
struct TellLoss {
    ConnectionLoss loss = ConnectionLoss::None;
};
struct TellBlockMissing {  // a block the user counts on could not be put up and is asked for again
    bool missing = false;
};
struct TellReleaseFailing {  // the daemon refused to let the block go; it is asked again
    bool failing = false;
};
struct Prepare {  // read the Config and choose preset, location and server
    std::uint64_t attempt = 0;
};
struct ConnectBackend {  // the chosen back-end makes the tunnel
    std::uint64_t attempt = 0;
    int backend = 0;
};
struct Attach {  // choose as for a connect, then follow the tunnel that runs already; never make one
    std::uint64_t attempt = 0;
    int backend = 0;
};
struct Teardown {  // the back-end takes its tunnel down (after its connects and attaches under way)
    int backend = 0;
};
struct CallSwitch {
    SwitchCall call = SwitchCall::Release;
};
struct SetSwitchEnabled {
    bool on = false;
};
struct CallLeak {  // DNS-leak protection on or off
    bool raise = false;
};
struct CheckTunnels {  // which tunnel does the daemon run? (at the start, or after its link came back)
    bool forStart = false;
};
struct StartAnswered {  // the start's check is answered: the tunnel taken over, or none
    Found found = Found::None;
};
struct Arm {
    Timer timer = Timer::Retry;
    std::uint64_t token = 0;
    int refused = 0;  // a lift's or a teardown's retry: how many failed in a row (the wait grows with them)
    int backend = 0;  // LeakDelay: the back-end whose delay it is
};
struct Cancel {
    Timer timer = Timer::Retry;
};
struct ConnectedWork {};    // split tunnelling, route split, the account refresh after connecting
struct AfterDisconnect {};  // split tunnelling and route split off
struct CancelRefresh {};    // the account refresh scheduled after connecting is not wanted
struct LogConnectError {
    std::exception_ptr error;
};
struct RethrowLogout {
    std::exception_ptr error;
};
struct StopsSettled {};  // everyone waiting for a stop may go on: it ended, its releases answered

using Effect =
    std::variant<Publish, TellLoss, TellBlockMissing, TellReleaseFailing, Prepare, ConnectBackend, Attach, Teardown,
                 CallSwitch, SetSwitchEnabled, CallLeak, CheckTunnels, StartAnswered, Arm, Cancel, ConnectedWork,
                 AfterDisconnect, CancelRefresh, LogConnectError, RethrowLogout, StopsSettled>;

}  // namespace connection
