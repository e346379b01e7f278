// The controller's registry: the kill switch and one tunnel back-end per implementation id
// (2 VexLink, 3 VexLink Random, 4 VexLink TLS Plus), made once by factories, plus the services
// the controller was given. An id without a factory simply has no back-end, which a connection
// attempt reports as its error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "vpn/IKillSwitchController.h"
#include "vpn/ISplitTunnelController.h"
#include "vpn/IVpn.h"
#include "vpn/VpnServices.h"

class ISettingsRepository;
class ITKXRepository;

using VpnBackendFactory = std::function<std::shared_ptr<IVpn>(const VpnServices&)>;
using KillSwitchFactory = std::function<std::shared_ptr<IKillSwitchController>()>;

struct VpnBackendFactories {
    // Empty: the Windows kill switch on the services' daemon client.
    KillSwitchFactory killSwitch;
    std::map<int, VpnBackendFactory> backends;  // by implementation id
};

// The program's factories: the tunnel back-ends; the kill switch is left to the registry,
// which makes the Windows one on its services' daemon client.
VpnBackendFactories standardVpnBackendFactories();

class VpnBackendRegistry {
 public:
    // Makes the kill switch first, then the back-ends in the order of their ids. Every
    // service is required; a missing one is std::invalid_argument.
    VpnBackendRegistry(VpnServices services, std::shared_ptr<ITKXRepository> repository,
                       std::shared_ptr<ISplitTunnelController> splitTunnel, const VpnBackendFactories& factories);

    // The back-end of an implementation id, or null when none is registered.
    std::shared_ptr<IVpn> backend(int implementationId) const;
    // The ids that have a back-end, in ascending order.
    std::vector<int> ids() const;
    const std::shared_ptr<IKillSwitchController>& killSwitch() const { return killSwitch_; }
    const std::shared_ptr<ISettingsRepository>& settings() const { return services_.settings; }
    const VpnServices& services() const { return services_; }
    const std::shared_ptr<ITKXRepository>& repository() const { return repository_; }
    const std::shared_ptr<ISplitTunnelController>& splitTunnel() const { return splitTunnel_; }

 private:
    std::map<int, std::shared_ptr<IVpn>> backends_;
    std::shared_ptr<IKillSwitchController> killSwitch_;
    VpnServices services_;
    std::shared_ptr<ITKXRepository> repository_;
    std::shared_ptr<ISplitTunnelController> splitTunnel_;
};
