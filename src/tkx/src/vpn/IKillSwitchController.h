// The kill-switch policy: the controller tells it where the connection cycle stands and which
// addresses must stay reachable; the implementation decides what to block, knows what it asked
// of the daemon, what the daemon confirmed and what is still on its way. Calls come from the
// GUI thread, the controller's workers and the threads the repository and the back-ends
// deliver on: implementations accept any thread and never block the caller for long.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rx/rx.h"
#include "vpn/ConnectionInfo.h"

class IKillSwitchController {
 public:
    virtual ~IKillSwitchController() = default;

    // The user asked to connect.
    virtual void updateAllowedAddresses(const std::vector<std::string>& allowed) = 0;
    // A connection attempt chose its preset and location and is about to connect (or a
    // reconnect is about to take the connection down): the block goes up when it is enabled.
    virtual void onConnecting(const std::vector<std::string>& allowed) = 0;
    virtual void onConnected(const ConnectionInfo& info, const std::vector<std::string>& allowed) = 0;
    // The user turns the connection off: before the disconnect, and once it is done.
    virtual void release() = 0;
    virtual void releaseIfEnabled() = 0;
    virtual void onDisconnecting() = 0;
    virtual void onDisconnected() = 0;
    // Turning it off lifts a block that is up (or may be), whatever put it there.
    virtual void setEnabled(bool enabled) = 0;
    virtual void setLockDown(bool lockDown) = 0;
    virtual void refreshAllowedAddresses(const std::vector<std::string>& allowed) = 0;
    // The user signs out: nothing more is tried on the connection's behalf, and a block is
    // lifted.
    virtual void shutdown() = 0;
    virtual void spareNotification() = 0;
    // An established connection was lost (the state left CONNECTED).
    virtual void onConnectionLost() = 0;

    // Emits true and completes once the block the switch wants is confirmed by the daemon, at
    // once when it wants none. Waits while a refused engage is tried again; unsubscribing ends
    // the wait. Delivered on any thread.
    virtual rx::observable<bool> blockReady() { return rx::observable<>::just(true); }
    // Asks the daemon whether it runs the kill switch, as an ended program may have left it. A
    // block found and not wanted is lifted, unless `keepForConnect` (this start connects at
    // once under the kill switch): then it stays, as the coming attempt's block, until an
    // attempt or releaseHeld decides.
    virtual void learnDaemonState(bool keepForConnect) { (void)keepForConnect; }
    // Lifts a block that is wanted or up while no connection needs it (one kept at the start
    // for a connect that did not come).
    virtual void releaseHeld() {}
    // Emits true once every request asked for so far has reached the daemon and been answered,
    // false when `bound` passed first. For an orderly end of the program.
    virtual rx::observable<bool> requestsSent(std::chrono::milliseconds bound) {
        (void)bound;
        return rx::observable<>::just(true);
    }
    // Who hears whether a block the user wants is missing: true once an engage failed while it
    // was still wanted, false once the block is up or no longer wanted. Calls come from any
    // thread, one at a time, and the last one tells the state. Implementations that cannot fail
    // ignore it.
    virtual void setBlockMissingHandler(std::function<void(bool missing)> handler) { (void)handler; }
};
