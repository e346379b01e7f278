// The controller's registry: the kill switch and one tunnel back-end per implementation id
// (2 VexLink, 3 VexLink Random, 4 VexLink TLS Plus), made once by factories, plus the services
// the controller was given. An id without a factory simply has no back-end, which a connection
// attempt reports as its error.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "vpn/IKillSwitchController.h"
#include "vpn/ISplitTunnelController.h"
#include "vpn/IVpn.h"

class ISettingsRepository;
class ITKXRepository;

using VpnBackendFactory = std::function<std::shared_ptr<IVpn>(std::shared_ptr<ISettingsRepository>)>;
using KillSwitchFactory = std::function<std::shared_ptr<IKillSwitchController>()>;

struct VpnBackendFactories {
    KillSwitchFactory killSwitch;
    std::map<int, VpnBackendFactory> backends;  // by implementation id
};

// The program's factories: the Windows kill switch and the tunnel back-ends.
VpnBackendFactories standardVpnBackendFactories();

class VpnBackendRegistry {
 public:
    // Makes the kill switch first, then the back-ends in the order of their ids.
    VpnBackendRegistry(std::shared_ptr<ISettingsRepository> settings, std::shared_ptr<ITKXRepository> repository,
                       std::shared_ptr<ISplitTunnelController> splitTunnel, const VpnBackendFactories& factories);

    // The back-end of an implementation id, or null when none is registered.
    std::shared_ptr<IVpn> backend(int implementationId) const;
    const std::shared_ptr<IKillSwitchController>& killSwitch() const { return killSwitch_; }
    const std::shared_ptr<ISettingsRepository>& settings() const { return settings_; }
    const std::shared_ptr<ITKXRepository>& repository() const { return repository_; }
    const std::shared_ptr<ISplitTunnelController>& splitTunnel() const { return splitTunnel_; }

 private:
    std::map<int, std::shared_ptr<IVpn>> backends_;
    std::shared_ptr<IKillSwitchController> killSwitch_;
    std::shared_ptr<ISettingsRepository> settings_;
    std::shared_ptr<ITKXRepository> repository_;
    std::shared_ptr<ISplitTunnelController> splitTunnel_;
};
