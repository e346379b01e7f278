#include "vpn/Xray.h"

#include <QDebug>
#include <QFile>

#include <future>
#include <memory>
#include <stdexcept>

#include "common/network_interface_info.h"
#include "common/random_string.h"
#include "records/ProtocolTables.h"
#include "settings/ISettingsRepository.h"
#include "vpn/SingBoxConfig.h"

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
      dnsLeakRequests_(setup_.worker),
      statusTimer_(this) {
    QObject::connect(this, &Xray::startVpnStatusCheck, this,
                     [this] { statusTimer_.start(kConnectingStatusIntervalMs); });
    QObject::connect(this, &Xray::stopVpnStatusCheck, &statusTimer_, &QTimer::stop);
    QObject::connect(&statusTimer_, &QTimer::timeout, this, &Xray::pollStatus);
    statusTimer_.setInterval(kConnectingStatusIntervalMs);
}

Xray::~Xray() {
    guard_->end();
    subscriptions_.unsubscribe();
}

rx::observable<StatusPack> Xray::status() { return statusSubject_.get_observable(); }

ConnectionInfo Xray::connectionInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionInfo_;
}

std::string Xray::corePath() const { return tlsCorePath(setup_.appDir, setup_.machine); }

// A repeat of the last state is not told again, unless `always`: the first answer about a tunnel
// found at the start is told whatever it is, also the DISCONNECTED a subscriber was already
// given (the tunnel went between the check and the answer).
void Xray::publish(const StatusPack& pack, bool always) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!always && pack == lastPublished_) return;
        lastPublished_ = pack;
    }
    statusSubject_.get_subscriber().on_next(pack);
}

rx::observable<bool> Xray::connect(const Config& config, const std::string& server, const ServerLocation& location,
                                   const ConnectionPreset& preset, bool alreadyRunning) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connectionInfo_ = {};
    }
    auto guard = guard_;
    if (alreadyRunning) {
        // A tunnel found running (after a restart) is watched like one started here, so that
        // its dropping is seen; its first answer, whatever it is, is published.
        return rx::observable<>::defer([this, guard] {
            guard->run([&] { startPolling(true); });
            return rx::observable<>::just(true);
        });
    }
    return rx::observable<>::defer([this, guard, config, server, location, preset, tkxd = services_.tkxd] {
        SingBoxSettings settings;
        if (!guard->run([&] { settings = writeConfigAndStart(config, server, location, preset); }))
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
    {
        std::lock_guard<std::recursive_mutex> order(publishOrder_);
        publish(StatusPack{CONNECTING, nullptr});
    }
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
        tunnelDns_ = dns;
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
    startPolling(false);
    return settings;
}

// The first answer after a start or an attach is read whatever it is: a tunnel that went before it
// must not pass unseen. After an attach it is also told when it repeats the state subscribers last
// had (DISCONNECTED, from before the tunnel was found).
void Xray::startPolling(bool attach) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        polling_ = true;
        ++generation_;
        lastDaemonStatus_ = -1;
        tellFirstAnswer_ = attach;
    }
    emit startVpnStatusCheck();
}

void Xray::stopPolling() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        polling_ = false;
        ++generation_;
        lastDaemonStatus_ = 0;
    }
    emit stopVpnStatusCheck();
}

// Each timer tick, on the GUI thread. While an answer is outstanding (a daemon that hangs) no
// other request starts, so a hung daemon costs one thread, not one per tick.
void Xray::pollStatus() {
    unsigned long generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!polling_) return;
        generation = generation_;
    }
    if (pollInFlight_) return;
    pollInFlight_ = true;
    auto guard = guard_;
    auto done = [this, guard] { guard->run([&] { pollInFlight_ = false; }); };
    rx::composite_subscription run;
    subscriptions_.add(run);
    rx::observable<>::defer([tkxd = services_.tkxd] { return tkxd->getVpnStatus(); })
        .subscribe_on(setup_.worker)
        .observe_on(*services_.mainThread)
        .subscribe(
            run,
            [this, guard, generation](const Tkxd::VpnStatus& status) {
                guard->run([&] { onDaemonStatus(status, generation); });
            },
            [done](rx::error_ptr) { done(); }, [done] { done(); });
}

// One answer, on the GUI thread. An answer asked for before the latest connect or stop is
// dropped: it would put back a state that is no longer true.
void Xray::onDaemonStatus(const Tkxd::VpnStatus& status, unsigned long generation) {
    std::lock_guard<std::recursive_mutex> order(publishOrder_);
    bool enableDns = false;
    bool firstAnswer = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!polling_ || generation != generation_) return;
        if (status.daemon_state == lastDaemonStatus_) return;
        firstAnswer = lastDaemonStatus_ == -1 && tellFirstAnswer_;
        lastDaemonStatus_ = status.daemon_state;
        const int interval = status.state == CONNECTING ? kConnectingStatusIntervalMs : kStatusIntervalMs;
        if (statusTimer_.isActive() && statusTimer_.interval() != interval) statusTimer_.start(interval);
        if (status.state == CONNECTED) {
            if (auto adapter = findAdapterByAddress(status.ip_address)) {
                connectionInfo_ = ConnectionInfo{};
                connectionInfo_.interfaceName = adapter->adapterName;
            }
            enableDns = !dnsLeakProtectionOn_;
            dnsLeakProtectionOn_ = true;
        }
    }
    if (enableDns) enableDnsLeakProtection();
    // The daemon's ERROR counts as DISCONNECTED with its text as the failure, so the attempt
    // is made again.
    rx::error_ptr error;
    if (!isKnownDaemonState(status.daemon_state))
        error = std::make_exception_ptr(std::runtime_error(status.error_message));
    publish(StatusPack{status.state, error}, firstAnswer);
}

rx::observable<bool> Xray::disconnect() {
    auto guard = guard_;
    return rx::observable<>::create<bool>([this, guard, tkxd = services_.tkxd](rx::subscriber<bool> s) {
        // Answered (or dropped with the queue) once the DNS-leak-off request has been.
        auto leakOff = std::make_shared<std::promise<void>>();
        std::future<void> leakOffDone = leakOff->get_future();
        const bool alive = guard->run([&] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connectionInfo_ = {};
            }
            std::lock_guard<std::recursive_mutex> order(publishOrder_);
            // A status answer still on its way must not turn DNS-leak protection on again behind
            // the request that turns it off.
            stopPolling();
            disableDnsLeakProtection();
            dnsLeakRequests_.push([leakOff] { leakOff->set_value(); });
            std::lock_guard<std::mutex> lock(mutex_);
            dnsLeakProtectionOn_ = false;
        });
        if (!alive) return s.on_completed();

        bool stopped = false;
        rx::error_ptr failure;
        try {
            stopped = tkxd->stopVpn().as_blocking().first();
        } catch (...) {
            failure = std::current_exception();
        }
        // The stop ran beside the DNS-leak-off request; the disconnect ends once that has
        // reached the daemon too, so a quit after it leaves no block up.
        if (leakOffDone.wait_for(kDnsLeakOffWait) != std::future_status::ready)
            qWarning() << "Xray: DNS-leak protection off was not answered in time";
        // Answered or not, polling ends and DISCONNECTED is published: a back-end left polling
        // after a failed stop would report a tunnel nobody asked for.
        guard->run([&] {
            onTunnelStopped();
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

void Xray::onTunnelStopped() {
    std::lock_guard<std::recursive_mutex> order(publishOrder_);
    stopPolling();
    publish(StatusPack{DISCONNECTED, nullptr});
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

// Held under the publication order, like the turning on in onDaemonStatus, so the daemon ends
// with the request of whichever came last.
void Xray::dropLeakProtection() {
    std::lock_guard<std::recursive_mutex> order(publishOrder_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dnsLeakProtectionOn_) return;
        dnsLeakProtectionOn_ = false;
    }
    disableDnsLeakProtection();
}

void Xray::renewLeakProtection() {
    std::lock_guard<std::recursive_mutex> order(publishOrder_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dnsLeakProtectionOn_) return;
    }
    enableDnsLeakProtection();
}

bool Xray::quiet() const { return dnsLeakRequests_.idle(); }

void Xray::enableDnsLeakProtection() {
    std::string dns;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dns = tunnelDns_;
    }
    dnsLeakRequests_.push([dns, tkxd = services_.tkxd] { tkxd->enableDnsLeakProtection(dns).as_blocking().first(); });
}

void Xray::disableDnsLeakProtection() {
    dnsLeakRequests_.push([tkxd = services_.tkxd] { tkxd->disableDnsLeakProtection().as_blocking().first(); });
}
