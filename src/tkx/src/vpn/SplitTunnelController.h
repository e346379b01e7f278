// Split tunnelling by application: turns the user's choice in the settings (a mode and the
// checked and hand-added applications) into the daemon's two split-tunnel requests. It keeps
// no state beyond the settings and the daemon client it is given: every subscription reads
// the settings, scans the installed applications and asks the daemon anew, on the
// subscribing thread.
#pragma once

#include <memory>

#include "vpn/ISplitTunnelController.h"

class ISettingsRepository;
class Tkxd;

class SplitTunnelController : public ISplitTunnelController {
 public:
    // Both are required; a missing one is std::invalid_argument.
    SplitTunnelController(std::shared_ptr<Tkxd> tkxd, std::shared_ptr<ISettingsRepository> settings);

    // DeinitializeSplitTunnel; emits the daemon's ok.
    rx::observable<bool> disableSplitTunneling() override;
    // A mode of "All Apps" at the call is the same as disableSplitTunneling. Otherwise each
    // subscription sends PerformSplitTunneling with the mode read then: "Exclusion" with the
    // excluded and user-excluded lists, "Custom Set" with the allowed list plus this program's
    // own folder and the user-allowed list, any other mode with none; always every installed
    // application's folder.
    rx::observable<bool> initializeSplitTunneling() override;
    void spareNotification() override;

 private:
    const std::shared_ptr<Tkxd> tkxd_;
    const std::shared_ptr<ISettingsRepository> settings_;
};
