// The controller's core: construction and the end, the account-data subscriptions, the sources
// turned into events for the connection's owner, the effects it returns carried out, and the
// back-end in use with the relay of its states.
#include "vpn/control/VpnController.h"
#include "common/dropped_error.h"

#include <QCoreApplication>
#include <QDebug>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <type_traits>

#include "common/mask_host_names.h"
#include "daemon/Tkxd.h"
#include "repository/ITKXRepository.h"
#include "settings/ISettingsRepository.h"
#include "vpn/ISplitTunnelController.h"
#include "vpn/control/ConnectionSelection.h"

using namespace connection;

VpnController::VpnController(VpnServices services, std::shared_ptr<ITKXRepository> repository,
                             std::shared_ptr<ISplitTunnelController> splitTunnel, VpnControllerSetup setup)
    : registry_(std::make_unique<VpnBackendRegistry>(std::move(services), std::move(repository), std::move(splitTunnel),
                                                     setup.factories)),
      worker_(setup.worker),
      retryClock_(setup.retryClock),
      timings_(setup),
      daemonRequests_(worker_),
      leakSwitch_(registry_->services().tkxd, worker_),
      events_(std::make_shared<EventSerializer>([this](const Event& event) { handle(event); })) {
    requestGate_->open();
    // Whatever reports back does so through the events, never through the controller itself, so
    // a report that comes after the end finds them closed and is dropped.
    std::weak_ptr<EventSerializer> events = events_;
    killSwitch().setAnswerHandler([events](const KillSwitchAnswer& answer) {
        if (auto e = events.lock()) e->post(answer);
    });
    leakSwitch_.setAnswerHandler([events](const LeakAnswer& answer) {
        if (auto e = events.lock()) e->post(answer);
    });
    // A block an ended program left behind is lifted, unless this start may connect under the
    // kill switch (connect at start, or a tunnel the ended program was making, found once the
    // account's data are loaded): then it stays until the start has decided, and guards that
    // connection from its first moment. Nothing is sent about the block before the daemon told
    // what it holds.
    const bool keepForStart = settings().killSwitch() && !settings().token().empty();
    post(StartQuestion{keepForStart}, EventSerializer::Wait::UntilHandled);
    // The stored choice is in force before anything can connect: the tray offers Connect at
    // sign-in, long before the account data are loaded and initialize runs.
    post(KillSwitchChoice{settings().killSwitch()}, EventSerializer::Wait::UntilHandled);
    // The daemon's link, signed in or not: its absence is told, and what it holds is learnt
    // again when it comes back.
    registry_->services().tkxd->available().distinct_until_changed().subscribe(
        work_,
        [events](bool present) {
            if (auto e = events.lock()) e->post(DaemonLink{present});
        },
        dropError("VpnController: the daemon's link"));
    // The first link is the start's own; each one after it may be a daemon that restarted.
    registry_->services()
        .tkxd->links()
        .filter([](std::uint64_t link) { return link > 1; })
        .subscribe(
            work_,
            [events](std::uint64_t) {
                if (auto e = events.lock()) e->post(DaemonRelinked{});
            },
            dropError("VpnController: the daemon's link"));
}

VpnController::~VpnController() {
    post(End{}, EventSerializer::Wait::UntilHandled);
    events_->close();
    // A teardown begun before the end (the quit's own, or that of a tunnel that came up behind its
    // stop) runs to its end first: its requests reach the daemon before the end, never after it.
    if (!teardowns_->waitIdle(kEndWait)) qWarning() << "VpnController: the end went on with a teardown under way";
    subscriptions_.unsubscribe();
    work_.unsubscribe();
    rx::composite_subscription relay;
    std::map<Timer, rx::composite_subscription> waits;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        relay = backendStatusSubscription_;
        waits.swap(waits_);
    }
    relay.unsubscribe();
    for (auto& [timer, wait] : waits) wait.unsubscribe();
    // Nothing of ours goes to the daemon after the end: what is on its way is waited for, what
    // is still queued is dropped.
    if (!requestGate_->close(kEndWait))
        qWarning() << "VpnController: the end went on with a request to the daemon still on its way";
    settleStops(false);
    answerStart(Found::None);
    answerEnd(endLeftNow());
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

// ---- the owner

void VpnController::post(Event event, EventSerializer::Wait wait) { events_->post(std::move(event), wait); }

void VpnController::handle(const Event& event) {
    ConnectionMachine::Effects effects;
    bool blockWanted = false;
    bool endSettled = false;
    EndLeft left;
    {
        std::lock_guard<std::mutex> lock(machineMutex_);
        effects = machine_.handle(event);
        blockWanted = machine_.desire() == Desire::Raise;
        endSettled = machine_.endSettled();
        left = machine_.endLeft();
        if (timings_.ownerStep) timings_.ownerStep(event, effects, machine_.state());
    }
    // While the kill switch wants the block, a tunnel is made only over the link the daemon
    // confirmed it on: a daemon that restarted before the owner heard of it holds none.
    registry_->services().tkxd->requireBlockFence(blockWanted);
    for (const Effect& effect : effects) run(effect);
    if (endSettled) answerEnd(left);
}

EndLeft VpnController::endLeftNow() const {
    std::lock_guard<std::mutex> lock(machineMutex_);
    return machine_.endLeft();
}

connection::ConnectionState VpnController::connectionState() const {
    std::lock_guard<std::mutex> lock(machineMutex_);
    return machine_.state();
}

void VpnController::haltForTesting() {
    events_->close();
    work_.unsubscribe();
}

bool VpnController::settled() const {
    if (workUnderWay_->load() > 0 || !daemonRequests_.idle() || !leakSwitch_.idle()) return false;
    for (int id : registry_->ids())
        if (auto backend = registry_->backend(id); backend && !backend->quiet()) return false;
    std::lock_guard<std::mutex> lock(machineMutex_);
    const ConnectionState& s = machine_.state();
    const BlockState& b = s.block;
    // Waiting for the block counts as work unless the daemon is away or a refused engage waits
    // for its retry: then only a timer or the daemon's return moves it.
    const bool waitingForBlock = (s.phase() == Phase::AwaitingBlock ||
                                  (s.phase() == Phase::TearingDown && !s.teardownStarted() && !s.teardownRetryArmed)) &&
                                 s.daemonPresent && !b.hold.retryArmed;
    const bool working = s.phase() == Phase::Preparing || s.phase() == Phase::Checking ||
                         (s.phase() == Phase::TearingDown && s.teardownStarted()) || waitingForBlock;
    return !working && b.hold.quiet() && !b.askInFlight && s.leak.hold.quiet();
}

void VpnController::run(const Effect& effect) {
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Publish>) {
                status_.publish(e.pack);
                if (e.pack.status == DISCONNECTED) settleStops(true);
            } else if constexpr (std::is_same_v<T, TellLoss>) {
                connectionLoss_.get_subscriber().on_next(e.loss);
            } else if constexpr (std::is_same_v<T, TellBlockMissing>) {
                killSwitchBlockMissing_.get_subscriber().on_next(e.missing);
            } else if constexpr (std::is_same_v<T, TellReleaseFailing>) {
                killSwitchReleaseFailing_.get_subscriber().on_next(e.failing);
            } else if constexpr (std::is_same_v<T, Prepare>) {
                prepare(e.attempt);
            } else if constexpr (std::is_same_v<T, ConnectBackend>) {
                connectBackend(e.attempt, e.backend);
            } else if constexpr (std::is_same_v<T, Attach>) {
                attach(e.attempt, e.backend);
            } else if constexpr (std::is_same_v<T, Teardown>) {
                teardown(e.backend);
            } else if constexpr (std::is_same_v<T, CallSwitch>) {
                callSwitch(e.call);
            } else if constexpr (std::is_same_v<T, SetSwitchEnabled>) {
                killSwitch().setEnabled(e.on);
            } else if constexpr (std::is_same_v<T, CallLeak>) {
                if (e.raise) leakSwitch_.raise();
                else leakSwitch_.lift();
            } else if constexpr (std::is_same_v<T, CheckTunnels>) {
                checkTunnels(e.forStart);
            } else if constexpr (std::is_same_v<T, StartAnswered>) {
                answerStart(e.found);
            } else if constexpr (std::is_same_v<T, Arm>) {
                arm(e);
            } else if constexpr (std::is_same_v<T, Cancel>) {
                cancel(e.timer);
            } else if constexpr (std::is_same_v<T, ConnectedWork>) {
                connectedWork();
            } else if constexpr (std::is_same_v<T, AfterDisconnect>) {
                afterDisconnect();
            } else if constexpr (std::is_same_v<T, CancelRefresh>) {
                repository().cancelScheduledRefresh();
            } else if constexpr (std::is_same_v<T, LogConnectError>) {
                qWarning().noquote() << QString::fromStdString("Connect error: " + maskHostNames(rx::what(e.error)));
            } else if constexpr (std::is_same_v<T, RethrowLogout>) {
                registry_->services().rethrowLogout(e.error);
            } else if constexpr (std::is_same_v<T, StopsSettled>) {
                settleStopsAfterQueuedRequests();
            }
        },
        effect);
}

// The wait of each timer: between attempts; before a refused request is asked again (a refused
// release sooner, then longer with each refusal in a row); after a failed call, until the daemon
// cannot carry it out any more; a tunnel's DNS-leak delay is its back-end's.
std::chrono::milliseconds VpnController::delayOf(const connection::Arm& a) const {
    switch (a.timer) {
        case Timer::Retry:
            return timings_.retryDelay;
        case Timer::BlockRetry:
        case Timer::LeakRetry:
        case Timer::TeardownRetry: {
            if (a.refused <= 0) return timings_.blockRetryDelay;
            auto delay = timings_.releaseRetryDelay;
            for (int i = 1; i < a.refused && delay < timings_.releaseRetryLimit; ++i) delay *= 2;
            return std::min(delay, timings_.releaseRetryLimit);
        }
        case Timer::BlockStray:
        case Timer::LeakStray: {
            // The guard's wait over DNS-leak protection doubles with each pass, up to the limit of
            // a refused release's.
            auto delay = timings_.strayWait;
            for (int i = 0; i < a.refused && delay < timings_.releaseRetryLimit; ++i) delay *= 2;
            return std::min(delay, std::max(timings_.strayWait, timings_.releaseRetryLimit));
        }
        case Timer::LeakDelay: {
            auto backend = registry_->backend(a.backend);
            return backend ? backend->leakProtectionDelay() : std::chrono::milliseconds(0);
        }
    }
    return timings_.retryDelay;
}

void VpnController::arm(const connection::Arm& a) {
    const auto delay = delayOf(a);
    if (delay <= std::chrono::milliseconds(0)) {
        // No wait: due as soon as the event that armed it has been handled.
        cancel(a.timer);
        post(TimerDue{a.timer, a.token});
        return;
    }
    rx::composite_subscription wait;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waits_[a.timer].unsubscribe();
        waits_[a.timer] = wait;
    }
    work_.add(wait);
    std::weak_ptr<EventSerializer> events = events_;
    const TimerDue due{a.timer, a.token};
    rx::observable<>::timer(delay, retryClock_)
        .subscribe(
            wait,
            [events, due](long) {
                if (auto e = events.lock()) e->post(due);
            },
            dropError("VpnController: a wait"));
}

void VpnController::cancel(Timer timer) {
    rx::composite_subscription wait;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = waits_.find(timer);
        if (it == waits_.end()) return;
        wait = it->second;
        waits_.erase(it);
    }
    wait.unsubscribe();
}

// ---- lifecycle

// The owner's session begins at the sign-in: a connect before the data (the tray's) is kept by the
// owner, which looks for a tunnel left running first. Signed in already, it changes nothing.
void VpnController::beginSession() { post(SignIn{}, EventSerializer::Wait::UntilHandled); }

void VpnController::initialize() {
    if (initialized_) return;
    initialized_ = true;
    // As beginSession, for a session whose sign-in was not told; and a sign-in may have brought
    // another choice than the one in force since the start.
    post(SignIn{}, EventSerializer::Wait::UntilHandled);
    post(KillSwitchChoice{settings().killSwitch()}, EventSerializer::Wait::UntilHandled);
    Weak weak = weak_from_this();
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
}

void VpnController::deinitialize() {
    post(SignOut{}, EventSerializer::Wait::UntilHandled);
    initialized_ = false;
    subscriptions_.clear();
    routeSplitMode_ = 0;
    // The page's choice of location lasts for one signed-in session, like the attempt it steers.
    preferSavedLocation_ = false;
}

rx::observable<StatusPack> VpnController::status() { return status_.observable(); }

rx::observable<bool> VpnController::killSwitchBlockMissing() {
    return killSwitchBlockMissing_.get_observable().distinct_until_changed();
}

rx::observable<bool> VpnController::killSwitchReleaseFailing() {
    return killSwitchReleaseFailing_.get_observable().distinct_until_changed();
}

rx::observable<bool> VpnController::daemonAvailable() {
    return registry_->services().tkxd->available().distinct_until_changed();
}

rx::observable<ConnectionLoss> VpnController::connectionLoss() {
    return connectionLoss_.get_observable().distinct_until_changed();
}

rx::observable<PROTOCOL_STATUS> VpnController::currentStatus() { return rx::observable<>::just(status_.last()); }

// ---- the back-end whose status is relayed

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
            if (auto self = weak.lock()) self->relayStatus(pack);
        },
        [weak](rx::error_ptr error) {
            if (auto self = weak.lock()) self->status_.fail(error);
        },
        [weak] {
            if (auto self = weak.lock()) self->status_.complete();
        });
}

// Every report goes to the owner; a failure is logged when it is news (the back-ends report each
// answer, also one that repeats the last).
void VpnController::relayStatus(const StatusPack& pack) {
    const std::string error = pack.error ? maskHostNames(rx::what(pack.error)) : std::string();
    bool news = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        news = error != lastStatusError_;
        lastStatusError_ = error;
    }
    if (news && !error.empty()) spdlog::warn("[tkx.connection] get status with error: {}", error);
    post(TunnelStatus{pack});
}

// The work of a connection that came up: split tunnelling and the route split (the kill switch is
// told through its own effect), and the account refreshed once the connection has settled.
void VpnController::connectedWork() {
    Weak weak = weak_from_this();
    repository().cachedConfig().subscribe(
        track(),
        [weak](const Config& config) {
            auto self = weak.lock();
            if (!self) return;
            auto splitTunnel = self->registry_->splitTunnel();
            self->sendInOrder([splitTunnel] { return splitTunnel->initializeSplitTunneling(); }, true, [](bool) {},
                              [](rx::error_ptr error) {
                                  qWarning().noquote() << "split_tunnel: initialization failed:"
                                                       << QString::fromStdString(rx::what(error));
                              });
            const int mode = routeSplitModeFor(config, self->settings());
            self->routeSplitMode_ = mode;
            self->applyRouteSplitMode(mode);
        },
        [](rx::error_ptr error) {
            qWarning().noquote() << "VpnController::connectedWork an error occurred:"
                                 << QString::fromStdString(rx::what(error));
        });
    repository().scheduleRefresh(kRefreshAfterConnectMs);
}

void VpnController::afterDisconnect() {
    auto splitTunnel = registry_->splitTunnel();
    sendInOrder([splitTunnel] { return splitTunnel->disableSplitTunneling(); }, false, [](bool) {},
                [](rx::error_ptr error) {
                    qWarning().noquote() << "split_tunnel: disableSplitTunneling failed:"
                                         << QString::fromStdString(rx::what(error));
                });
    routeSplitMode_ = 0;
    stopRouteSplit();
}
