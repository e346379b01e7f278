// The controller's side of the kill switch: the addresses that stay reachable and the
// notifications that only forward the user's settings. The notifications of the connection
// cycle are sent where the cycle passes (attempts, status relay, disconnect).
#include "common/dropped_error.h"
#include "repository/ITKXRepository.h"
#include "vpn/VpnController.h"

// Also called from the web transport's discovery threads: nothing here assumes the GUI thread.
void VpnController::updateAllowedAddresses() {
    Weak weak = weak_from_this();
    repository().cachedConfig().subscribe(
        track(),
        [weak](const Config& config) {
            if (auto self = weak.lock()) self->killSwitch().refreshAllowedAddresses(self->allowedAddresses(config));
        },
        dropError("VpnController: the kill switch's allowed addresses"));
}

void VpnController::refreshAllowedAddresses() { updateAllowedAddresses(); }

// A failed disconnect still ends in a released switch when it is enabled: the connection is off
// either way, and the firewall must not keep blocking the user. The second release belongs to
// the disconnect's own end, so it happens also when the caller leaves before it. The outcome
// comes once the release has reached the daemon (at most kReleaseWait later): a quit that
// follows it must not end the program with the release still queued.
rx::observable<bool> VpnController::disconnectAndReleaseKillSwitch() {
    // The attempt ends first: an attempt waiting for its block must not take the release for a
    // block no longer wanted and make its tunnel.
    cancelAttempt();
    killSwitch().release();
    Weak weak = weak_from_this();
    auto outcome = disconnectThen([weak] {
        if (auto self = weak.lock()) self->killSwitch().releaseIfEnabled();
    });
    const std::shared_ptr<IKillSwitchController> ks = registry_->killSwitch();
    const auto released = [ks] {
        return ks->requestsSent(std::chrono::duration_cast<std::chrono::milliseconds>(kReleaseWait));
    };
    // Handed back to the GUI thread, where the disconnect's own end delivers too: a quit that
    // follows it runs there.
    return outcome.flat_map([released](bool value) { return released().map([value](bool) { return value; }); })
        .on_error_resume_next([released](rx::error_ptr error) {
            return released().flat_map([error](bool) { return rx::observable<>::error<bool>(error); });
        })
        .observe_on(*registry_->services().mainThread);
}

// Turned off with no tunnel running, it also lifts the DNS-leak protection a lost connection
// left: nothing of ours blocks without the kill switch.
void VpnController::setKillSwitchEnabled(bool enabled) {
    killSwitch().setEnabled(enabled);
    if (!enabled && status_.last() == DISCONNECTED) dropLeakProtection();
}

void VpnController::setLockDownEnabled(bool enabled) { killSwitch().setLockDown(enabled); }
