/*
 * Supplies what the tunnel back-ends start from: the standard folders with the machine profile,
 * and a table from protocol id to the factory that makes its back-end.
 */
#include "vpn/TunnelBackends.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include "records/VpnProtocolId.h"
#include "vpn/Wireguard.h"
#include "vpn/Xray.h"

TunnelBackendSetup TunnelBackendSetup::standard() {
    TunnelBackendSetup setup;
    setup.appDir = QCoreApplication::applicationDirPath().toStdString();
    // Qt derives this folder from the application's name and organization, so both must be set
    // before this runs.
    setup.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
    setup.logsDir = setup.dataDir + "/logs";
    setup.machine = MachineProfile::current();
    return setup;
}

// Two ids share the Wireguard class, which learns from its first argument which one it serves.
// Nothing is built until a factory is called.
std::map<int, VpnBackendFactory> tunnelBackendFactories() {
    return {
        {VPN_PROTOCOL_VEXLINK,
         [](std::shared_ptr<ISettingsRepository> settings) {
             return std::make_shared<Wireguard>(VPN_PROTOCOL_VEXLINK, std::move(settings));
         }},
        {VPN_PROTOCOL_VEXLINK_RANDOM,
         [](std::shared_ptr<ISettingsRepository> settings) {
             return std::make_shared<Wireguard>(VPN_PROTOCOL_VEXLINK_RANDOM, std::move(settings));
         }},
        {VPN_PROTOCOL_VEXLINK_TLS_PLUS,
         [](std::shared_ptr<ISettingsRepository> settings) { return std::make_shared<Xray>(std::move(settings)); }},
    };
}
