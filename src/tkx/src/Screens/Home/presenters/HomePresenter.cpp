/*
 * Drives the home page: turns what the repository and the VPN controller publish into calls on the
 * view, and the user's actions into calls on the controller and the settings. The constructor
 * subscribes to the streams, delivered through mainThread. Connection handlers keep the latest
 * value in a field, so refresh can repaint without a new event, while account and location are
 * read again from the repository's cache. Several conditions compete for one notice: their
 * handlers store a value and notice() picks by rank.
 */
#include "presenters/HomePresenter.h"

#include <spdlog/spdlog.h>
#include <QDateTime>
#include <QObject>

#include "common/dropped_error.h"

// The parameters are moved from and hide the members of the same names, so later code here reads
// the members through this->. Members are initialised in declaration order, so vpnController has
// to be declared before preferSaved, which calls it.
HomePresenter::HomePresenter(IHomeView* view, std::shared_ptr<ISettingsRepository> settings,
                             std::shared_ptr<ITKXRepository> repository, std::shared_ptr<IVpnController> vpnController,
                             rx::coordination mainThread, std::chrono::milliseconds serviceAdviceDelay)
    : view(view),
      settings(std::move(settings)),
      repository(std::move(repository)),
      vpnController(std::move(vpnController)),
      mainThread(std::move(mainThread)),
      // The controller keeps the same choice for its attempts: a page opened after the user chose
      // a location shows the location the next connection uses, not the recommended one.
      preferSaved(this->vpnController->preferSavedLocation()),
      serviceAdviceDelay(serviceAdviceDelay) {
    // The handlers capture this; keeping their subscriptions in one composite lets the destructor
    // end them together.
    subscriptions.add(this->repository->configUpdates()
                          .observe_on(this->mainThread)
                          .subscribe([this](const std::optional<Config>& config) { handleConfigUpdate(config); },
                                     dropError("HomePresenter: the configuration updates")));
    subscriptions.add(this->repository->accountInfoUpdates()
                          .observe_on(this->mainThread)
                          .subscribe([this](const std::optional<AccountInfo>& info) { handleAccountInfoUpdate(info); },
                                     dropError("HomePresenter: the account updates")));
    subscriptions.add(this->vpnController->status()
                          .observe_on(this->mainThread)
                          .subscribe([this](const StatusPack& pack) { handleStatusPack(pack); },
                                     dropError("HomePresenter: the connection status")));
    subscriptions.add(this->vpnController->killSwitchBlockMissing()
                          .observe_on(this->mainThread)
                          .subscribe([this](bool missing) { showKillSwitchMissing(missing); },
                                     dropError("HomePresenter: the kill switch's state")));
    subscriptions.add(this->vpnController->killSwitchReleaseFailing()
                          .observe_on(this->mainThread)
                          .subscribe([this](bool failing) { showKillSwitchReleaseFailing(failing); },
                                     dropError("HomePresenter: the kill switch's release")));
    // The stream tells availability, the handler takes absence, hence the negation.
    subscriptions.add(this->vpnController->daemonAvailable()
                          .observe_on(this->mainThread)
                          .subscribe([this](bool available) { showServiceMissing(!available); },
                                     dropError("HomePresenter: the VPN service's availability")));
    subscriptions.add(this->vpnController->connectionLoss()
                          .observe_on(this->mainThread)
                          .subscribe([this](ConnectionLoss loss) { showConnectionLoss(loss); },
                                     dropError("HomePresenter: the connection's loss")));
}

HomePresenter::~HomePresenter() {
    // The advice timer has a composite of its own, outside subscriptions, so it needs its own end:
    // its callback writes to this object and calls the view.
    serviceAdviceTimer.unsubscribe();
    subscriptions.unsubscribe();
}

const char* HomePresenter::statusName(int status) {
    static const char* const names[] = {"DISCONNECTED",     "CONNECTING",    "CONNECTED",       "AUTHENTICATION",
                                        "STARTING_SERVICE", "DISCONNECTING", "WAITING_FOR_NET", "AWAIT_USER_INPUT"};
    // The status number is the position in the table, so the names must stay in the order of the
    // status values: 2 gives CONNECTED, while -1 or 8 gives an empty string.
    return status >= 0 && status < int(std::size(names)) ? names[status] : "";
}

// Repaints from the cache and the kept fields. It also runs on each account update, and an unpaid
// cached account can make showAccountInfo disconnect.
void HomePresenter::refresh() {
    subscriptions.add(repository->cachedAccountInfo().subscribe(
        [this](const AccountInfo& info) { showAccountInfo(info); }, dropError("HomePresenter: the cached account")));
    updateLocation();
    applyStatus(lastStatusValue);
    view->setWaitingForService(serviceMissing);
    view->setNotice(notice());
    loadSubnetSplitTexts();
}

void HomePresenter::updateLocation() {
    subscriptions.add(repository->cachedConfig().subscribe([this](const Config& config) { showLocation(config); },
                                                           dropError("HomePresenter: the location")));
}

void HomePresenter::applyStatus(int status) {
    // Only a change is logged, but the view is told either way: refresh passes the last value
    // again to repaint.
    if (status != lastStatusValue)
        spdlog::info("[tkx.connection] current status: {} -> {}", statusName(lastStatusValue), statusName(status));
    lastStatusValue = status;
    view->setStatus(status);
}

void HomePresenter::preferSavedLocation() {
    // The choice is held twice: the controller uses its copy for connection attempts, preferSaved
    // steers locationIndexToShow. Setting one alone would let the page show another location than
    // the one connected to. The page is not repainted here.
    vpnController->setPreferSavedLocation(true);
    preferSaved = true;
}

void HomePresenter::reconnect() { vpnController->reconnect(); }

void HomePresenter::applySubnetSplit(bool on) {
    subscriptions.add(repository->cachedConfig().subscribe(
        [this, on](const Config& config) {
            // When both splits are allowed, the CN one wins: turning the switch on then stores
            // cnRouteSplit and starts the CN split, and ruRouteSplit keeps its value.
            // handleConfigUpdate tests in the same order, so the switch shows the setting it
            // writes.
            if (config.split_cn_allowed) {
                settings->setCnRouteSplit(on);
                on ? vpnController->updateRouteSplitCn() : vpnController->disableRouteSplit();
            } else if (config.split_ru_allowed) {
                settings->setRuRouteSplit(on);
                on ? vpnController->updateRouteSplitRu() : vpnController->disableRouteSplit();
            } else {
                // With neither split allowed the value of the switch is ignored: nothing is stored
                // and the split is turned off even for true.
                vpnController->disableRouteSplit();
            }
        },
        dropError("HomePresenter: the route split choice")));
}

// Kept like the rest, though they end with their source: a text that came late must not reach
// a presenter that is gone.
void HomePresenter::loadSubnetSplitTexts() {
    subscriptions.add(repository->subnetSplitMainSwitchText().subscribe(
        [this](const std::string& text) { view->setSubnetSplitMainSwitchText(text); },
        dropError("HomePresenter: the route split text")));
    subscriptions.add(repository->subnetSplitMainTooltipText().subscribe(
        [this](const std::string& text) { view->setSubnetSplitMainSwitchTooltip(text); },
        dropError("HomePresenter: the route split tooltip")));
}

void HomePresenter::hideSubnetSplitTooltip() { settings->setShowRouteSplitTooltipFirstTime(false); }

void HomePresenter::connect() { vpnController->userRequestedConnect(); }

void HomePresenter::disconnect() {
    // The user no longer asks for the connection, nor for the block that guards it.
    showKillSwitchMissing(false);
    // The outcome is not used here; status and a failing release reach the page through the
    // streams subscribed to in the constructor.
    subscriptions.add(vpnController->disconnectAndReleaseKillSwitch().subscribe(
        [](bool) {}, dropError("HomePresenter: the disconnect")));
}

// A status with an error (the controller logs it and makes the connection again) shows as
// CONNECTING.
void HomePresenter::handleStatusPack(const StatusPack& pack) { applyStatus(pack.error ? CONNECTING : pack.status); }

void HomePresenter::showKillSwitchMissing(bool missing) {
    killSwitchMissing = missing;
    view->setNotice(notice());
}

void HomePresenter::showKillSwitchReleaseFailing(bool failing) {
    killSwitchReleaseFailing = failing;
    view->setNotice(notice());
}

// A service that went away is awaited first: a restart of it (an update, the system bringing it
// back) ends within seconds. Only one still away after serviceAdviceDelay calls for the user.
void HomePresenter::showServiceMissing(bool missing) {
    // Only a change starts or ends the wait. A repeated report of absence leaves the running timer
    // alone, otherwise each repeat would put off the advice; a service that returns stops the
    // timer, and its next absence waits the full delay again.
    if (missing != serviceMissing) {
        serviceMissing = missing;
        serviceLongMissing = false;
        serviceAdviceTimer.unsubscribe();
        if (missing) awaitService();
    }
    view->setWaitingForService(missing);
    view->setNotice(notice());
}

void HomePresenter::awaitService() {
    spdlog::info("[home] the VPN service is not available; awaited for {} ms before the user is advised",
                 static_cast<long long>(serviceAdviceDelay.count()));
    // An unsubscribed composite stays ended and would end a new timer at once, so each wait gets a
    // fresh one.
    serviceAdviceTimer = rx::composite_subscription();
    // Ticks on mainThread, like the stream handlers, so the field is written without a lock.
    rx::observable<>::timer(serviceAdviceDelay, mainThread).subscribe(serviceAdviceTimer, [this](long) {
        spdlog::warn("[home] the VPN service has not been available for {} ms",
                     static_cast<long long>(serviceAdviceDelay.count()));
        serviceLongMissing = true;
        view->setNotice(notice());
    });
}

void HomePresenter::showConnectionLoss(ConnectionLoss loss) {
    connectionLoss = loss;
    view->setNotice(notice());
}

// A service that is gone explains the rest; a block that is missing matters more than the loss
// it should guard.
HomeNotice HomePresenter::notice() const {
    // Ranked from the top, first match wins. With the service just gone and the kill switch block
    // missing, the page shows ServiceAwaited, then ServiceMissing after the delay; once the
    // service is back, KillSwitchMissing appears if its flag is still set.
    if (serviceMissing) return serviceLongMissing ? HomeNotice::ServiceMissing : HomeNotice::ServiceAwaited;
    if (killSwitchMissing) return HomeNotice::KillSwitchMissing;
    if (killSwitchReleaseFailing) return HomeNotice::KillSwitchReleaseFailing;
    switch (connectionLoss) {
        case ConnectionLoss::None:
            return HomeNotice::None;
        case ConnectionLoss::Reconnecting:
            return HomeNotice::ConnectionLost;
        case ConnectionLoss::ReconnectingTrafficHeld:
            return HomeNotice::ConnectionLostTrafficHeld;
    }
    // Reached only by a value outside the listed ones; a new ConnectionLoss value needs a case
    // above or it shows no notice.
    return HomeNotice::None;
}

void HomePresenter::showAccountInfo(const AccountInfo& info) {
    if (info.paid) {
        // paid_till counts seconds since 1970 in UTC and is shown in the user's local time: 0
        // reads 01.01.1970 03:00 at UTC+3.
        const QString till =
            QDateTime::fromSecsSinceEpoch(info.paid_till, Qt::UTC).toLocalTime().toString("dd.MM.yyyy hh:mm");
        view->setSubscriptionText((QObject::tr("Paid till ") + till).toStdString());
    } else {
        spdlog::info("[home] account info: not paid");
        view->setSubscriptionText(QObject::tr("Renew Subscription").toStdString());
    }
    // The check that follows compares with DISCONNECTED only, so an attempt still in CONNECTING is
    // ended too.
    view->setPaid(info.paid);
    // An account that is no longer paid loses its running connection.
    if (!info.paid && lastStatusValue != DISCONNECTED) disconnect();
}

void HomePresenter::handleAccountInfoUpdate(const std::optional<AccountInfo>& info) {
    // The update serves as a trigger: refresh reads the account from the cache, not from info. An
    // empty one leaves the page as it was.
    if (info) refresh();
    else spdlog::warn("[home] no account info!");
}

void HomePresenter::handleConfigUpdate(const std::optional<Config>& config) {
    // No configuration, nothing to show: location and switch keep their last state.
    if (!config) return;
    updateLocation();
    if (config->split_cn_allowed || config->split_ru_allowed) {
        view->setSubnetSplitVisible(true);
        view->setShowSubnetSplitTooltip(settings->showRouteSplitTooltipFirstTime());
    } else {
        view->setSubnetSplitVisible(false);
    }
    // With neither split allowed the switch keeps its old value, which does not show because it
    // was hidden above.
    if (config->split_cn_allowed) view->setSubnetSplitEnabled(settings->cnRouteSplit());
    else if (config->split_ru_allowed) view->setSubnetSplitEnabled(settings->ruRouteSplit());
    loadSubnetSplitTexts();
}

// Needs at least one location, since the fallback index is 0; showLocation checks that first. For
// locations de, nl, fr with nl saved and fr recommended the result is 2, or 1 once preferSaved is
// set. A recommended code not in the list leaves 1, and a saved code not in the list counts as 0.
std::size_t HomePresenter::locationIndexToShow(const Config& config) {
    const auto& locations = config.locations;
    // The first match wins if a code occurs twice.
    const auto indexOf = [&locations](const std::string& code) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < locations.size(); ++i)
            if (locations[i].code == code) return i;
        return std::nullopt;
    };
    std::size_t index = indexOf(settings->currentLocationCode()).value_or(0);
    if (!preferSaved && !config.recommended_location.empty()) {
        spdlog::info("[tkx.connection] HomePresenter select recommended location: {}", config.recommended_location);
        if (const auto recommended = indexOf(config.recommended_location)) index = *recommended;
        else
            spdlog::warn("[tkx.connection] cannot find recommended location with code = {}",
                         config.recommended_location);
    }
    return index;
}

void HomePresenter::showLocation(const Config& config) {
    // An empty list keeps the location shown before and saves nothing.
    if (config.locations.empty()) return;
    const ServerLocation& location = config.locations[locationIndexToShow(config)];
    view->setLocation(location);
    // Only the first location shown is saved; a saved choice is never overwritten here.
    if (!settings->hasCurrentLocationCode()) settings->setCurrentLocationCode(location.code);
}
