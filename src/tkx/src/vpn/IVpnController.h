// What the pages, the application object and the web transport ask of VPN control:
// connecting and disconnecting, its status stream, the kill switch's settings and
// allowed addresses, route split and split tunnelling. Called on the GUI thread, except
// updateAllowedAddresses, which the web executer also calls from discovery threads.
#pragma once

#include "rx/rx.h"
#include "vpn/StatusPack.h"

class IVpnController {
 public:
    virtual ~IVpnController() = default;

    // Puts the stored kill-switch choice in force (again: a sign-in may have changed it) and
    // subscribes to the account data's streams; once until deinitialize.
    virtual void initialize() = 0;
    // Drops every subscription and tells the kill switch to shut down (it lifts its block).
    virtual void deinitialize() = 0;
    // The controller's status stream; replays the latest value to each new subscriber.
    virtual rx::observable<StatusPack> status() = 0;
    // Whether the kill switch the user counts on could not be put up and is being tried again;
    // replays the latest value to each new subscriber.
    virtual rx::observable<bool> killSwitchBlockMissing() = 0;
    // Whether the daemon (the VPN service) can be reached; replays the latest value.
    virtual rx::observable<bool> daemonAvailable() { return rx::observable<>::just(true); }
    // Starts an attempt that retries until cancelled; false publishes CONNECTING first.
    virtual void connect(bool alreadyRunning) = 0;
    // Cancels the attempt, publishes DISCONNECTING and starts stopping the back-end at the
    // call; the end (DISCONNECTED and the steps after it) runs whether or not anyone stays
    // subscribed, and the outcome is replayed to a late subscriber.
    virtual rx::observable<bool> disconnect() = 0;
    // When the last status is not DISCONNECTED: disconnect, then connect(false).
    virtual void reconnect() = 0;
    // Releases the kill switch, disconnects, and releases it again when it is enabled; the
    // outcome comes once the release has reached the daemon (or a few seconds passed).
    virtual rx::observable<bool> disconnectAndReleaseKillSwitch() = 0;
    // The user's connect: the kill switch's allowed addresses, then connect(false).
    virtual void userRequestedConnect() = 0;
    // The same operation as updateAllowedAddresses.
    virtual void refreshAllowedAddresses() = 0;
    // Publishes CONNECTED and attaches to a tunnel that already runs.
    virtual rx::observable<bool> restoreConnection() = 0;
    // The application object's name for restoreConnection, which it subscribes to (ignoring
    // the values) after checkConnection reported a running tunnel.
    rx::observable<bool> connectionDescription() { return restoreConnection(); }
    // Whether a tunnel of one of the back-ends is up, the current one asked first (false while
    // there is none); the back-end whose tunnel runs becomes the current one.
    virtual rx::observable<bool> checkConnection() = 0;
    // The start connects nothing: a kill-switch block kept from before for a connect at start
    // is lifted, unless an attempt runs or a connection is being made again.
    virtual void releaseHeldBlock() {}
    // Emits the last status as it was at the call.
    virtual rx::observable<PROTOCOL_STATUS> currentStatus() = 0;
    virtual void setKillSwitchEnabled(bool enabled) = 0;
    virtual void setLockDownEnabled(bool enabled) = 0;
    // Keeps the saved location over the recommended one, until deinitialize.
    virtual void setPreferSavedLocation(bool prefer) = 0;
    // What setPreferSavedLocation last stored, or a choice of the user's kept in the settings,
    // so a page shows the location the next attempt will use.
    virtual bool preferSavedLocation() const = 0;
    // Recomputes the kill switch's allowed addresses and hands them to it (any thread).
    virtual void updateAllowedAddresses() = 0;
    // Only while CONNECTED: route one country's address ranges outside the tunnel, or stop.
    virtual void updateRouteSplitRu() = 0;
    virtual void updateRouteSplitCn() = 0;
    virtual void disableRouteSplit() = 0;
    // While CONNECTED applies the per-application split; otherwise emits true.
    virtual rx::observable<bool> initializeSplitTunneling() = 0;
    virtual rx::observable<bool> disableSplitTunneling() = 0;
};
