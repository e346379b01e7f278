// What the pages, the application object and the web transport ask of VPN control:
// connecting and disconnecting, its status stream, the kill switch's settings and
// allowed addresses, route split and split tunnelling. Called on the GUI thread, except
// updateAllowedAddresses, which the web executer also calls from discovery threads.
#pragma once

#include "rx/rx.h"
#include "vpn/ConnectionLoss.h"
#include "vpn/EndLeft.h"
#include "vpn/StatusPack.h"

class IVpnController {
 public:
    virtual ~IVpnController() = default;

    // The user signed in (or the program starts with a stored session): a connect from now on is
    // the session's, also before its data are loaded and initialize runs (the tray offers Connect
    // from the sign-in on). After a deinitialize, nothing connects until this or initialize.
    virtual void beginSession() {}
    // Puts the stored kill-switch choice in force (again: a sign-in may have changed it) and
    // subscribes to the account data's streams; once until deinitialize.
    virtual void initialize() = 0;
    // The signed-in session ends: nothing connects any more until the next initialize, a tunnel
    // that runs or is being made is taken down, no block of ours stays, and every subscription
    // of the session is dropped.
    virtual void deinitialize() = 0;
    // The controller's status stream; replays the latest value to each new subscriber.
    virtual rx::observable<StatusPack> status() = 0;
    // Whether the kill switch the user counts on could not be put up and is being tried again;
    // replays the latest value to each new subscriber.
    virtual rx::observable<bool> killSwitchBlockMissing() = 0;
    // Whether the daemon (the VPN service) can be reached; replays the latest value.
    virtual rx::observable<bool> daemonAvailable() { return rx::observable<>::just(true); }
    // Whether the daemon refused to let the kill switch's block go and it is being asked again
    // (the traffic may be held meanwhile); replays the latest value.
    virtual rx::observable<bool> killSwitchReleaseFailing() { return rx::observable<>::just(false); }
    // Whether a connection the user wants dropped and is being made again (and whether the kill
    // switch holds the traffic meanwhile); replays the latest value.
    virtual rx::observable<ConnectionLoss> connectionLoss() { return rx::observable<>::just(ConnectionLoss::None); }
    // The user's connect: an attempt that retries until stopped (CONNECTING first); true
    // attaches to a tunnel that runs already.
    virtual void connect(bool alreadyRunning) = 0;
    // The user's stop, from any source: ends every step under way and every retry, lets the
    // block go, and has the back-end take its tunnel down (DISCONNECTING, then DISCONNECTED). The
    // end runs whether or not anyone stays subscribed; the outcome, replayed to a late
    // subscriber, comes once the kill switch's release has reached the daemon (or a few seconds
    // after the teardown).
    virtual rx::observable<bool> disconnect() = 0;
    // Another location or protocol: when not DISCONNECTED, the tunnel is taken down (under the
    // kill switch once the block is up) and made again.
    virtual void reconnect() = 0;
    // The same stop as disconnect: nothing wants the kill switch's block after it.
    virtual rx::observable<bool> disconnectAndReleaseKillSwitch() = 0;
    // The program quits (after its stop): VPN control ends as at its destruction (nothing connects
    // or is asked any more; a tunnel that runs is left to the next start) and its last release of
    // the kill switch's block goes out at once, after an engage whose call failed has had its stray
    // wait. Emits once, when that release was answered (or after a bounded wait, refused releases
    // asked again meanwhile), what may be left behind the program: the block when the daemon did
    // not confirm its release or such an engage may still land after it, DNS-leak protection with
    // no tunnel left.
    virtual rx::observable<EndLeft> endAndReleaseKillSwitch() { return rx::observable<>::just(EndLeft{}); }
    // The user's connect: the kill switch's allowed addresses, then connect(false).
    virtual void userRequestedConnect() = 0;
    // The same operation as updateAllowedAddresses.
    virtual void refreshAllowedAddresses() = 0;
    // The tunnel checkConnection found is taken over as the check answers: one that is up is
    // shown CONNECTED, one still being made CONNECTING, either followed to its end (a stop or
    // sign-out that came during the check has it taken down instead). This only confirms it:
    // true once the check has answered.
    virtual rx::observable<bool> restoreConnection() = 0;
    // The application object's name for restoreConnection, which it subscribes to (ignoring
    // the values) after checkConnection reported a running tunnel.
    rx::observable<bool> connectionDescription() { return restoreConnection(); }
    // The start's look for a tunnel an ended program left: whether a tunnel of one of the
    // back-ends runs, up or still being made, the saved protocol's back-end asked first; such a
    // tunnel is taken over (see restoreConnection). False when a stop, a sign-out or the user's
    // own connect came first.
    virtual rx::observable<bool> checkConnection() = 0;
    // The stored "connect at start" choice: connects as the user's connect does, unless the user
    // acted (connected, stopped, signed out) since the start began.
    virtual void connectAtStart() { userRequestedConnect(); }
    // The start connects nothing: a kill-switch block kept from before for a connect at start
    // is lifted (not one an attempt or a dropped connection needs).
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
