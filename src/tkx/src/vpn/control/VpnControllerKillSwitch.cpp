// The controller's side of the kill switch: the user's choices that reach the connection's
// owner, the switch's operations the owner calls at their moments, and the addresses that stay
// reachable.
#include "common/dropped_error.h"
#include "repository/ITKXRepository.h"
#include "vpn/control/VpnController.h"

using namespace connection;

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

void VpnController::setKillSwitchEnabled(bool enabled) {
    post(KillSwitchChoice{enabled}, EventSerializer::Wait::UntilHandled);
}

void VpnController::setLockDownEnabled(bool enabled) { killSwitch().setLockDown(enabled); }

// The addresses of the attempt under way go with its block (before its choice, those of the
// user's connect); the tunnel that came up is told to the switch with its interface.
void VpnController::callSwitch(SwitchCall call) {
    IKillSwitchController& ks = killSwitch();
    std::vector<std::string> allowed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed = choice_ ? choice_->allowed : connectAllowed_;
    }
    switch (call) {
        case SwitchCall::Connecting:
            ks.onConnecting(allowed);
            break;
        case SwitchCall::ConnectionLost:
            ks.onConnectionLost();
            break;
        case SwitchCall::Connected: {
            auto current = backend();
            ks.onConnected(current ? current->connectionInfo() : ConnectionInfo{}, allowed);
            break;
        }
        case SwitchCall::Release:
            ks.release();
            break;
        case SwitchCall::Ask:
            ks.learnDaemonState();
            break;
        case SwitchCall::Disconnecting:
            ks.onDisconnecting();
            break;
        case SwitchCall::Disconnected:
            ks.onDisconnected();
            break;
        case SwitchCall::Shutdown:
            ks.shutdown();
            break;
    }
}
