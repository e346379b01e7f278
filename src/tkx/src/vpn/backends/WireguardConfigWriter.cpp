// The WireGuard back-end's configuration file: the template of the connection's protocol with
// its endpoint, DNS server and routed ranges, written where the daemon's tunnel manager reads it.
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "common/random_string.h"
#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/WireguardConfigFile.h"

void Wireguard::writeTunnelConfig(QStringList allowedIps) {
    const Session s = session();
    const int id = s.preset.implementationId;
    QString tmpl, endpoint;
    if (id == VPN_PROTOCOL_VEXLINK || id == VPN_PROTOCOL_VEXLINK_RANDOM) {
        tmpl = QString::fromStdString(id == VPN_PROTOCOL_VEXLINK_RANDOM ? s.config.awg_template : s.config.wg_template);
        endpoint =
            wireguardEndpoint(QString::fromStdString(s.serverAddress), wireguardServerPort(s.preset, s.location));
    }

    // Made before the file: values that do not fit their keys, and a template with a line the
    // tunnel would run a command for or does not take, fail the connection with no file written
    // and nothing sent.
    const bool local = settings_->localNetworkAllowed();
    const WireguardConfigText out = buildWireguardConfig({tmpl, endpoint, QString::fromStdString(s.preset.dnsServer),
                                                          local, allowedIps, id == VPN_PROTOCOL_VEXLINK_RANDOM});

    std::unique_ptr<ConfigFileWriter> writer = openTunnelConfigFile();
    const QString path = QString::fromStdString(writer->filePath());
    qDebug().noquote() << "VexLink config file:" << path;

    if (local && out.dnsAddress.isEmpty()) qInfo() << "VexLink: cannot parse dns from the config.";

    try {
        writer->write(out.text.toUtf8().toStdString());
        writer->close();
    } catch (...) {
        QFile::remove(path);  // no half-written key material left behind
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        configWriter_ = std::move(writer);
        session_.dnsAddress = out.dnsAddress.toStdString();
        session_.configPath = path.toStdString();
        session_.connectionInfo.ipv4Address = out.addresses.ipv4.toStdString();
        session_.connectionInfo.ipv6Address = out.addresses.ipv6.toStdString();
    }
    qInfo().noquote() << "VexLink config:" << maskTunnelKeys(out.text);
}

// The tunnel manager names the service and the interface after the file. A file that could
// only be made under a numbered name would have the back-end watch a service that never
// comes and remove one that was never made: that file goes again (nothing is in it yet) and
// the connection takes a new tunnel name.
std::unique_ptr<ConfigFileWriter> Wireguard::openTunnelConfigFile() {
    for (int attempt = 1;; ++attempt) {
        const std::string fileName = tunnelName() + ".conf";
        auto writer = std::make_unique<ConfigFileWriter>(fileName);
        const QString path = QString::fromStdString(writer->filePath());
        if (QFileInfo(path).fileName() == QString::fromStdString(fileName)) return writer;
        writer.reset();
        QFile::remove(path);
        if (attempt == kTunnelNameAttempts)
            throw std::runtime_error("VexLink: no configuration file can be made under the tunnel's own name");
        const std::string name = "vexlink" + randomString(8);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            session_.tunnelName = name;
            session_.serviceName = tools_.serviceNameBase + name;
        }
        qInfo().noquote() << "Wireguard: new tunnel name:" << QString::fromStdString(name);
    }
}
