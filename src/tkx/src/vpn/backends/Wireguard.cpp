// The WireGuard back-end's life: connect, the polls until the tool reports a handshake, the
// watch of the tunnel service, disconnect, and DNS-leak protection around them. The service
// commands are in WireguardService.cpp, the configuration file in WireguardConfigWriter.cpp.
#include "vpn/backends/Wireguard.h"
#include "common/dropped_error.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <optional>
#include <stdexcept>

#include "common/random_string.h"
#include "common/service_status.h"
#include "daemon/Tkxd.h"
#include "settings/ISettingsRepository.h"
#include "vpn/backends/TunnelLogFile.h"
#include "vpn/backends/TunnelLogging.h"
#include "vpn/backends/WireguardToolReport.h"

Wireguard::Wireguard(int protocolId, VpnServices services, TunnelBackendSetup setup, QObject* parent)
    : QObject(parent),
      services_((services.require("the VexLink back-end"), std::move(services))),
      settings_(services_.settings),
      setup_(std::move(setup)),
      tools_(wireguardTools(protocolId, setup_.appDir, setup_.machine)),
      tunnelLog_(
          std::make_shared<TunnelLogFile>(QString::fromStdString(setup_.logsDir + "/" + tools_.logPrefix + ".log"))),
      pollTimer_(this),
      waitTimer_(this),
      serviceWatch_(this, [this] { watchService(); }) {
    session_.serviceName = tools_.serviceNameBase + session_.tunnelName;

    pollTimer_.setInterval(kConnectingPollIntervalMs);
    QObject::connect(&pollTimer_, &QTimer::timeout, this, &Wireguard::poll);
    QObject::connect(this, &Wireguard::disconnected, &pollTimer_, &QTimer::stop);
    QObject::connect(this, &Wireguard::stopTimer, this, [this] { serviceWatch_.stop(); });
    QObject::connect(this, &Wireguard::stopTimer, &pollTimer_, &QTimer::stop);
    QObject::connect(this, &Wireguard::connected, &pollTimer_, &QTimer::stop);
    QObject::connect(this, &Wireguard::connected, this, &Wireguard::runToolOnce);
    QObject::connect(this, &Wireguard::stopTimer, &waitTimer_, &QTimer::stop);
    waitTimer_.setInterval(kWaitIntervalMs);
    QObject::connect(&waitTimer_, &QTimer::timeout, this, [this] {
        qCInfo(connectionProcess) << "Waiting for connection...";
        logTunnelServiceState();
    });
    QObject::connect(this, &Wireguard::connected, this, [this] {
        waitTimer_.stop();
        if (!active_) return;
        startServiceWatch();
        qCInfo(connectionProcess) << "Connection established!";
    });
    QObject::connect(this, &Wireguard::startTimer, this, [this] {
        pollTimer_.start(pollIntervalMs_.load());
        waitTimer_.start();
    });
}

Wireguard::~Wireguard() {
    guard_->end();
    requests_->close(std::chrono::milliseconds(0));
    subscriptions_.unsubscribe();
    std::lock_guard<std::mutex> lock(mutex_);
    installSubscription_.unsubscribe();
}

rx::observable<StatusPack> Wireguard::status() { return statusSubject_.get_observable(); }

Wireguard::Session Wireguard::session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
}

// Asked by every poll and check: only the name is copied.
std::string Wireguard::tunnelName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_.tunnelName;
}

std::string Wireguard::serviceName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_.serviceName;
}

ConnectionInfo Wireguard::connectionInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_.connectionInfo;
}

std::chrono::milliseconds Wireguard::leakProtectionDelay() const { return std::chrono::milliseconds(kDnsLeakDelayMs); }

void Wireguard::publish(const StatusPack& pack) {
    std::lock_guard<std::mutex> lock(publishMutex_);
    statusSubject_.get_subscriber().on_next(pack);
}

rx::observable<bool> Wireguard::connect(const Config& config, const std::string& server, const ServerLocation& location,
                                        const ConnectionPreset& preset, bool alreadyRunning, std::uint64_t attempt) {
    if (alreadyRunning) return attach(server, location, preset, config, attempt);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        session_.connectionInfo = {};
    }
    auto guard = guard_;
    return rx::observable<>::create<bool>([this, guard, config, server, location, preset,
                                           attempt](rx::subscriber<bool> s) {
        std::string dataDir;
        std::shared_ptr<Tkxd> tkxd;
        rx::composite_subscription lifetime;
        const bool alive = guard->run([&] {
            attempt_ = attempt;
            const std::string name = "vexlink" + randomString(8);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                session_.serverAddress =
                    preset.implementationId == VPN_PROTOCOL_VEXLINK_RANDOM && !location.awg_ip.empty() ? location.awg_ip
                                                                                                       : server;
                session_.preset = preset;
                session_.location = location;
                session_.config = config;
                session_.tunnelName = name;
                session_.serviceName = tools_.serviceNameBase + name;
            }
            qInfo().noquote() << "Wireguard: new tunnel name:" << QString::fromStdString(name);
            dataDir = setup_.dataDir;
            tkxd = services_.tkxd;
            lifetime = subscriptions_;
        });
        if (!alive) return s.on_completed();

        // The daemon's answers are waited for here, without holding the object.
        cleanupConfigFiles(tkxd, dataDir, lifetime);

        guard->run([&] {
            requests_->open();
            if (isTunnelServiceRunning()) {
                pollIntervalMs_ = kPollIntervalMs;
                publish(StatusPack{CONNECTED, nullptr, attempt});
            } else {
                pollIntervalMs_ = kConnectingPollIntervalMs;
                qInfo() << "Is Wireguard service exists:" << isTunnelServiceRunning();
                rx::composite_subscription run;
                subscriptions_.add(run);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    installSubscription_ = run;
                }
                // The tunnel's state is asked for as soon as the service is installed, and the
                // polls go on from there.
                const std::uint64_t install = installs_->begin();
                manageTunnelService(false)
                    .finally([installs = installs_, install] { installs->end(install); })
                    .subscribe_on(setup_.worker)
                    .subscribe(
                        run,
                        [this, guard](const TaskStatusPack&) {
                            guard->run([&] {
                                QMetaObject::invokeMethod(
                                    this,
                                    [this] {
                                        if (!pollTimer_.isActive()) return;
                                        pollTimer_.start();
                                        poll();
                                    },
                                    Qt::QueuedConnection);
                            });
                        },
                        [this, guard, attempt](rx::error_ptr error) {
                            guard->run([&] { publish(StatusPack{DISCONNECTED, error, attempt}); });
                        });
            }
            active_.exchange(true);
            emit startTimer();
        });
        s.on_next(true);
        s.on_completed();
    });
}

// Attaches to the tunnel the running-tunnel check found (one an ended program left, up or still
// waiting for its handshake): it is polled until the tool reports the handshake, then watched and
// taken down like one started here, but never made again: without such a tunnel the attach fails.
rx::observable<bool> Wireguard::attach(const std::string& server, const ServerLocation& location,
                                       const ConnectionPreset& preset, const Config& config, std::uint64_t attempt) {
    auto guard = guard_;
    return rx::observable<>::defer([this, guard, config, server, location, preset, attempt]() -> rx::observable<bool> {
        bool attached = false;
        guard->run([&] {
            if (active_ || !isTunnelServiceRunning()) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                session_.serverAddress = server;
                session_.preset = preset;
                session_.location = location;
                session_.config = config;
            }
            qInfo().noquote() << "Wireguard: attached to the running tunnel" << QString::fromStdString(tunnelName());
            attempt_ = attempt;
            requests_->open();
            pollIntervalMs_ = kConnectingPollIntervalMs;
            active_.exchange(true);
            emit startTimer();
            attached = true;
        });
        if (attached) return rx::observable<>::just(true);
        return rx::observable<>::error<bool>(std::runtime_error("the running tunnel is gone"));
    });
}

// A tunnel service of this protocol that runs for a configuration file of an earlier
// connection (an ended program's) becomes the tunnel of this back-end, so that it is found,
// shown and taken down whatever its name. Only while no connection of its own is active.
void Wireguard::adoptRunningTunnel() {
    if (active_ || setup_.dataDir.empty() || isTunnelServiceRunning()) return;
    const QDir dir(QString::fromStdString(setup_.dataDir));
    for (const QFileInfo& file : dir.entryInfoList({"vexlink*.conf"}, QDir::Files, QDir::Name)) {
        const std::string base = file.fileName().section('.', 0, 0).toStdString();
        const std::string service = tools_.serviceNameBase + base;
        if (!isServiceRunning(QString::fromStdString(service).toStdWString())) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            session_.tunnelName = base;
            session_.serviceName = service;
            session_.configPath = file.absoluteFilePath().toStdString();
            session_.connectionInfo = {};
        }
        qInfo().noquote() << "Wireguard: found the running tunnel" << QString::fromStdString(base);
        return;
    }
}

// Each pollTimer tick, on the GUI thread. A reply still outstanding (a daemon that does not
// answer) is waited for instead of starting another request beside it. Once a disconnect has
// closed the requests, the timer stops too.
void Wireguard::poll() {
    if (pollInFlight_ || !active_) return;
    if (!requests_->enter()) {
        pollTimer_.stop();
        return;
    }
    pollInFlight_ = true;
    auto guard = guard_;
    rx::composite_subscription run;
    subscriptions_.add(run);
    const std::uint64_t attempt = attempt_;
    auto done = [this, guard, requests = requests_] {
        guard->run([&] { pollInFlight_ = false; });
        requests->leave();
    };
    const std::string tool = tools_.toolCommand;
    rx::observable<>::defer([tool, tkxd = services_.tkxd] { return tkxd->execute(tool, false); })
        .subscribe_on(setup_.worker)
        .subscribe(
            run,
            [this, guard, attempt](const TaskStatusPack& pack) { guard->run([&] { onToolReport(pack, attempt); }); },
            [done](rx::error_ptr) { done(); }, [done] { done(); });
}

// Only the watch's own polls of the attempt it follows now move it on: a check of the tunnels
// reads the tool's report too, and a poll of an earlier attempt answered after the next attempt's
// connect (one that came without a teardown, as after a failed attempt) read the tunnel being made
// now. Neither may report that tunnel or end its polls.
void Wireguard::onToolReport(const TaskStatusPack& pack, std::uint64_t attempt) {
    if (attempt != attempt_) return;
    const PROTOCOL_STATUS v = parseTunnelState(pack);
    if (v == CONNECTED && active_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            session_.connectionInfo.interfaceName = session_.tunnelName;
        }
        emit connected();
    }
    if (active_ && v == DISCONNECTED) {
        QMetaObject::invokeMethod(&pollTimer_, [this] { pollTimer_.stop(); });
        publish(StatusPack{DISCONNECTED, std::make_exception_ptr(std::runtime_error("Vexlink connection shut down")),
                           attempt});
    }
    publish(StatusPack{v, nullptr, attempt});
}

rx::observable<PROTOCOL_STATUS> Wireguard::queryTunnelState() {
    auto guard = guard_;
    const std::string tool = tools_.toolCommand;
    return rx::observable<>::defer([tool, tkxd = services_.tkxd] { return tkxd->execute(tool, false); })
        .subscribe_on(setup_.worker)
        .map([this, guard](const TaskStatusPack& pack) {
            PROTOCOL_STATUS v = DISCONNECTED;
            guard->run([&] { v = parseTunnelState(pack); });
            return v;
        });
}

PROTOCOL_STATUS Wireguard::parseTunnelState(const TaskStatusPack& pack) {
    const QString text = QString::fromStdString(pack.message);
    // No tunnel reported. An idle back-end that is only asked (the running-tunnel check at the
    // start) stops nothing: another protocol's tunnel may be up with DNS-leak protection on. One
    // that makes a tunnel is still making it, unless its service has gone.
    if (text.isEmpty()) return active_ && !tunnelServiceGone(isTunnelServiceRunning()) ? CONNECTING : DISCONNECTED;
    const std::string name = tunnelName();
    const bool handshake = toolReportsHandshake(text, QString::fromStdString(name));
    if (!isTunnelServiceRunning()) return tunnelServiceGone(false) ? DISCONNECTED : CONNECTING;
    return handshake ? CONNECTED : CONNECTING;
}

rx::observable<bool> Wireguard::checkConnection(const Config&) {
    auto guard = guard_;
    return rx::observable<>::defer([this, guard] {
               guard->run([&] { adoptRunningTunnel(); });
               return queryTunnelState();
           })
        .map([](PROTOCOL_STATUS v) { return v == CONNECTED; });
}

// A tunnel service of this protocol runs, its handshake done or not.
rx::observable<bool> Wireguard::tunnelStarted(const Config&) {
    auto guard = guard_;
    return rx::observable<>::defer([this, guard] {
        bool running = false;
        guard->run([&] {
            adoptRunningTunnel();
            running = isTunnelServiceRunning();
        });
        return rx::observable<>::just(running);
    });
}

// The tunnel being made has no service any more (`running`, as just asked), and no installation
// is under way that would make it: it went before its handshake (the service ended, the daemon
// restarted).
bool Wireguard::tunnelServiceGone(bool running) { return active_ && !running && installs_->idle(); }

bool Wireguard::isTunnelServiceRunning() {
    return isServiceRunning(QString::fromStdString(serviceName()).toStdWString());
}

void Wireguard::logTunnelServiceState() {
    qCInfo(connectionProcess) << "tkxvexlink is running =" << isTunnelServiceRunning();
}

// A state that changed before the watch began is seen by the first look.
void Wireguard::startServiceWatch() {
    serviceWatch_.watch(QString::fromStdString(serviceName()).toStdWString());
    watchService();
}

// After each change of the tunnel service's state, on the GUI thread: a tunnel service that has
// gone is taken down completely, and reported lost unless a disconnect is under way.
void Wireguard::watchService() {
    if (isTunnelServiceRunning()) return;
    serviceWatch_.stop();
    if (!requests_->enter()) return;
    auto guard = guard_;
    rx::composite_subscription run;
    subscriptions_.add(run);
    const std::uint64_t attempt = attempt_;
    manageTunnelService(true)
        .subscribe_on(setup_.worker)
        .finally([this, guard, attempt, requests = requests_] {
            guard->run([&] {
                if (active_)
                    publish(StatusPack{DISCONNECTED, std::make_exception_ptr(std::runtime_error("tq utils failed")),
                                       attempt});
            });
            requests->leave();
        })
        .subscribe(
            run, [](const TaskStatusPack&) {}, dropError("Wireguard: the tunnel utilities"));
}

void Wireguard::runToolOnce() {
    if (!active_ || !requests_->enter()) return;
    rx::composite_subscription run;
    subscriptions_.add(run);
    const std::string tool = tools_.toolCommand;
    rx::observable<>::defer([tool, tkxd = services_.tkxd] { return tkxd->execute(tool, false); })
        .subscribe_on(setup_.worker)
        .finally([requests = requests_] { requests->leave(); })
        .subscribe(
            run, [](const TaskStatusPack&) {}, dropError("Wireguard: the tunnel tool"));
}

// Polling ends at the call, and the back-end is reset when the teardown ends, whether it
// succeeded or failed: a back-end left polling after a failed teardown would report a tunnel
// that comes up after the user turned it off. The polls and tool runs on their way end first,
// and an installation still under way: a teardown that overtook it would leave its tunnel running.
rx::observable<bool> Wireguard::disconnect() {
    active_.exchange(false);  // no poll starts from here on
    emit stopTimer();
    auto guard = guard_;
    auto reset = [this, guard] {
        guard->run([&] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                installSubscription_.unsubscribe();
                session_.connectionInfo = {};
            }
            emit disconnected();
        });
    };
    auto teardown = manageTunnelService(true);
    return rx::observable<>::defer([installs = installs_, requests = requests_, teardown] {
               if (!requests->close(kRequestWait))
                   qWarning() << "Wireguard: a request of the tunnel's watch was not answered in time";
               if (!installs->waitIdle(kInstallWait))
                   qWarning() << "Wireguard: taking the tunnel down with its installation still under way";
               return teardown;
           })
        .tap([](const TaskStatusPack&) {}, [reset](rx::error_ptr) { reset(); }, [] {})
        .concat_map([reset, tkxd = services_.tkxd](const TaskStatusPack&) {
            reset();
            return rx::observable<>::defer([tkxd] { return tkxd->macDropDns(); });
        });
}

bool Wireguard::quiet() const { return requests_->idle() && installs_->idle(); }
