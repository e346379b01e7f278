// The kill-switch policy as the controller sees it: the moments of the connection cycle, the
// user's choice, and the addresses that must stay reachable. The controller's connection owner
// decides when a block must go up or come down and calls the operation of that moment once; an
// implementation turns it into what its platform needs and reports what the daemon answered.
// Calls come from any thread; implementations never block the caller for long.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vpn/ConnectionInfo.h"
#include "vpn/owner/ConnectionEvents.h"

class IKillSwitchController {
 public:
    virtual ~IKillSwitchController() = default;

    // The user asked to connect, with the addresses the connection needs. Kill switches that
    // filter by address keep the list; the Windows one blocks everything but the tunnel and
    // ignores it.
    virtual void updateAllowedAddresses(const std::vector<std::string>& allowed) = 0;
    // An attempt chose its server and needs the block before it makes its tunnel.
    virtual void onConnecting(const std::vector<std::string>& allowed) = 0;
    // The tunnel is up: the block is no longer needed.
    virtual void onConnected(const ConnectionInfo& info, const std::vector<std::string>& allowed) = 0;
    // Nothing wants the block any more (the user's stop, the kill switch turned off, a block an
    // ended program left).
    virtual void release() = 0;
    // The same release, only when the switch is enabled. The controller's own release follows
    // what the daemon holds and does not need it.
    virtual void releaseIfEnabled() = 0;
    // A teardown of the tunnel begins and ends. For kill switches that change their rules
    // around a teardown; the Windows one needs neither.
    virtual void onDisconnecting() = 0;
    virtual void onDisconnected() = 0;
    // The user's choice; an engage goes out only while it is on.
    virtual void setEnabled(bool enabled) = 0;
    // Lock-down (block even without a connection wanted) exists on other platforms only.
    virtual void setLockDown(bool lockDown) = 0;
    // The allowed addresses changed (a new API address, the local-network setting).
    virtual void refreshAllowedAddresses(const std::vector<std::string>& allowed) = 0;
    // The signed-in session ended; the controller lets the block go itself (its release follows).
    virtual void shutdown() = 0;
    // Kept free in the interface for a later notification; nothing calls it.
    virtual void spareNotification() = 0;
    // An established connection dropped and a block is needed until the next one.
    virtual void onConnectionLost() = 0;

    // Asks the daemon whether it runs the kill switch (a block an ended program left, or one a
    // daemon that came back kept). The answer goes to the answer handler.
    virtual void learnDaemonState() {}
    // Who hears each answer of the daemon to the switch's requests, from any thread, one call per
    // request. Implementations whose requests cannot fail or that send none tell nothing.
    virtual void setAnswerHandler(std::function<void(const connection::KillSwitchAnswer&)> handler) { (void)handler; }
};
