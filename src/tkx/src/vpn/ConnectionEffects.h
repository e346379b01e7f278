// What a transition of the connection's owner asks the controller to do, in order: publish the
// status and the notices, start the attempt's work and the teardown, send the kill switch's
// requests (through the switch's own operations, at the moments they name), arm and cancel the
// waits. Work that takes time is only started here; its outcome comes back as an event.
#pragma once

#include <cstdint>
#include <exception>
#include <variant>

#include "vpn/ConnectionLoss.h"
#include "vpn/StatusPack.h"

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
struct TellBlockMissing {
    bool missing = false;
};
struct Prepare {  // read the Config and choose preset, location and server
    std::uint64_t attempt = 0;
};
struct ConnectBackend {  // the chosen back-end makes the tunnel
    std::uint64_t attempt = 0;
};
struct Attach {  // choose as for a connect, then follow the tunnel that runs already
    std::uint64_t attempt = 0;
};
struct Teardown {};  // the current back-end takes its tunnel down (after its connects under way)
struct CallSwitch {
    SwitchCall call = SwitchCall::Release;
};
struct SetSwitchEnabled {
    bool on = false;
};
struct CheckTunnels {};  // after the daemon came back: which tunnel does it run?
struct ArmRetry {        // the next attempt after the wait between attempts
    std::uint64_t token = 0;
};
struct ArmBlockRetry {  // a failed kill-switch request is tried again after its wait
    std::uint64_t token = 0;
};
struct CancelRetry {};
struct CancelBlockRetry {};
struct ConnectedWork {};        // split tunnelling, route split, the account refresh after connecting
struct AfterDisconnect {};      // split tunnelling and route split off
struct DropLeakProtection {};   // every back-end lets go of DNS-leak protection kept for no tunnel
struct RenewLeakProtection {};  // the back-ends ask again for the DNS-leak protection they hold
struct CancelRefresh {};        // the account refresh scheduled after connecting is not wanted
struct LogConnectError {
    std::exception_ptr error;
};
struct RethrowLogout {
    std::exception_ptr error;
};
struct StopsSettled {};  // everyone waiting for a stop may go on: it ended, its release answered

using Effect = std::variant<Publish, TellLoss, TellBlockMissing, Prepare, ConnectBackend, Attach, Teardown, CallSwitch,
                            SetSwitchEnabled, CheckTunnels, ArmRetry, ArmBlockRetry, CancelRetry, CancelBlockRetry,
                            ConnectedWork, AfterDisconnect, DropLeakProtection, RenewLeakProtection, CancelRefresh,
                            LogConnectError, RethrowLogout, StopsSettled>;

}  // namespace connection
