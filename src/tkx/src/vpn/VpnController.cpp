// The controller's core: construction, the account-data subscriptions, the back-end in use and
// the relay of its states into the status stream.
#include "vpn/VpnController.h"
#include "common/dropped_error.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

#include "daemon/Tkxd.h"
#include "repository/ITKXRepository.h"
#include "settings/ISettingsRepository.h"
#include "vpn/ConnectionSelection.h"
#include "vpn/ISplitTunnelController.h"

VpnController::VpnController(VpnServices services, std::shared_ptr<ITKXRepository> repository,
                             std::shared_ptr<ISplitTunnelController> splitTunnel, VpnControllerSetup setup)
    : registry_(std::make_unique<VpnBackendRegistry>(std::move(services), std::move(repository), std::move(splitTunnel),
                                                     setup.factories)),
      worker_(setup.worker),
      retryClock_(setup.retryClock),
      daemonRequests_(worker_) {
    connectSubscription_.unsubscribe();  // no attempt yet
    // The stored choice is in force before anything can connect: the tray offers Connect at
    // sign-in, long before the account data are loaded and initialize runs. A kill switch
    // shown on blocks from the first attempt after a start.
    killSwitch().setEnabled(settings().killSwitch());
    killSwitch().setBlockMissingHandler(
        [missing = killSwitchBlockMissing_](bool value) { missing.get_subscriber().on_next(value); });
    // A block an ended program left behind is lifted, unless this start is about to connect
    // under the kill switch: then it guards that attempt from its first moment.
    const bool connectsAtStart = settings().autoConnect() && settings().killSwitch() && !settings().token().empty();
    killSwitch().learnDaemonState(connectsAtStart);
}

// Ends every pipeline, so none keeps working for (or retrying on behalf of) a controller that
// is gone; those already inside a handler find it gone through their weak reference.
VpnController::~VpnController() {
    subscriptions_.unsubscribe();
    disconnects_.unsubscribe();
    cancelAttempt();
    rx::composite_subscription relay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        relay = backendStatusSubscription_;
    }
    relay.unsubscribe();
}

rx::composite_subscription VpnController::track() {
    rx::composite_subscription child;
    subscriptions_.add(child);
    return child;
}

ISettingsRepository& VpnController::settings() const { return *registry_->settings(); }

ITKXRepository& VpnController::repository() const { return *registry_->repository(); }

IKillSwitchController& VpnController::killSwitch() const { return *registry_->killSwitch(); }

std::vector<std::string> VpnController::allowedAddresses(const Config& config) const {
    return buildAllowedAddresses(config, settings(), preferSavedLocation(), registry_->services().apiAddresses());
}

void VpnController::initialize() {
    if (initialized_) return;
    initialized_ = true;
    // A sign-in may have brought another choice than the one in force since the start. (A
    // kill switch that cannot put its block up is no error of the connection: the attempt
    // waits for the block, and the page is told through killSwitchBlockMissing.)
    killSwitch().setEnabled(settings().killSwitch());
    Weak weak = weak_from_this();
    watchDaemon();
    repository().cachedConfig().subscribe(
        track(),
        [weak](const Config& config) {
            if (auto self = weak.lock()) self->onStartupConfig(config);
        },
        dropError("VpnController: the start-up configuration"));
    repository().geoListsUpdated().subscribe(
        track(),
        [weak](bool) {
            if (auto self = weak.lock()) self->onGeoListsUpdated();
        },
        dropError("VpnController: the country lists update"));
    repository().configUpdates().subscribe(
        track(),
        [weak](const std::optional<Config>& config) {
            if (auto self = weak.lock()) self->chooseRouteSplitMode(config);
        },
        dropError("VpnController: the configuration updates"));
}

// After an update of the program, a saved allow-list location (or the "rb" location) is not
// kept: the user picks again.
void VpnController::onStartupConfig(const Config& config) {
    const std::string version = QCoreApplication::applicationVersion().toStdString();
    if (version != settings().appVersion()) {
        const std::string saved = settings().currentLocationCode();
        auto it = std::find_if(config.locations.begin(), config.locations.end(),
                               [&saved](const ServerLocation& l) { return l.code == saved; });
        if (it != config.locations.end() && (it->wl || saved == "RB" || saved == "rb"))
            settings().removeCurrentLocationCode();
    }
    settings().setAppVersion(version);
    if (auto preset = settings().findSavedPreset(config)) setCurrentBackend(preset->implementationId);
}

void VpnController::deinitialize() {
    // The attempt ends before the switch lets its block go (an attempt waiting for the block
    // would take that for a block no longer wanted).
    cancelAttempt();
    killSwitch().shutdown();
    // A sign-out leaves no block of ours: also not the DNS-leak protection a back-end still
    // holds for a connection lost before it (whichever protocol is chosen now).
    dropLeakProtection();
    initialized_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        daemonLostAt_.reset();
    }
    subscriptions_.clear();
    routeSplitMode_ = 0;
    // The page's choice of location lasts for one signed-in session, like the attempt it steers.
    preferSavedLocation_ = false;
}

rx::observable<StatusPack> VpnController::status() { return status_.observable(); }

rx::observable<bool> VpnController::killSwitchBlockMissing() {
    return killSwitchBlockMissing_.get_observable().distinct_until_changed();
}

rx::observable<bool> VpnController::daemonAvailable() {
    return registry_->services().tkxd->available().distinct_until_changed();
}

// While a connection depends on the daemon, and while the daemon could not be reached, it is
// asked (a question, cheap and safe to repeat) whether it is there: the daemon link tells
// what the calls find. A WireGuard tunnel that is up makes no call of its own, and a daemon
// gone makes none succeed.
void VpnController::watchDaemon() {
    Weak weak = weak_from_this();
    auto tkxd = registry_->services().tkxd;
    tkxd->available().observe_on(worker_).subscribe(
        track(),
        [weak](bool available) {
            if (auto self = weak.lock()) self->onDaemonAvailability(available);
        },
        dropError("VpnController: the daemon's availability"));
    rx::observable<>::interval(kDaemonWatchInterval, worker_)
        .subscribe(
            track(),
            [weak, tkxd](long) {
                auto self = weak.lock();
                if (!self || (self->status_.last() != CONNECTED && tkxd->isAvailable())) return;
                self.reset();
                try {
                    tkxd->isKillSwitchEnabled().as_blocking().first();
                } catch (...) {
                    // The daemon link tells what the call found.
                }
            },
            dropError("VpnController: the daemon watch"));
}

// A connection whose daemon is gone cannot be confirmed: it is shown lost (the kill switch
// wants its block, and the page says the service is not there). Once the daemon answers
// again, the tunnel is looked at: up, it is shown connected again; gone, it is lost with an
// error, which the page answers with a new attempt.
void VpnController::onDaemonAvailability(bool available) {
    std::optional<std::uint64_t> lostAt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!available) {
            if (status_.last() != CONNECTED) return;
            daemonLostAt_ = attempt_;
        } else {
            lostAt.swap(daemonLostAt_);
        }
    }
    if (!available) {
        qWarning() << "VpnController: the VPN service cannot be reached; the tunnel cannot be confirmed";
        statusHandler(StatusPack{CONNECTING, nullptr});
        return;
    }
    if (!lostAt) return;
    bool up = false;
    try {
        up = checkConnection().as_blocking().first();
    } catch (...) {
    }
    {
        // A connect or a disconnect of the user's meanwhile decides instead.
        std::lock_guard<std::mutex> lock(mutex_);
        if (attempt_ != *lostAt || status_.last() != CONNECTING) return;
    }
    if (up) statusHandler(StatusPack{CONNECTED, nullptr});
    else
        statusHandler(StatusPack{
            DISCONNECTED, std::make_exception_ptr(std::runtime_error("the tunnel did not outlast the VPN service"))});
}

rx::observable<PROTOCOL_STATUS> VpnController::currentStatus() { return rx::observable<>::just(status_.last()); }

std::shared_ptr<IVpn> VpnController::backend() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registry_->backend(currentBackendId_);
}

int VpnController::currentBackendId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return currentBackendId_;
}

void VpnController::setCurrentBackend(int id) {
    rx::composite_subscription relay, previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (id == currentBackendId_) return;
        currentBackendId_ = id;
        previous = backendStatusSubscription_;
        backendStatusSubscription_ = relay;
    }
    // Ended outside the lock: whatever ending runs must not find the controller held.
    previous.unsubscribe();
    auto backend = registry_->backend(id);
    if (!backend) return;
    // Subscribed outside the lock: a back-end that replays its state delivers it right here.
    Weak weak = weak_from_this();
    backend->status().subscribe(
        relay,
        [weak](const StatusPack& pack) {
            if (auto self = weak.lock()) self->statusHandler(pack);
        },
        [weak](rx::error_ptr error) {
            if (auto self = weak.lock()) self->status_.fail(error);
        },
        [weak] {
            if (auto self = weak.lock()) self->status_.complete();
        });
}

void VpnController::statusHandler(const StatusPack& pack) {
    const PROTOCOL_STATUS previous = status_.record(pack);
    if (pack.status == CONNECTED) {
        Weak weak = weak_from_this();
        repository().cachedConfig().subscribe(
            track(),
            [weak](const Config& config) {
                if (auto self = weak.lock()) self->onConnectedConfig(config);
            },
            [](rx::error_ptr error) {
                qWarning().noquote() << "HomePresenter::statusHandler an error occured:"
                                     << QString::fromStdString(rx::what(error));
            });
        repository().scheduleRefresh(kRefreshAfterConnectMs);
    } else if (previous == CONNECTED) {
        killSwitch().onConnectionLost();
    }
    // Without the kill switch nothing of ours blocks while no tunnel runs: DNS-leak protection
    // the back-end keeps for a lost connection goes (under the kill switch it stays with the
    // block until the user disconnects or signs out).
    if (pack.status == DISCONNECTED && !settings().killSwitch()) dropLeakProtection();
    status_.deliver();
}

void VpnController::dropLeakProtection() {
    for (int id : registry_->ids())
        if (auto backend = registry_->backend(id)) backend->dropLeakProtection();
}

void VpnController::onConnectedConfig(const Config& config) {
    auto splitTunnel = registry_->splitTunnel();
    sendInOrder([splitTunnel] { return splitTunnel->initializeSplitTunneling(); }, true, [](bool) {},
                [](rx::error_ptr error) {
                    qDebug().noquote() << "split_tunnel: initialization failed:"
                                       << QString::fromStdString(rx::what(error));
                });
    auto current = backend();
    killSwitch().onConnected(current ? current->connectionInfo() : ConnectionInfo{}, allowedAddresses(config));
    const int mode = routeSplitModeFor(config, settings());
    routeSplitMode_ = mode;
    applyRouteSplitMode(mode);
}
