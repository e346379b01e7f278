// The connection's work as the owner starts it: an attempt's choice of preset, location and
// server, the back-end's connect, attaching to a tunnel that runs already, the teardown, the
// check of the tunnels after the daemon came back; and the user's operations that reach the
// owner as events.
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

using namespace connection;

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

// ---- the user's operations

void VpnController::connect(bool alreadyRunning) {
    if (alreadyRunning) post(Adopt{Found::Up}, EventSerializer::Wait::UntilHandled);
    else post(UserConnect{}, EventSerializer::Wait::UntilHandled);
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

rx::observable<bool> VpnController::disconnect() { return stop(); }

rx::observable<bool> VpnController::disconnectAndReleaseKillSwitch() {
    // Handed back to the GUI thread: a quit that follows it runs there.
    return stop().observe_on(*registry_->services().mainThread);
}

// The outcome is the stop's end: the teardown done and the kill switch's release answered,
// replayed to a late subscriber.
rx::observable<bool> VpnController::stop() {
    rx::subjects::replay<bool> outcome(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopWaiters_.push_back(outcome.get_subscriber());
    }
    post(UserStop{1}, EventSerializer::Wait::UntilHandled);
    return outcome.get_observable();
}

// Everyone waiting for a stop goes on: with the last teardown's failure, if it failed. `bounded`:
// the teardown ended, and the release it may still wait for gets kReleaseWait, no more.
void VpnController::settleStops(bool bounded) {
    if (bounded) {
        bool waiting = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting = !stopWaiters_.empty();
        }
        if (!waiting) return;
        Weak weak = weak_from_this();
        rx::composite_subscription wait;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopBound_.unsubscribe();
            stopBound_ = wait;
        }
        work_.add(wait);
        rx::observable<>::timer(kReleaseWait, worker_)
            .subscribe(
                wait,
                [weak](long) {
                    if (auto self = weak.lock()) self->settleStops(false);
                },
                dropError("VpnController: the release's wait"));
        return;
    }
    std::vector<rx::subscriber<bool>> waiters;
    rx::error_ptr error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiters.swap(stopWaiters_);
        error = teardownError_;
        teardownError_ = nullptr;
        stopBound_.unsubscribe();
    }
    for (auto& waiter : waiters) {
        if (error) {
            waiter.on_error(error);
            continue;
        }
        waiter.on_next(true);
        waiter.on_completed();
    }
}

void VpnController::reconnect() { post(UserReconnect{}, EventSerializer::Wait::UntilHandled); }

void VpnController::releaseHeldBlock() { post(StartSettled{}, EventSerializer::Wait::UntilHandled); }

rx::observable<bool> VpnController::restoreConnection() {
    Weak weak = weak_from_this();
    return rx::observable<>::defer([weak]() -> rx::observable<bool> {
        auto self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        self->post(Adopt{static_cast<Found>(self->found_.load())}, EventSerializer::Wait::UntilHandled);
        return rx::observable<>::just(true);
    });
}

// Every back-end is asked, the current one first: a tunnel an ended program left may be of
// another protocol than the saved choice names, and may be up or still being made. The one
// whose tunnel runs becomes current, so that restoring attaches to it and a stop takes it down.
// A back-end that cannot tell counts as having none.
rx::observable<bool> VpnController::checkConnection() {
    Weak weak = weak_from_this();
    return rx::observable<>::defer([weak] {
        auto self = weak.lock();
        const Found found = self ? self->findTunnel() : Found::None;
        if (self) self->found_ = static_cast<int>(found);
        return rx::observable<>::just(found != Found::None);
    });
}

Found VpnController::findTunnel() {
    Config config;
    try {
        config = repository().cachedConfig().as_blocking().first();
    } catch (...) {
        // Without a Config the back-ends are asked all the same.
    }
    const auto ask = [](const std::shared_ptr<IVpn>& candidate, bool started, const Config& config) {
        try {
            return started ? candidate->tunnelStarted(config).as_blocking().first()
                           : candidate->checkConnection(config).as_blocking().first();
        } catch (...) {
            qDebug().noquote() << "VpnController: the running-tunnel check failed:"
                               << QString::fromStdString(maskHostNames(rx::what(std::current_exception())));
            return false;
        }
    };
    for (const bool started : {false, true}) {
        for (int id : backendIdsCurrentFirst()) {
            auto candidate = registry_->backend(id);
            if (!candidate || !ask(candidate, started, config)) continue;
            setCurrentBackend(id);
            return started ? Found::Started : Found::Up;
        }
    }
    return Found::None;
}

std::vector<int> VpnController::backendIdsCurrentFirst() const {
    std::vector<int> ids = registry_->ids();
    const int current = currentBackendId();
    auto it = std::find(ids.begin(), ids.end(), current);
    if (it != ids.end()) std::rotate(ids.begin(), it, it + 1);
    return ids;
}

void VpnController::setPreferSavedLocation(bool prefer) { preferSavedLocation_.exchange(prefer); }

// A location the user chose stays chosen across restarts, until the user chooses another.
bool VpnController::preferSavedLocation() const {
    return preferSavedLocation_.load() || settings().currentLocationChosen();
}

// ---- the owner's work

void VpnController::startWork(std::function<rx::observable<bool>()> work, std::function<void(rx::error_ptr)> onError) {
    ++workUnderWay_;
    rx::composite_subscription run;
    work_.add(run);
    Weak weak = weak_from_this();
    rx::observable<>::defer(std::move(work))
        .subscribe_on(worker_)
        .finally([weak] {
            if (auto self = weak.lock()) --self->workUnderWay_;
        })
        .subscribe(
            run, [](bool) {}, std::move(onError));
}

VpnController::Choice VpnController::choose(const Config& config, std::uint64_t attempt) const {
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
    Choice choice;
    choice.attempt = attempt;
    choice.config = config;
    choice.location = *location;
    choice.preset = *preset;
    choice.server = pickServer(*location);
    choice.allowed = allowedAddresses(config);
    return choice;
}

void VpnController::storeChoice(Choice choice) {
    std::lock_guard<std::mutex> lock(mutex_);
    choice_ = std::move(choice);
}

std::optional<VpnController::Choice> VpnController::choiceOf(std::uint64_t attempt) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!choice_ || choice_->attempt != attempt) return std::nullopt;
    return choice_;
}

// The cached Config decides whether a fresh one is needed (not for an allow-list location), then
// the cached Config is read again for the choice.
void VpnController::prepare(std::uint64_t attempt) {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    startWork(
        [weak, events, attempt]() -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            ITKXRepository& repository = self->repository();
            return cachedConfigOrEmpty(repository)
                .flat_map([weak](const Config& cached) -> rx::observable<Config> {
                    auto self = weak.lock();
                    if (!self) return rx::observable<>::empty<Config>();
                    const auto location = findLocation(cached, self->settings(), self->preferSavedLocation());
                    if (location && location->wl) return self->repository().cachedConfig();
                    return self->repository().config();
                })
                .take(1)
                .flat_map([weak](const Config&) -> rx::observable<Config> {
                    auto self = weak.lock();
                    if (!self) return rx::observable<>::empty<Config>();
                    return self->repository().cachedConfig();
                })
                .take(1)
                .map([weak, events, attempt](const Config& config) {
                    auto self = weak.lock();
                    if (!self) return false;
                    self->storeChoice(self->choose(config, attempt));
                    if (auto e = events.lock()) e->post(Prepared{attempt});
                    return true;
                });
        },
        [events, attempt](rx::error_ptr error) {
            if (auto e = events.lock()) e->post(AttemptFailed{attempt, isLogout(error), error});
        });
}

// The chosen back-end makes the tunnel. A connect of an attempt before, still under way, ends
// first: two connects of one back-end must not make two tunnels.
void VpnController::connectBackend(std::uint64_t attempt) {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    startWork(
        [weak, attempt]() -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            const auto choice = self->choiceOf(attempt);
            if (!choice) return rx::observable<>::empty<bool>();
            if (!self->backendConnects_->waitIdle(kBackendConnectWait))
                qWarning() << "VpnController: connecting with a back-end connect still under way";
            self->setCurrentBackend(choice->preset.implementationId);
            auto current = self->backend();
            if (!current)
                throw std::runtime_error("No back-end for the " + protocolNames.at(choice->preset.implementationId) +
                                         " implementation");
            // Counted until its end, also when the attempt is stopped meanwhile: the teardown
            // waits for it, so that it finds the tunnel this connect made.
            auto connecting = current->connect(choice->config, choice->server, choice->location, choice->preset, false);
            auto inFlight = self->backendConnects_;
            self.reset();
            inFlight->begin();
            // The tunnel is being made; the back-end's states tell the rest.
            return connecting.finally([inFlight, current] { inFlight->end(); });
        },
        [events, attempt](rx::error_ptr error) {
            if (auto e = events.lock()) e->post(AttemptFailed{attempt, isLogout(error), error});
        });
}

// A tunnel found at the start is followed like one made here: the choice is made as for a
// connect, and the back-end the check found attaches to its tunnel without making it again.
void VpnController::attach(std::uint64_t attempt) {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    startWork(
        [weak, attempt]() -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            return self->repository().cachedConfig().take(1).flat_map(
                [weak, attempt](const Config& config) -> rx::observable<bool> {
                    auto self = weak.lock();
                    if (!self) return rx::observable<>::empty<bool>();
                    Choice choice = self->choose(config, attempt);
                    self->storeChoice(choice);
                    auto current = self->backend();
                    if (!current) {
                        self->setCurrentBackend(choice.preset.implementationId);
                        current = self->backend();
                    }
                    if (!current) throw std::runtime_error("No back-end for the running tunnel");
                    return current->connect(choice.config, choice.server, choice.location, choice.preset, true)
                        .finally([current] {});
                });
        },
        [events, attempt](rx::error_ptr error) {
            if (auto e = events.lock()) e->post(AttemptFailed{attempt, isLogout(error), error});
        });
}

// The back-end in use takes its tunnel down, once a connect still under way has ended (it may
// still be making its tunnel). The end is the same whether its disconnect emits or fails: a
// failure is logged and kept for the stop's callers.
void VpnController::teardown() {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    const auto done = [events] {
        if (auto e = events.lock()) e->post(TeardownDone{});
    };
    startWork(
        [weak, done]() -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            auto inFlight = self->backendConnects_;
            auto current = self->backend();
            self.reset();
            if (!inFlight->waitIdle(kBackendConnectWait))
                qWarning() << "VpnController: disconnecting with a back-end connect still under way";
            if (!current) {
                done();
                return rx::observable<>::just(true);
            }
            return current->disconnect()
                .finally([current] {})
                .tap([](bool) {}, [](rx::error_ptr) {}, [done] { done(); });
        },
        [weak, done](rx::error_ptr error) {
            qWarning().noquote() << QString::fromStdString("Disconnect error: " + maskHostNames(rx::what(error)));
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->teardownError_ = error;
            }
            done();
        });
}

void VpnController::checkTunnels() {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    startWork(
        [weak, events]() -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) return rx::observable<>::empty<bool>();
            const Found found = self->findTunnel();
            if (auto e = events.lock()) e->post(TunnelsChecked{found});
            return rx::observable<>::just(true);
        },
        dropError("VpnController: the running-tunnel check"));
}
