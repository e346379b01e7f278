/*
 * Builds the kill switch and the tunnel back-ends once, in the constructor, and afterwards only
 * looks them up by id.
 */
#include "vpn/VpnBackendRegistry.h"

#include "vpn/TunnelBackends.h"
#include "vpn/WinKillSwitch.h"

VpnBackendFactories standardVpnBackendFactories() {
    VpnBackendFactories factories;
    factories.killSwitch = [] { return std::make_shared<WinKillSwitch>(); };
    factories.backends = tunnelBackendFactories();
    return factories;
}

VpnBackendRegistry::VpnBackendRegistry(std::shared_ptr<ISettingsRepository> settings,
                                       std::shared_ptr<ITKXRepository> repository,
                                       std::shared_ptr<ISplitTunnelController> splitTunnel,
                                       const VpnBackendFactories& factories)
    : settings_(std::move(settings)), repository_(std::move(repository)), splitTunnel_(std::move(splitTunnel)) {
    // An empty kill-switch factory falls back to the Windows one, whereas a missing back-end
    // factory just leaves its id out.
    killSwitch_ = factories.killSwitch ? factories.killSwitch() : std::make_shared<WinKillSwitch>();
    // Empty factories and null results are skipped, so the map holds no null back-end. The
    // factories get the member `settings_`, as the parameter has been moved from by now.
    for (const auto& [id, factory] : factories.backends)
        if (factory)
            if (auto backend = factory(settings_)) backends_[id] = std::move(backend);
}

std::shared_ptr<IVpn> VpnBackendRegistry::backend(int implementationId) const {
    auto it = backends_.find(implementationId);
    return it == backends_.end() ? nullptr : it->second;
}
