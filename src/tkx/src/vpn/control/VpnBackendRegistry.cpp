#include "vpn/control/VpnBackendRegistry.h"

#include "vpn/control/TunnelBackends.h"
#include "vpn/control/WinKillSwitch.h"

VpnBackendFactories standardVpnBackendFactories() {
    VpnBackendFactories factories;
    factories.backends = tunnelBackendFactories();
    return factories;
}

VpnBackendRegistry::VpnBackendRegistry(VpnServices services, std::shared_ptr<ITKXRepository> repository,
                                       std::shared_ptr<ISplitTunnelController> splitTunnel,
                                       const VpnBackendFactories& factories)
    : services_(std::move(services)), repository_(std::move(repository)), splitTunnel_(std::move(splitTunnel)) {
    services_.require("VPN control");
    if (!repository_) throw std::invalid_argument("VPN control needs the account repository");
    if (!splitTunnel_) throw std::invalid_argument("VPN control needs the split-tunnel controller");
    killSwitch_ = factories.killSwitch ? factories.killSwitch() : std::make_shared<WinKillSwitch>(services_.tkxd);
    for (const auto& [id, factory] : factories.backends)
        if (factory)
            if (auto backend = factory(services_)) backends_[id] = std::move(backend);
}

std::shared_ptr<IVpn> VpnBackendRegistry::backend(int implementationId) const {
    auto it = backends_.find(implementationId);
    return it == backends_.end() ? nullptr : it->second;
}

std::vector<int> VpnBackendRegistry::ids() const {
    std::vector<int> out;
    for (const auto& entry : backends_) out.push_back(entry.first);
    return out;
}
