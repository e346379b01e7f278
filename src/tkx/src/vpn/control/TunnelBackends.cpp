/*
 * Supplies the standard folders and machine profile for tunnel back-ends, and the table that maps
 * protocol ids to factories. Building the table creates no back-end; each factory call makes a new
 * one.
 */
#include "vpn/control/TunnelBackends.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "records/VpnProtocolId.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"

TunnelBackendSetup TunnelBackendSetup::standard() {
    TunnelBackendSetup setup;
    // Qt needs the application object to exist before it can tell this folder.
    setup.appDir = QCoreApplication::applicationDirPath().toStdString();
    setup.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
    setup.logsDir = setup.dataDir + "/logs";
    setup.machine = MachineProfile::current();
    return setup;
}

std::map<int, VpnBackendFactory> tunnelBackendFactories() {
    return {
        {VPN_PROTOCOL_VEXLINK,
         [](const VpnServices& services) { return std::make_shared<Wireguard>(VPN_PROTOCOL_VEXLINK, services); }},
        {VPN_PROTOCOL_VEXLINK_RANDOM,
         [](const VpnServices& services) {
             return std::make_shared<Wireguard>(VPN_PROTOCOL_VEXLINK_RANDOM, services);
         }},
        {VPN_PROTOCOL_VEXLINK_TLS_PLUS, [](const VpnServices& services) { return std::make_shared<Xray>(services); }},
    };
}
