#include "vpn/backends/Xray.h"

#include <QDebug>
#include <QFile>

#include <memory>
#include <stdexcept>

#include "common/network_interface_info.h"
#include "common/random_string.h"
#include "records/ProtocolTables.h"
#include "settings/ISettingsRepository.h"
#include "vpn/backends/SingBoxConfig.h"

namespace {

// The daemon's tunnel states that have a connection state of their own (DISCONNECTED,
// CONNECTING, CONNECTED, DISCONNECTING); any other one (ERROR) is a failure.
bool isKnownDaemonState(int state) { return state >= 0 && state <= 3; }

}  // namespace

Xray::Xray(VpnServices services, TunnelBackendSetup setup, QObject* parent)
    : QObject(parent),
      services_((services.require("the TLS tunnel back-end"), std::move(services))),
      settings_(services_.settings),
      setup_(std::move(setup)),
      statusTimer_(this) {
    QObject::connect(this, &Xray::startVpnStatusCheck, this,
                     [this] { statusTimer_.start(kConnectingStatusIntervalMs); });
    QObject::connect(this, &Xray::stopVpnStatusCheck, &statusTimer_, &QTimer::stop);
    QObject::connect(&statusTimer_, &QTimer::timeout, this, &Xray::pollStatus);
    statusTimer_.setInterval(kConnectingStatusIntervalMs);
}

Xray::~Xray() {
    guard_->end();
    requests_.close(std::chrono::milliseconds(0));
    subscriptions_.unsubscribe();
}

rx::observable<StatusPack> Xray::status() { return statusSubject_.get_observable(); }

ConnectionInfo Xray::connectionInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionInfo_;
}

std::string Xray::corePath() const { return tlsCorePath(setup_.appDir, setup_.machine); }

void Xray::publish(const StatusPack& pack) {
    std::lock_guard<std::mutex> lock(publishMutex_);
    statusSubject_.get_subscriber().on_next(pack);
}

rx::observable<bool> Xray::connect(const Config& config, const std::string& server, const ServerLocation& location,
                                   const ConnectionPreset& preset, bool alreadyRunning, std::uint64_t attempt) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connectionInfo_ = {};
    }
    auto guard = guard_;
    if (alreadyRunning) {
        // A tunnel found running (after a restart) is watched like one started here, so that
        // its dropping is seen; it is never started again here.
        return rx::observable<>::defer([this, guard, attempt] {
            guard->run([&] {
                attempt_ = attempt;
                startPolling();
            });
            return rx::observable<>::just(true);
        });
    }
    return rx::observable<>::defer([this, guard, config, server, location, preset, attempt, tkxd = services_.tkxd] {
        SingBoxSettings settings;
        if (!guard->run([&] {
                attempt_ = attempt;
                settings = writeConfigAndStart(config, server, location, preset);
            }))
            return rx::observable<>::empty<bool>();
        // A refused start is a failed attempt, which the controller retries. A start taken is
        // followed by a status request at once, and the polls go on from there.
        return rx::observable<>::defer([settings, tkxd] { return tkxd->startVpn(settings); })
            .flat_map([this, guard](bool started) {
                if (!started)
                    return rx::observable<>::error<bool>(std::runtime_error("tkxd refused to start the TLS tunnel"));
                guard->run([&] {
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            if (!statusTimer_.isActive()) return;
                            statusTimer_.start();
                            pollStatus();
                        },
                        Qt::QueuedConnection);
                });
                return rx::observable<>::just(true);
            });
    });
}

SingBoxSettings Xray::writeConfigAndStart(const Config& config, const std::string& server,
                                          const ServerLocation& location, const ConnectionPreset& preset) {
    const std::string endpoint = location.xray_ip.empty() ? server : location.xray_ip;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        endpointHost_ = endpoint;
        preset_ = preset;
    }
    publish(StatusPack{CONNECTING, nullptr, attempt_});
    const bool localNetworks = settings_->localNetworkAllowed();
    const std::string address = pickUnusedTunnelAddress();

    // The new writer empties the file before the old one goes.
    auto writer = std::make_unique<ConfigFileWriter>("vexlink.json");
    ConfigFileWriter& file = *writer;
    std::unique_ptr<ConfigFileWriter> previous;
    const std::string iface = tunnelNamePrefix + randomString(8);
    const std::string dns = preset.dnsServer.empty() ? config.dns1 : preset.dnsServer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = std::move(configWriter_);
        configWriter_ = std::move(writer);
        configPath_ = file.filePath();
    }
    previous.reset();

    SingBoxInput input;
    input.templateText = config.xray_template;
    input.interfaceName = iface;
    input.tunnelAddress = address;
    input.tunnelDns = dns;
    input.endpointHost = endpoint;
    input.preset = preset;
    input.locationPort = location.xray_port;
    input.serverName = location.xray_sni;
    input.localNetworksAllowed = localNetworks;
    input.windows10OrLater = setup_.machine.windows10OrLater;
    file.write(buildSingBoxConfig(input));
    file.close();

    SingBoxSettings settings;
    settings.singbox_path = corePath();
    settings.config_file = file.filePath();
    settings.enable_ipv6 = config.enable_ipv6;
    settings.mtu = config.mtu;
    settings.dns1 = dns;
    settings.endpoint = endpoint;
    settings.local_networks_allowed = localNetworks;
    settings.local_address = address;
    settings.check_connection_url = config.check_url;
    settings.iface_name = iface;
    startPolling();
    return settings;
}

void Xray::startPolling() {
    requests_.open();
    emit startVpnStatusCheck();
}

void Xray::stopPolling() { emit stopVpnStatusCheck(); }

// Each timer tick, on the GUI thread. While an answer is outstanding (a daemon that hangs) no
// other request starts, so a hung daemon costs one thread, not one per tick. Once a disconnect
// has closed the requests, the timer stops too.
void Xray::pollStatus() {
    if (pollInFlight_) return;
    if (!requests_.enter()) {
        statusTimer_.stop();
        return;
    }
    pollInFlight_ = true;
    const std::uint64_t attempt = attempt_;
    auto guard = guard_;
    auto done = [this, guard] {
        guard->run([&] { pollInFlight_ = false; });
        // Not through the guard: a disconnect waiting for this request may hold it.
        requests_.leave();
    };
    rx::composite_subscription run;
    subscriptions_.add(run);
    rx::observable<>::defer([tkxd = services_.tkxd] { return tkxd->getVpnStatus(); })
        .subscribe_on(setup_.worker)
        .subscribe(
            run,
            [this, guard, attempt](const Tkxd::VpnStatus& status) {
                guard->run([&] { onDaemonStatus(status, attempt); });
            },
            [done](rx::error_ptr) { done(); }, [done] { done(); });
}

void Xray::onDaemonStatus(const Tkxd::VpnStatus& status, std::uint64_t attempt) {
    if (status.state == CONNECTED) {
        if (auto adapter = findAdapterByAddress(status.ip_address)) {
            std::lock_guard<std::mutex> lock(mutex_);
            connectionInfo_ = ConnectionInfo{};
            connectionInfo_.interfaceName = adapter->adapterName;
        }
    }
    const int interval = status.state == CONNECTING ? kConnectingStatusIntervalMs : kStatusIntervalMs;
    QMetaObject::invokeMethod(this, [this, interval] {
        if (statusTimer_.isActive() && statusTimer_.interval() != interval) statusTimer_.start(interval);
    });
    // The daemon's ERROR counts as DISCONNECTED with its text as the failure, so the attempt
    // is made again.
    rx::error_ptr error;
    if (!isKnownDaemonState(status.daemon_state))
        error = std::make_exception_ptr(std::runtime_error(status.error_message));
    publish(StatusPack{status.state, error, attempt});
}

rx::observable<bool> Xray::disconnect() {
    auto guard = guard_;
    return rx::observable<>::create<bool>([this, guard, tkxd = services_.tkxd](rx::subscriber<bool> s) {
        const bool alive = guard->run([&] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connectionInfo_ = {};
            }
            stopPolling();
        });
        if (!alive) return s.on_completed();
        // A status request on its way ends first: none reaches the daemon, or is reported, after
        // the disconnect.
        if (!requests_.close(kRequestWait)) qWarning() << "Xray: a status request was not answered in time";

        bool stopped = false;
        rx::error_ptr failure;
        try {
            stopped = tkxd->stopVpn().as_blocking().first();
        } catch (...) {
            failure = std::current_exception();
        }
        // Answered or not, DISCONNECTED is reported: a back-end left polling after a failed stop
        // would report a tunnel nobody asked for.
        guard->run([&] {
            {
                // A status answer that was on its way as the disconnect began may have filled it.
                std::lock_guard<std::mutex> lock(mutex_);
                connectionInfo_ = {};
            }
            publish(StatusPack{DISCONNECTED, nullptr, attempt_});
            if (!failure) {
                // The configuration holds the tunnel's credentials; the core has read it.
                std::string path;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    path.swap(configPath_);
                }
                if (!path.empty()) QFile::remove(QString::fromStdString(path));
            }
        });
        if (failure) return s.on_error(failure);
        s.on_next(stopped);
        s.on_completed();
    });
}

rx::observable<bool> Xray::checkConnection(const Config&) {
    return rx::observable<>::defer([tkxd = services_.tkxd] { return tkxd->getVpnStatus(); })
        .map([](const Tkxd::VpnStatus& status) { return status.state == CONNECTED; });
}

// The daemon runs the TLS tunnel core, connected or still connecting.
rx::observable<bool> Xray::tunnelStarted(const Config&) {
    return rx::observable<>::defer([tkxd = services_.tkxd] { return tkxd->getVpnStatus(); })
        .map([](const Tkxd::VpnStatus& status) { return status.state == CONNECTED || status.state == CONNECTING; });
}

bool Xray::quiet() const { return requests_.idle(); }
