// A tunnel back-end: makes and takes down one kind of tunnel through the daemon and reports
// its state. The controller keeps one per implementation id in its registry.
#pragma once

#include <string>

#include "records/Config.h"
#include "records/ConnectionPreset.h"
#include "rx/rx.h"
#include "vpn/ConnectionInfo.h"
#include "vpn/StatusPack.h"

class IVpn {
 public:
    virtual ~IVpn() = default;

    // The back-end's state, on any thread. The controller may stay subscribed for its whole
    // life; an error or completion here ends the controller's status stream.
    virtual rx::observable<StatusPack> status() = 0;
    // Makes the tunnel to `server` (one of location's hosts) with `preset`; with
    // `alreadyRunning` it only attaches to the tunnel that is up. Failures arrive as on_error
    // (LogoutException when the account is no longer signed in).
    virtual rx::observable<bool> connect(const Config& config, const std::string& server,
                                         const ServerLocation& location, const ConnectionPreset& preset,
                                         bool alreadyRunning) = 0;
    // Takes the tunnel down, then emits one value (which the controller does not examine).
    virtual rx::observable<bool> disconnect() = 0;
    // True when this back-end's tunnel is up.
    virtual rx::observable<bool> checkConnection(const Config& config) = 0;
    // True when this back-end has a tunnel made or being made, up or not (one an ended program
    // left while its handshake was still on its way). A back-end that cannot tell says what
    // checkConnection says.
    virtual rx::observable<bool> tunnelStarted(const Config& config) { return checkConnection(config); }
    virtual ConnectionInfo connectionInfo() = 0;
    // Turns off the DNS-leak protection the back-end still holds for a connection that is no
    // longer running (one that was lost): the tunnel is down, and the block is no longer
    // wanted. Nothing when it holds none. Any thread; the request goes out without waiting.
    virtual void dropLeakProtection() {}
    // Asks the daemon again for the DNS-leak protection the back-end holds for its tunnel: a
    // daemon that restarted under a running tunnel lost it. Nothing when it holds none (a
    // delay still running turns it on as usual). Any thread; the request goes out without
    // waiting.
    virtual void renewLeakProtection() {}
    // No DNS-leak request of this back-end is waiting or on its way (for an orderly look at what
    // the daemon holds).
    virtual bool quiet() const { return true; }
};
