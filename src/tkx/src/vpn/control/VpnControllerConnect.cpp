// The connection's work as the owner starts it: an attempt's choice of preset, location and
// server, the back-end's connect, attaching to a tunnel that runs already, the teardown, the
// check of the tunnels after the daemon came back; and the user's operations that reach the
// owner as events.
#include <QDebug>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/dropped_error.h"
#include "common/mask_host_names.h"
#include "records/ProtocolTables.h"
#include "repository/ITKXRepository.h"
#include "repository/LogoutException.h"
#include "repository/MissingCacheEntry.h"
#include "settings/ISettingsRepository.h"
#include "vpn/control/ConnectionSelection.h"
#include "vpn/control/VpnController.h"
#include "vpn/control/VpnLogging.h"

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

// A tunnel that runs already is taken over by the start's check as it answers (see
// restoreConnection): a connect during the check takes over what it finds, so both are one connect.
void VpnController::connect(bool) { post(UserConnect{}, EventSerializer::Wait::UntilHandled); }

// The kill switch's allowed addresses for the connect about to be asked for: handed to the switch,
// and kept for its block until the attempt has chosen its own (a connect during the start's look
// raises the block before any choice).
void VpnController::connectAddresses(const Config& config) {
    auto allowed = allowedAddresses(config);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connectAllowed_ = allowed;
    }
    killSwitch().updateAllowedAddresses(allowed);
}

void VpnController::userRequestedConnect() {
    Weak weak = weak_from_this();
    cachedConfigOrEmpty(repository())
        .subscribe(
            track(),
            [weak](const Config& config) {
                auto self = weak.lock();
                if (!self) return;
                self->connectAddresses(config);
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
    takeStops()->deliver();
}

VpnController::StopOutcome::~StopOutcome() { deliver(); }

void VpnController::StopOutcome::deliver() {
    std::vector<rx::subscriber<bool>> waiting;
    {
        std::lock_guard<std::mutex> lock(m);
        waiting.swap(waiters);
    }
    for (auto& waiter : waiting) {
        if (error) {
            waiter.on_error(error);
            continue;
        }
        waiter.on_next(true);
        waiter.on_completed();
    }
}

std::shared_ptr<VpnController::StopOutcome> VpnController::takeStops() {
    auto outcome = std::make_shared<StopOutcome>();
    std::lock_guard<std::mutex> lock(mutex_);
    outcome->waiters.swap(stopWaiters_);
    outcome->error = teardownError_;
    teardownError_ = nullptr;
    stopBound_.unsubscribe();
    return outcome;
}

// The stop has settled; those waiting for it go on once the daemon has had the requests queued
// before (the split tunnelling's and the route split's end after the teardown): a quit that
// follows must not drop them. Not longer than kReleaseWait behind a daemon that does not answer;
// dropped by the queue's end, they go on all the same.
void VpnController::settleStopsAfterQueuedRequests() {
    auto outcome = takeStops();
    daemonRequests_.push([outcome] { outcome->deliver(); });
    rx::composite_subscription bound;
    work_.add(bound);
    std::weak_ptr<StopOutcome> weakOutcome = outcome;
    rx::observable<>::timer(kReleaseWait, worker_)
        .subscribe(
            bound,
            [weakOutcome](long) {
                if (auto o = weakOutcome.lock()) o->deliver();
            },
            dropError("VpnController: the wait for the stop's requests"));
}

// The owner ends now, not at the controller's destruction, so that the answer to its last release
// is heard while the program can still tell the desktop. Its own wait (an engage whose call failed)
// is bounded by the stray wait; the answer gets kEndReleaseWait beyond it, and refused releases are
// asked again meanwhile at their growing pace. What may be left is told as the wait ends.
rx::observable<EndLeft> VpnController::endAndReleaseKillSwitch() {
    rx::subjects::replay<EndLeft> outcome(1);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        endWaiters_.push_back(outcome.get_subscriber());
    }
    Weak weak = weak_from_this();
    rx::composite_subscription bound;
    work_.add(bound);
    rx::observable<>::timer(timings_.strayWait + kEndReleaseWait, worker_)
        .subscribe(
            bound,
            [weak](long) {
                if (auto self = weak.lock()) self->answerEnd(self->endLeftNow());
            },
            dropError("VpnController: the end's wait"));
    post(End{}, EventSerializer::Wait::UntilHandled);
    return outcome.get_observable().take(1);
}

void VpnController::answerEnd(const EndLeft& left) {
    std::vector<rx::subscriber<EndLeft>> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiters.swap(endWaiters_);
    }
    for (auto& waiter : waiters) {
        waiter.on_next(left);
        waiter.on_completed();
    }
}

void VpnController::reconnect() { post(UserReconnect{}, EventSerializer::Wait::UntilHandled); }

// The start's own connect: as the user's, unless the user acted since the start began.
void VpnController::connectAtStart() {
    Weak weak = weak_from_this();
    cachedConfigOrEmpty(repository())
        .subscribe(
            track(),
            [weak](const Config& config) {
                auto self = weak.lock();
                if (!self) return;
                self->connectAddresses(config);
                self->post(StartConnect{}, EventSerializer::Wait::UntilHandled);
            },
            [](rx::error_ptr error) {
                qWarning().noquote() << "VpnController::connectAtStart an error occured:"
                                     << QString::fromStdString(rx::what(error));
            });
}

void VpnController::releaseHeldBlock() { post(StartSettled{}, EventSerializer::Wait::UntilHandled); }

// The owner took over what the check found as it answered; this waits for that answer.
rx::observable<bool> VpnController::restoreConnection() {
    Weak weak = weak_from_this();
    return rx::observable<>::defer([weak]() -> rx::observable<bool> {
        auto self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        rx::subjects::replay<bool> answer(1);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            if (self->startChecking_) {
                self->startWaiters_.push_back(answer.get_subscriber());
                return answer.get_observable().take(1).map([](bool) { return true; });
            }
        }
        return rx::observable<>::just(true);
    });
}

// The owner looks: whether it finds a tunnel, and takes it over, is its answer.
rx::observable<bool> VpnController::checkConnection() {
    Weak weak = weak_from_this();
    return rx::observable<>::defer([weak]() -> rx::observable<bool> {
        auto self = weak.lock();
        if (!self) return rx::observable<>::just(false);
        rx::subjects::replay<bool> answer(1);
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->startChecking_ = true;
            self->startWaiters_.push_back(answer.get_subscriber());
        }
        self->post(StartCheck{}, EventSerializer::Wait::UntilHandled);
        return answer.get_observable().take(1);
    });
}

void VpnController::answerStart(Found found) {
    std::vector<rx::subscriber<bool>> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        startChecking_ = false;
        waiters.swap(startWaiters_);
    }
    for (auto& waiter : waiters) {
        waiter.on_next(found != Found::None);
        waiter.on_completed();
    }
}

VpnController::TunnelLook VpnController::tunnelLook() const {
    TunnelLook look;
    for (int id : registry_->ids()) look.backends.emplace_back(id, registry_->backend(id));
    look.current = currentBackendId();
    look.repository = registry_->repository();
    look.settings = registry_->settings();
    look.gate = requestGate_;
    return look;
}

// Every back-end is asked, the saved protocol's first: a tunnel an ended program left may be of
// another protocol than the saved choice names, and may be up or still being made. A back-end
// that cannot tell makes the answer "unknown" (naming it, the one followed first) unless another back-end's tunnel is
// found. Nothing here changes which back-end is followed: that is the owner's, as it takes the answer. Each question
// goes out inside the request gate: the end waits for one on its way, and none is asked after it.
VpnController::FoundTunnel VpnController::findTunnel(const TunnelLook& look) {
    Config config;
    try {
        config = look.repository->cachedConfig().as_blocking().first();
    } catch (...) {
        // Without a Config the back-ends are asked all the same.
    }
    bool unanswered = false;
    bool ended = false;
    // The back-end whose question failed: the one followed when it is among them, else the first.
    int unansweredBackend = 0;
    const auto ask = [&](int id, const std::weak_ptr<IVpn>& backend, bool started) {
        if (!look.gate->enter()) {
            ended = true;
            return false;
        }
        bool found = false;
        // Inside the gate the registry still holds the back-end: the last hold is never this one.
        if (auto candidate = backend.lock()) {
            try {
                found = started ? candidate->tunnelStarted(config).as_blocking().first()
                                : candidate->checkConnection(config).as_blocking().first();
            } catch (...) {
                qDebug().noquote() << "VpnController: the running-tunnel check failed:"
                                   << QString::fromStdString(maskHostNames(rx::what(std::current_exception())));
                unanswered = true;
                if (unansweredBackend == 0 || id == look.current) unansweredBackend = id;
            }
        }
        look.gate->leave();
        return found;
    };
    auto backends = look.backends;
    int saved = look.current;
    try {
        if (auto preset = look.settings->findSavedPreset(config)) saved = preset->implementationId;
    } catch (...) {
        // A Config without the saved protocol's presets: the order of the ids serves.
    }
    auto first = std::find_if(backends.begin(), backends.end(), [saved](const auto& b) { return b.first == saved; });
    if (first != backends.end()) std::rotate(backends.begin(), first, first + 1);
    for (const bool started : {false, true}) {
        for (const auto& [id, backend] : backends) {
            if (ask(id, backend, started)) return {started ? Found::Started : Found::Up, id, false, false};
            if (ended) return {Found::None, 0, false, true};
        }
    }
    return {unanswered ? Found::Unknown : Found::None, unansweredBackend, unanswered, false};
}

void VpnController::setPreferSavedLocation(bool prefer) { preferSavedLocation_.exchange(prefer); }

// A location the user chose stays chosen across restarts, until the user chooses another.
bool VpnController::preferSavedLocation() const {
    return preferSavedLocation_.load() || settings().currentLocationChosen();
}

// ---- the owner's work

void VpnController::startWork(std::function<rx::observable<bool>()> work, std::function<void(rx::error_ptr)> onError) {
    ++*workUnderWay_;
    rx::composite_subscription run;
    work_.add(run);
    rx::observable<>::defer(std::move(work))
        .subscribe_on(worker_)
        .finally([underWay = workUnderWay_] { --*underWay; })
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

// An attempt's reads may answer after a later attempt's: the later choice is kept, or the later
// attempt's tunnel would find no choice and never be made.
void VpnController::storeChoice(Choice choice) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (choice_ && choice_->attempt > choice.attempt) return;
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
                    Choice choice = self->choose(config, attempt);
                    const int backend = choice.preset.implementationId;
                    self->storeChoice(std::move(choice));
                    if (auto e = events.lock()) e->post(Prepared{attempt, backend});
                    return true;
                });
        },
        [events, attempt](rx::error_ptr error) {
            if (auto e = events.lock()) e->post(AttemptFailed{attempt, isLogout(error), error});
        });
}

// A back-end's connect or attach of an attempt, run as the attempt's work. Counted from now until
// it has ended, also when the attempt is stopped meanwhile: a teardown that follows waits for it,
// so that it finds the tunnel it made or attached to. Its failure ends the attempt.
void VpnController::startBackendWork(std::uint64_t attempt, BackendWork work) {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    auto inFlight = backendConnects_;
    const std::uint64_t ticket = inFlight->begin();
    startWork(
        [weak, inFlight, ticket, work = std::move(work)]() -> rx::observable<bool> {
            rx::observable<bool> made = rx::observable<>::empty<bool>();
            try {
                if (auto self = weak.lock()) made = work(std::move(self), ticket);
            } catch (...) {
                inFlight->end(ticket);
                throw;
            }
            return made.finally([inFlight, ticket] { inFlight->end(ticket); });
        },
        [events, attempt](rx::error_ptr error) {
            if (auto e = events.lock()) e->post(AttemptFailed{attempt, isLogout(error), error});
        });
}

// The chosen back-end makes the tunnel. A connect or attach of an attempt before, still under
// way, ends first: two connects of one back-end must not make two tunnels. Its status is relayed
// from here on.
void VpnController::connectBackend(std::uint64_t attempt, int backend) {
    setCurrentBackend(backend);
    startBackendWork(attempt, [attempt, backend](std::shared_ptr<VpnController> self, std::uint64_t ticket) {
        const auto choice = self->choiceOf(attempt);
        if (!choice) return rx::observable<>::empty<bool>();
        // The wait does not keep the controller: an end meanwhile is the end, and nothing is
        // connected after it.
        auto inFlight = self->backendConnects_;
        Weak weak = self;
        self.reset();
        if (!inFlight->waitBefore(ticket, kBackendConnectWait))
            qWarning() << "VpnController: connecting with a back-end connect still under way";
        self = weak.lock();
        if (!self) return rx::observable<>::empty<bool>();
        auto current = self->registry_->backend(backend);
        if (!current) throw std::runtime_error("No back-end for the " + protocolNames.at(backend) + " implementation");
        // The tunnel is being made; the back-end's states tell the rest.
        return rx::observable<>::defer([current, choice, attempt] {
            return current->connect(choice->config, choice->server, choice->location, choice->preset, false, attempt);
        });
    });
}

// A tunnel found at the start is followed like one made here: the choice is made as for a
// connect, and the back-end that found it attaches to its tunnel without making it again.
void VpnController::attach(std::uint64_t attempt, int backend) {
    setCurrentBackend(backend);
    startBackendWork(attempt, [attempt, backend](std::shared_ptr<VpnController> self, std::uint64_t) {
        Weak weak = self;
        return self->repository().cachedConfig().take(1).flat_map(
            [weak, attempt, backend](const Config& config) -> rx::observable<bool> {
                auto self = weak.lock();
                if (!self) return rx::observable<>::empty<bool>();
                Choice choice = self->choose(config, attempt);
                self->storeChoice(choice);
                auto current = self->registry_->backend(backend);
                if (!current) throw std::runtime_error("No back-end for the running tunnel");
                return current->connect(choice.config, choice.server, choice.location, choice.preset, true, attempt);
            });
    });
}

// The back-end takes its tunnel down, once a connect or attach still under way has ended (it may
// still be making its tunnel). The end is the same whether its disconnect emits or fails: a
// failure is logged and kept for the stop's callers.
void VpnController::teardown(int backend) {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    // Counted from now, before its worker runs, until it ended whichever way: the end waits for it.
    const std::shared_ptr<WorkInFlight> teardowns = teardowns_;
    const auto ended = [teardowns, ticket = teardowns->begin()] { teardowns->end(ticket); };
    const auto done = [events, ended](bool failed) {
        if (auto e = events.lock()) e->post(TeardownDone{failed});
        ended();
    };
    startWork(
        [weak, done, ended, backend]() -> rx::observable<bool> {
            auto self = weak.lock();
            if (!self) {
                ended();
                return rx::observable<>::empty<bool>();
            }
            auto inFlight = self->backendConnects_;
            auto current = self->registry_->backend(backend);
            self.reset();
            if (!inFlight->waitIdle(kBackendConnectWait))
                qWarning() << "VpnController: disconnecting with a back-end connect still under way";
            if (!current) {
                done(false);
                return rx::observable<>::just(true);
            }
            return current->disconnect()
                .finally([current] {})
                .tap([](bool) {}, [](rx::error_ptr) {}, [done] { done(false); });
        },
        [weak, done](rx::error_ptr error) {
            qWarning().noquote() << QString::fromStdString("Disconnect error: " + maskHostNames(rx::what(error)));
            if (auto self = weak.lock()) {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->teardownError_ = error;
            }
            done(true);
        });
}

void VpnController::checkTunnels(bool forStart) {
    Weak weak = weak_from_this();
    std::weak_ptr<EventSerializer> events = events_;
    startWork(
        [weak, events, forStart]() -> rx::observable<bool> {
            // The look does not keep the controller: the end closes the gate it asks through.
            TunnelLook look;
            if (auto self = weak.lock()) look = self->tunnelLook();
            else return rx::observable<>::empty<bool>();
            const auto until = std::chrono::steady_clock::now() + kStartCheckFor;
            FoundTunnel tunnel = findTunnel(look);
            // At the start, a daemon that did not answer (restarting as the program started) is
            // asked again for a while: a tunnel it runs must not be left running behind a page
            // that says "Not connected".
            while (forStart && tunnel.unanswered && std::chrono::steady_clock::now() + kStartCheckPause < until) {
                std::this_thread::sleep_for(kStartCheckPause);
                tunnel = findTunnel(look);
            }
            if (tunnel.ended) return rx::observable<>::empty<bool>();
            if (auto e = events.lock()) e->post(TunnelsChecked{tunnel.found, tunnel.backend, forStart});
            return rx::observable<>::just(true);
        },
        [events, forStart](rx::error_ptr error) {
            qDebug().noquote() << "VpnController: the running-tunnel check:" << QString::fromStdString(rx::what(error));
            if (auto e = events.lock()) e->post(TunnelsChecked{Found::Unknown, 0, forStart});
        });
}
