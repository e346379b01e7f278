// A tunnel back-end: makes and takes down one kind of tunnel through the daemon and reports
// its state. The controller keeps one per implementation id in its registry.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "records/Config.h"
#include "records/ConnectionPreset.h"
#include "rx/rx.h"
#include "vpn/ConnectionInfo.h"
#include "vpn/StatusPack.h"

class IVpn {
 public:
    virtual ~IVpn() = default;

    // The back-end's state, on any thread: every answer the daemon gave about the tunnel, as it
    // came (the controller's owner decides what is news), each naming the attempt whose tunnel
    // it is about (the `attempt` of the connect that made or attached to it). The controller may
    // stay subscribed for its whole life; an error or completion here ends the controller's
    // status stream.
    virtual rx::observable<StatusPack> status() = 0;
    // Makes the tunnel to `server` (one of location's hosts) with `preset` for the controller's
    // attempt `attempt`; with `alreadyRunning` it only attaches to the tunnel that runs, and fails
    // when there is none (it never makes one then). Failures arrive as on_error
    // (LogoutException when the account is no longer signed in).
    virtual rx::observable<bool> connect(const Config& config, const std::string& server,
                                         const ServerLocation& location, const ConnectionPreset& preset,
                                         bool alreadyRunning, std::uint64_t attempt) = 0;
    // Takes the tunnel down, then emits one value (which the controller does not examine).
    virtual rx::observable<bool> disconnect() = 0;
    // True when this back-end's tunnel is up.
    virtual rx::observable<bool> checkConnection(const Config& config) = 0;
    // True when this back-end has a tunnel made or being made, up or not (one an ended program
    // left while its handshake was still on its way). A back-end that cannot tell says what
    // checkConnection says.
    virtual rx::observable<bool> tunnelStarted(const Config& config) { return checkConnection(config); }
    virtual ConnectionInfo connectionInfo() = 0;
    // How long after its tunnel came up its DNS-leak protection is asked for (the controller's
    // owner asks for it).
    virtual std::chrono::milliseconds leakProtectionDelay() const { return std::chrono::milliseconds(0); }
    // No daemon request of this back-end (a status poll, a tool run) is on its way. Its disconnect
    // ends them: none reaches the daemon once the disconnect has ended.
    virtual bool quiet() const { return true; }
};
