// What the controller benchmarks build alike against the daemon simulator: the VPN services
// on a daemon link to it, and the three protocols' real back-ends in the emulated machine's
// application folder.
#pragma once
#include <QStandardPaths>
#include <memory>
#include <string>
#include <vector>

#include "daemon/DaemonChannel.h"
#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/VpnServices.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "vpn/control/VpnController.h"
#include "winshim/testing.h"

namespace benchvpn {

// The services of a controller whose daemon listens on `grpcPort`, with no API addresses to
// keep reachable and the machine without network adapters.
inline VpnServices daemonServices(int grpcPort, std::shared_ptr<ISettingsRepository> settings,
                                  rx::coordination mainThread) {
    service::CredsPair creds;
    creds.port = grpcPort;
    VpnServices services;
    services.tkxd = std::make_shared<Tkxd>(makeDaemonChannel(creds), std::chrono::seconds(10));
    services.settings = std::move(settings);
    services.mainThread = mainThread;
    services.rethrowLogout = [](std::exception_ptr) {};
    services.apiAddresses = [] { return std::vector<std::string>(); };
    winshim::testing::setAdapters({});
    return services;
}

// The real back-ends of VexLink, VexLink Random and VexLink TLS Plus.
inline VpnBackendFactories realBackends() {
    TunnelBackendSetup tunnels;
    tunnels.appDir = "C:/Program Files/Talvex VPN";
    tunnels.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
    tunnels.logsDir = tunnels.dataDir + "/logs";
    VpnBackendFactories factories;
    factories.backends = {
        {2, [tunnels](auto s) { return std::make_shared<Wireguard>(2, s, tunnels); }},
        {3, [tunnels](auto s) { return std::make_shared<Wireguard>(3, s, tunnels); }},
        {4, [tunnels](auto s) { return std::make_shared<Xray>(s, tunnels); }},
    };
    return factories;
}

}  // namespace benchvpn
