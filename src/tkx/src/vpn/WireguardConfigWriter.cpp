// The WireGuard back-end's configuration file: the template of the connection's protocol with
// its endpoint, DNS server and routed ranges, written where the daemon's tunnel manager reads it.
#include <QDebug>
#include <QFile>

#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/TunnelServiceCommands.h"
#include "vpn/VpnAppLink.h"
#include "vpn/Wireguard.h"
#include "vpn/WireguardConfigFile.h"

// Works from a local copy of the session and writes the results back to session_ under the lock at
// the end. A bad server port throws before the writer is created, so that failure touches neither
// the file nor the session.
void Wireguard::writeTunnelConfig(QStringList allowedIps) {
    const Session s = session();
    const int id = s.preset.implementationId;
    QString tmpl, endpoint;
    if (id == VPN_PROTOCOL_VEXLINK || id == VPN_PROTOCOL_VEXLINK_RANDOM) {
        tmpl = QString::fromStdString(id == VPN_PROTOCOL_VEXLINK_RANDOM ? s.config.awg_template : s.config.wg_template);
        endpoint =
            QString::fromStdString(s.serverAddress) + ":" + QString::number(wireguardServerPort(s.preset, s.location));
    }

    auto writer = std::make_unique<ConfigFileWriter>(s.tunnelName + ".conf");
    const QString path = QString::fromStdString(writer->filePath());
    qDebug().noquote() << "VexLink config file:" << path;

    const bool local = settings_->localNetworkAllowed();
    const WireguardConfigText out =
        buildWireguardConfig({tmpl, endpoint, QString::fromStdString(s.preset.dnsServer), local, allowedIps});
    // The marker command runs on the worker and its outcome is ignored, so a failure there does
    // not stop the configuration from being written. Adding the run to subscriptions_ lets it be
    // cancelled along with the others.
    rx::composite_subscription run;
    subscriptions_.add(run);
    rx::observable<>::defer(
        [line = localNetworkMarkerCommand(local).toStdString()] { return vpnAppTkxd()->execute(line, false); })
        .subscribe_on(setup_.worker)
        .subscribe(
            run, [](const TaskStatusPack&) {}, [](rx::error_ptr) {});
    if (local && out.dnsAddress.isEmpty()) qInfo() << "VexLink: cannot parse dns from the config.";

    try {
        writer->write(out.text.toUtf8().toStdString());
        writer->close();
    } catch (...) {
        QFile::remove(path);  // no half-written key material left behind
        throw;
    }
    {
        // Reached only after the write and close succeeded, so a failed write leaves the earlier
        // writer and session values in place. One lock covers all five assignments, so a reader
        // holding the mutex never sees the new path with old addresses.
        std::lock_guard<std::mutex> lock(mutex_);
        configWriter_ = std::move(writer);
        session_.dnsAddress = out.dnsAddress.toStdString();
        session_.configPath = path.toStdString();
        session_.connectionInfo.ipv4Address = out.addresses.ipv4.toStdString();
        session_.connectionInfo.ipv6Address = out.addresses.ipv6.toStdString();
    }
    qInfo().noquote() << "VexLink config:" << maskTunnelKeys(out.text);
}
