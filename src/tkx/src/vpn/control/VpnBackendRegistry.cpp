#include "vpn/control/VpnBackendRegistry.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

#include "vpn/control/TunnelBackends.h"
#include "vpn/control/WinKillSwitch.h"

namespace {

// A back-end that is a QObject (its timers live on the thread that made it) ends on that thread,
// whichever thread lets go of it last: the last holder may be a worker still asking it something
// as the program ends, and timers stopped from another thread stay in that thread's dispatcher
// and fire for an object that is gone.
std::shared_ptr<IVpn> endedOnItsThread(std::shared_ptr<IVpn> made) {
    auto* object = dynamic_cast<QObject*>(made.get());
    if (!object || !QCoreApplication::instance()) return made;
    IVpn* raw = made.get();
    return std::shared_ptr<IVpn>(raw, [owner = std::move(made), object](IVpn*) mutable {
        if (QThread::currentThread() == object->thread()) {
            owner.reset();
            return;
        }
        QMetaObject::invokeMethod(
            object, [owner = std::move(owner)]() mutable { owner.reset(); }, Qt::QueuedConnection);
    });
}

}  // namespace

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
            if (auto backend = factory(services_)) backends_[id] = endedOnItsThread(std::move(backend));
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
