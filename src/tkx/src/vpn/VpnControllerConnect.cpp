// Connection attempts with their choice of preset, location and server, the retry after a
// failure, and the way back: disconnect, reconnect, and attaching to a tunnel that already runs.
#include <QDebug>

#include <algorithm>
#include <stdexcept>

#include "common/dropped_error.h"
#include "common/mask_host_names.h"
#include "records/ProtocolTables.h"
#include "repository/ITKXRepository.h"
#include "repository/LogoutException.h"
#include "repository/MissingCacheEntry.h"
#include "settings/ISettingsRepository.h"
#include "vpn/ConnectionSelection.h"
#include "vpn/VpnController.h"
#include "vpn/VpnLogging.h"

namespace {

bool isMissingCache(rx::error_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MissingCacheEntry&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The cached Config, or an empty one while nothing is cached yet (a connect before the first
// refresh stored its replies): an empty Config has no location, so the attempt asks for a
// fresh one, which the repository then stores for the reads that follow.
rx::observable<Config> cachedConfigOrEmpty(ITKXRepository& repository) {
    return repository.cachedConfig().on_error_resume_next([](rx::error_ptr error) {
        return isMissingCache(error) ? rx::observable<>::just(Config{}) : rx::observable<>::error<Config>(error);
    });
}

}  // namespace

void VpnController::connect(bool alreadyRunning) {
    // An attempt still running would keep retrying beside the new one, and after a
    // disconnect: only one attempt lives at a time.
    rx::composite_subscription lifetime;
    const std::uint64_t id = beginAttempt(lifetime);
    if (!alreadyRunning) status_.publish(StatusPack{CONNECTING, nullptr});
    attempt(alreadyRunning, id)
        .subscribe(
            lifetime, [](bool) {}, dropError("VpnController: the connection attempt"));
}

std::uint64_t VpnController::beginAttempt(const rx::composite_subscription& lifetime) {
    rx::composite_subscription previous;
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = connectSubscription_;
        connectSubscription_ = lifetime;
        id = ++attempt_;
    }
    previous.unsubscribe();
    return id;
}

void VpnController::cancelAttempt() {
    rx::composite_subscription attempt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++attempt_;
        attempt = connectSubscription_;
    }
    attempt.unsubscribe();
}

bool VpnController::isLive(std::uint64_t id) const { return id == 0 || id == attempt_; }

// One attempt: the cached Config decides whether a fresh one is needed (not for an allow-list
// location), then the cached Config is read again for the choice. A failure is logged and
// waited out (handleConnectError), then the whole chain starts again from the GUI thread.
rx::observable<bool> VpnController::attempt(bool alreadyRunning, std::uint64_t id) {
    Weak weak = weak_from_this();
    return cachedConfigOrEmpty(repository())
        .flat_map([weak](const Config& config) -> rx::observable<Config> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<Config>();
            auto location = findLocation(config, self->settings(), self->preferSavedLocation());
            return location && location->wl ? self->repository().cachedConfig() : self->repository().config();
        })
        .flat_map([weak, alreadyRunning, id](const Config&) -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            return self->connectWithCachedConfig(alreadyRunning, id);
        })
        .on_error_resume_next([weak, id](rx::error_ptr error) -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            return self->handleConnectError(error, id);
        })
        .subscribe_on(worker_)
        .observe_on(*registry_->services().mainThread)
        .retry();
}

rx::observable<bool> VpnController::connectWithCachedConfig(bool alreadyRunning, std::uint64_t id) {
    Weak weak = weak_from_this();
    return repository().cachedConfig().flat_map([weak, alreadyRunning, id](const Config& config) {
        auto self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        return self->selectAndConnect(config, alreadyRunning, id);
    });
}

// Under the kill switch no tunnel is made before the daemon has confirmed the block: the wait
// (a refused engage is asked again by the switch, the page says so meanwhile) is part of the
// attempt, so a disconnect ends it like any other step. Attaching to a tunnel that runs
// already neither raises the block nor changes the back-end the running-tunnel check found.
rx::observable<bool> VpnController::selectAndConnect(const Config& config, bool alreadyRunning, std::uint64_t id) {
    const bool preferSaved = preferSavedLocation();
    auto preset = resolvePreset(config, settings(), preferSaved);
    if (!preset) throw std::runtime_error("No preset");
    auto location = findLocation(config, settings(), preferSaved);
    if (!location) throw std::runtime_error("No location");
    if (tkxConnection().isInfoEnabled()) {
        qCInfo(tkxConnection).noquote() << "Selected protocol ="
                                        << QString::fromStdString(protocolNames.at(preset->protocolId)) << ", with the"
                                        << QString::fromStdString(protocolNames.at(preset->implementationId))
                                        << "implementation.";
        qCInfo(tkxConnection).noquote() << "Selected location:" << QString::fromStdString(location->name) << "("
                                        << QString::fromStdString(location->code) << ")";
    }
    Weak weak = weak_from_this();
    const auto connectBackend = [weak, config, location, preset, alreadyRunning, id]() -> rx::observable<bool> {
        auto self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (!self->isLive(id)) return rx::observable<>::empty<bool>();
        }
        int backendId = preset->implementationId;
        if (alreadyRunning && self->backend()) backendId = self->currentBackendId();
        self->setCurrentBackend(backendId);
        const std::string server = pickServer(*location);
        auto current = self->backend();
        if (!current)
            throw std::runtime_error("No back-end for the " + protocolNames.at(preset->implementationId) +
                                     " implementation");
        // The back-end stays alive for as long as the attempt uses it, also when the
        // controller (and with it the registry) goes away meanwhile. Its connect runs to its end
        // even when the attempt is cancelled meanwhile: it is counted until then.
        auto connecting = current->connect(config, server, *location, *preset, alreadyRunning);
        return rx::observable<>::create<bool>(
            [current, connecting, inFlight = self->backendConnects_](const rx::subscriber<bool>& s) {
                inFlight->begin();
                try {
                    connecting.subscribe(s);
                } catch (...) {
                    inFlight->end();
                    throw;
                }
                inFlight->end();
            });
    };
    if (alreadyRunning) return connectBackend();
    const auto allowed = allowedAddresses(config);
    {
        // A cancelled attempt must not engage the kill switch after the disconnect released it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isLive(id)) return rx::observable<>::empty<bool>();
        killSwitch().onConnecting(allowed);
    }
    // Handed on to a thread of its own: the block is confirmed on the kill switch's request
    // thread, which must not make the tunnel.
    return killSwitch().blockReady().take(1).observe_on(worker_).flat_map(
        [connectBackend](bool) { return connectBackend(); });
}

// A logout ends the attempt: the application signs out, and its deinitialize would cancel
// the attempt anyway. Any other failure shows CONNECTING and retries after the wait.
rx::observable<bool> VpnController::handleConnectError(rx::error_ptr error, std::uint64_t id) {
    // The failure of an attempt already cancelled (a disconnect tearing down what it was
    // making, say) must not show CONNECTING after the disconnect.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isLive(id)) return rx::observable<>::empty<bool>();
    }
    if (isLogout(error)) {
        registry_->services().rethrowLogout(error);
        return rx::observable<>::empty<bool>();
    }
    qWarning().noquote() << QString::fromStdString("Connect error: " + maskHostNames(rx::what(error)));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!isLive(id)) return rx::observable<>::empty<bool>();
        status_.record(StatusPack{CONNECTING, nullptr});
    }
    status_.deliver();
    return rx::observable<>::timer(kRetryDelay, retryClock_).flat_map([](long) {
        return rx::observable<>::error<bool>(std::runtime_error("Error to reconnect"));
    });
}

void VpnController::userRequestedConnect() {
    Weak weak = weak_from_this();
    cachedConfigOrEmpty(repository())
        .subscribe(
            track(),
            [weak](const Config& config) {
                auto self = weak.lock();
                if (!self) return;
                self->killSwitch().updateAllowedAddresses(self->allowedAddresses(config));
                self->connect(false);
            },
            [](rx::error_ptr error) {
                qWarning().noquote() << "HomePresenter::userRequestedConnect an error occured:"
                                     << QString::fromStdString(rx::what(error));
            });
}

rx::observable<bool> VpnController::disconnect() { return disconnectThen({}); }

// DISCONNECTING goes out at the call and the back-end is stopped from the call on, under the
// controller's own subscription: the end (DISCONNECTED, the after-disconnect steps, `then`)
// runs whether the caller subscribes, stays or leaves; a page taken down mid-disconnect must
// not leave split tunnelling or the route split on. The end is the same whether the back-end's
// disconnect emits or fails (a failure is logged and passed on, not attached, so nothing
// reconnects). The caller gets the outcome, also when it subscribes after the end.
rx::observable<bool> VpnController::disconnectThen(std::function<void()> then) {
    repository().cancelScheduledRefresh();
    cancelAttempt();
    status_.publish(StatusPack{DISCONNECTING, nullptr});
    Weak weak = weak_from_this();
    rx::subjects::replay<bool> outcome(1);
    const rx::subscriber<bool> caller = outcome.get_subscriber();
    rx::composite_subscription run;
    disconnects_.add(run);
    const auto end = [weak, then] {
        if (auto self = weak.lock()) self->afterDisconnect();
        if (then) then();
    };
    rx::observable<>::defer([weak, inFlight = backendConnects_]() -> rx::observable<bool> {
        // A back-end connect of a cancelled attempt may still be making its tunnel: it ends
        // first, so that the back-end takes down the tunnel it made.
        if (!inFlight->waitIdle(kBackendConnectWait))
            qWarning() << "VpnController: disconnecting with a back-end connect still under way";
        auto self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        self->killSwitch().onDisconnecting();
        auto current = self->backend();
        if (!current) return rx::observable<>::just(true);
        return current->disconnect().finally([current] {});
    })
        .subscribe_on(worker_)
        .observe_on(*registry_->services().mainThread)
        .subscribe(
            run,
            [end, caller](bool value) {
                end();
                caller.on_next(value);
            },
            [end, caller](rx::error_ptr error) {
                qWarning().noquote() << QString::fromStdString("Disconnect error: " + maskHostNames(rx::what(error)));
                end();
                caller.on_error(error);
            },
            [caller] { caller.on_completed(); });
    return outcome.get_observable();
}

void VpnController::afterDisconnect() {
    status_.publish(StatusPack{DISCONNECTED, nullptr});
    auto splitTunnel = registry_->splitTunnel();
    sendInOrder([splitTunnel] { return splitTunnel->disableSplitTunneling(); }, false, [](bool) {},
                [](rx::error_ptr error) {
                    qDebug().noquote() << "split_tunnel: disableSplitTunneling failed:"
                                       << QString::fromStdString(rx::what(error));
                });
    killSwitch().onDisconnected();
    routeSplitMode_ = 0;
    stopRouteSplit();
}

// A location or protocol change while connected, or a retry: under the kill switch the block
// goes up and is confirmed before the old tunnel goes down, and the disconnect in between does
// not lift it, so the traffic is never unguarded between the two tunnels. The wait is the
// attempt in progress: the user's disconnect or a sign-out ends it.
void VpnController::reconnect() {
    if (status_.last() == DISCONNECTED) return;
    rx::composite_subscription lifetime;
    const std::uint64_t id = beginAttempt(lifetime);
    Weak weak = weak_from_this();
    const auto reconnectNow = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->disconnect().subscribe(
            self->track(),
            [weak](bool) {
                if (auto self = weak.lock()) self->connect(false);
            },
            dropError("VpnController: the disconnect before reconnecting"));
    };
    cachedConfigOrEmpty(repository())
        .flat_map([weak, id](const Config& config) -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            const auto allowed = self->allowedAddresses(config);
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                if (!self->isLive(id)) return rx::observable<>::empty<bool>();
                self->killSwitch().onConnecting(allowed);
            }
            return self->killSwitch().blockReady().take(1);
        })
        .subscribe_on(worker_)
        .observe_on(*registry_->services().mainThread)
        .subscribe(
            lifetime, [reconnectNow](bool) { reconnectNow(); },
            [reconnectNow](rx::error_ptr error) {
                qWarning().noquote() << "VpnController: reconnecting without the configuration:"
                                     << QString::fromStdString(rx::what(error));
                reconnectNow();
            });
}

rx::observable<bool> VpnController::restoreConnection() {
    Weak weak = weak_from_this();
    return rx::observable<>::defer([weak]() -> rx::observable<bool> {
        auto self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        // The user's own connection came first (the tray offers Connect before the data that
        // start the running-tunnel check are loaded): the tunnel found is that attempt's, and
        // taking it over would connect again, taking it down without the block raised first.
        if (self->status_.last() != DISCONNECTED) return rx::observable<>::just(true);
        self->status_.publish(StatusPack{CONNECTED, nullptr});
        return self->connectWithCachedConfig(true, 0);
    });
}

// Every back-end is asked, the current one first: a tunnel an ended program left may be of
// another protocol than the saved choice names. The one whose tunnel runs becomes current, so
// that restoring attaches to it and a disconnect takes it down. A back-end that cannot tell
// counts as having none.
rx::observable<bool> VpnController::checkConnection() {
    Weak weak = weak_from_this();
    return repository().cachedConfig().map([weak](const Config& config) {
        auto self = weak.lock();
        if (!self) return false;
        for (int id : self->backendIdsCurrentFirst()) {
            auto candidate = self->registry_->backend(id);
            if (!candidate) continue;
            bool up = false;
            try {
                up = candidate->checkConnection(config).as_blocking().first();
            } catch (...) {
                qDebug().noquote() << "VpnController: the running-tunnel check failed:"
                                   << QString::fromStdString(maskHostNames(rx::what(std::current_exception())));
            }
            if (!up) continue;
            self->setCurrentBackend(id);
            return true;
        }
        return false;
    });
}

std::vector<int> VpnController::backendIdsCurrentFirst() const {
    std::vector<int> ids = registry_->ids();
    const int current = currentBackendId();
    auto it = std::find(ids.begin(), ids.end(), current);
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
    return ids;
}

void VpnController::releaseHeldBlock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connectSubscription_.is_subscribed()) return;
    }
    if (status_.last() != DISCONNECTED) return;
    killSwitch().releaseHeld();
}

void VpnController::setPreferSavedLocation(bool prefer) { preferSavedLocation_.exchange(prefer); }

// A location the user chose stays chosen across restarts, until the user chooses another.
bool VpnController::preferSavedLocation() const {
    return preferSavedLocation_.load() || settings().currentLocationChosen();
}
