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
      setup_(std::move(setup)) {}

Xray::~Xray() {
    guard_->end();
    requests_->close(std::chrono::milliseconds(0));
    stopPolling();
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
        clearConnectionInfo();
    }
    auto guard = guard_;
    if (alreadyRunning) {
        // A tunnel found running (after a restart) is watched like one started here, so that
        // its dropping is seen; it is never started again here.
        return rx::observable<>::defer([this, guard, attempt] {
            guard->run([&] {
                attempt_ = attempt;
                startPolling(std::chrono::milliseconds(kConnectingStatusIntervalMs));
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
                    std::lock_guard<std::mutex> lock(pollMutex_);
                    // Polling stopped meanwhile (a disconnect): it stays stopped.
                    if (poller_) schedulePoll(++pollRound_, std::chrono::steady_clock::now());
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
    // The first poll waits for the start's answer: asked before the daemon took the start, the
    // tunnel's state would read as a tunnel gone.
    startPolling(std::nullopt);
    return settings;
}

void Xray::startPolling(std::optional<std::chrono::milliseconds> first) {
    requests_->open();
    std::lock_guard<std::mutex> lock(pollMutex_);
    if (!poller_) poller_ = setup_.worker.create_worker();
    pollInterval_ = std::chrono::milliseconds(kConnectingStatusIntervalMs);
    ++pollRound_;
    if (first) schedulePoll(pollRound_, std::chrono::steady_clock::now() + *first);
}

void Xray::stopPolling() {
    std::optional<rx::schedulers::worker> poller;
    {
        std::lock_guard<std::mutex> lock(pollMutex_);
        ++pollRound_;
        poller.swap(poller_);
    }
    if (poller) poller->unsubscribe();
}

// With pollMutex_ held. The poll reaches the object only through its guard: the worker may still
// be running it as the object goes.
void Xray::schedulePoll(std::uint64_t round, std::chrono::steady_clock::time_point due) {
    poller_->schedule(due, [this, round, guard = guard_, requests = requests_, tkxd = services_.tkxd] {
        pollStatus(round, guard, requests, tkxd);
    });
}

// On the kept worker, one poll after the other: while an answer is outstanding (a daemon that
// hangs) no other request starts. The next poll is due an interval after this one began. Once a
// disconnect has closed the requests, or polling has stopped, nothing more is asked.
void Xray::pollStatus(std::uint64_t round, const std::shared_ptr<OwnerGuard>& guard,
                      const std::shared_ptr<RequestGate>& requests, const std::shared_ptr<Tkxd>& tkxd) {
    std::uint64_t attempt = 0;
    bool ask = false;
    guard->run([&] {
        {
            std::lock_guard<std::mutex> lock(pollMutex_);
            if (round != pollRound_) return;
        }
        ask = requests->enter();
        attempt = attempt_;
    });
    if (!ask) return;
    const auto began = std::chrono::steady_clock::now();
    std::optional<Tkxd::VpnStatus> answer;
    // The request waits for the daemon without holding the object. A failed one is not reported:
    // the next poll asks again.
    tkxd->getVpnStatus().subscribe([&](const Tkxd::VpnStatus& status) { answer = status; }, [](rx::error_ptr) {});
    guard->run([&] {
        std::optional<std::chrono::milliseconds> pace;
        if (answer) pace = onDaemonStatus(*answer, attempt);
        std::lock_guard<std::mutex> lock(pollMutex_);
        if (round != pollRound_ || !poller_) return;
        if (pace) pollInterval_ = *pace;
        schedulePoll(round, began + pollInterval_);
    });
    // Not through the guard: a disconnect waiting for this request may hold it.
    requests->leave();
}

// Every answer is reported as it came, also one that repeats the last (the controller's owner
// decides what is news).
std::chrono::milliseconds Xray::onDaemonStatus(const Tkxd::VpnStatus& status, std::uint64_t attempt) {
    if (status.state == CONNECTED) lookUpAdapter(status.ip_address);
    // The daemon's ERROR counts as DISCONNECTED with its text as the failure, so the attempt
    // is made again.
    rx::error_ptr error;
    if (!isKnownDaemonState(status.daemon_state))
        error = std::make_exception_ptr(std::runtime_error(status.error_message));
    publish(StatusPack{status.state, error, attempt});
    return std::chrono::milliseconds(status.state == CONNECTING ? kConnectingStatusIntervalMs : kStatusIntervalMs);
}

// Each look lists the machine's adapters, so a connection that stays up is not looked at again
// with every answer: once found, an address is not looked up again, and one not found is looked up
// with the next few answers only (its adapter may come just after the address).
void Xray::lookUpAdapter(const std::string& address) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (address != adapterAddress_) {
            adapterAddress_ = address;
            adapterLooks_ = 0;
        } else if (!connectionInfo_.interfaceName.empty() || adapterLooks_ >= kAdapterLooks) {
            return;
        }
        ++adapterLooks_;
    }
    const auto adapter = findAdapterByAddress(address);
    if (!adapter) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (address != adapterAddress_) return;  // a connect or disconnect came meanwhile
    connectionInfo_ = ConnectionInfo{};
    connectionInfo_.interfaceName = adapter->adapterName;
}

// With mutex_ held.
void Xray::clearConnectionInfo() {
    connectionInfo_ = {};
    adapterAddress_.clear();
    adapterLooks_ = 0;
}

rx::observable<bool> Xray::disconnect() {
    auto guard = guard_;
    return rx::observable<>::create<bool>([this, guard, tkxd = services_.tkxd](rx::subscriber<bool> s) {
        const bool alive = guard->run([&] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                clearConnectionInfo();
            }
            stopPolling();
        });
        if (!alive) return s.on_completed();
        // A status request on its way ends first: none reaches the daemon, or is reported, after
        // the disconnect.
        if (!requests_->close(kRequestWait)) qWarning() << "Xray: a status request was not answered in time";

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
                clearConnectionInfo();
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

bool Xray::quiet() const { return requests_->idle(); }
