// The controller's core: construction, the account-data subscriptions, the back-end in use and
// the relay of its states into the status stream.
#include "vpn/VpnController.h"
#include "common/dropped_error.h"

#include <QCoreApplication>
#include <QDebug>

#include <algorithm>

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
      daemonRequests_(worker_) {}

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
    // The stored choice is in force before anything can connect: a kill switch shown on must
    // block from the first attempt after a start or a sign-in, not only once it is toggled.
    killSwitch().setEnabled(settings().killSwitch());
    Weak weak = weak_from_this();
    // A block the user counts on and that is not there is an error of the connection: the
    // page leaves its calm state and tries again (the switch itself retries too).
    killSwitch().setEngageFailureHandler([weak](std::exception_ptr error) {
        if (auto self = weak.lock()) self->status_.publish(StatusPack{self->status_.last(), error});
    });
    killSwitch().setBlockMissingHandler([weak](bool missing) {
        if (auto self = weak.lock()) self->killSwitchBlockMissing_.get_subscriber().on_next(missing);
    });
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
    killSwitch().shutdown();
    initialized_ = false;
    subscriptions_.clear();
    cancelAttempt();
    routeSplitMode_ = 0;
    // The page's choice of location lasts for one signed-in session, like the attempt it steers.
    preferSavedLocation_ = false;
}

rx::observable<StatusPack> VpnController::status() { return status_.observable(); }

rx::observable<bool> VpnController::killSwitchBlockMissing() {
    return killSwitchBlockMissing_.get_observable().distinct_until_changed();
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
    status_.deliver();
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
