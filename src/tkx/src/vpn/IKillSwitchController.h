// The kill-switch policy: the controller tells it where the connection cycle stands and which
// addresses must stay reachable; the implementation decides what to block. Calls come from the
// GUI thread, the controller's workers and the threads the repository and the back-ends
// deliver on: implementations accept any thread and never block the caller for long.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "vpn/ConnectionInfo.h"

class IKillSwitchController {
 public:
    virtual ~IKillSwitchController() = default;

    // The user asked to connect.
    virtual void updateAllowedAddresses(const std::vector<std::string>& allowed) = 0;
    // A connection attempt chose its preset and location and is about to connect.
    virtual void onConnecting(const std::vector<std::string>& allowed) = 0;
    virtual void onConnected(const ConnectionInfo& info, const std::vector<std::string>& allowed) = 0;
    // The user turns the connection off: before the disconnect, and once it is done.
    virtual void release() = 0;
    virtual void releaseIfEnabled() = 0;
    virtual void onDisconnecting() = 0;
    virtual void onDisconnected() = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual void setLockDown(bool lockDown) = 0;
    virtual void refreshAllowedAddresses(const std::vector<std::string>& allowed) = 0;
    // The controller is being deinitialised.
    virtual void shutdown() = 0;
    virtual void spareNotification() = 0;
    // An established connection was lost (the state left CONNECTED).
    virtual void onConnectionLost() = 0;
    // Who hears that blocking was wanted and could not be put up (the implementation tries
    // again by itself); called on any thread. Implementations that cannot fail ignore it.
    virtual void setEngageFailureHandler(std::function<void(std::exception_ptr)> handler) { (void)handler; }
    // Who hears whether a block the user wants is missing: true once an engage failed while it
    // was still wanted, false once the block is up or no longer wanted. Calls come from any
    // thread, one at a time, and the last one tells the state. Implementations that cannot fail
    // ignore it.
    virtual void setBlockMissingHandler(std::function<void(bool missing)> handler) { (void)handler; }
};
