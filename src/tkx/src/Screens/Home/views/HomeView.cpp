/*
 * Stands between the presenter and the QML page: the presenter's calls become property changes,
 * and what the user does becomes calls on the presenter. The attach step builds the presenter and
 * points locale changes, location choices and flips of the split switch at it; until then the
 * entry points for QML do nothing. Status and the wait for the VPN service meet in setStatus,
 * which remembers the last status shown so that the caption can be worked out again when only the
 * wait changes.
 */
#include "views/HomeView.h"

#include "ScreensLogging.h"

HomeView::HomeView(QObject* parent) : ScreensView(parent) {}

HomeView::HomeView(ScreensContext& context, QObject* parent) : ScreensView(parent) { useContext(context); }

void HomeView::attach(ScreensContext& app) {
    settings = app.settings();
    presenter = std::make_shared<HomePresenter>(this, settings, app.repository(), app.vpnController(),
                                                app.observeOnMainThread());
    // The lambdas hold the bare pointer: a shared one kept in them would let the presenter outlive
    // the reset in the destructor.
    HomePresenter* p = presenter.get();
    app.onLocaleChanged(this, [p] { p->refresh(); });
    // The preference comes first, so that the page already shows the chosen location when the
    // connection is made again.
    app.onLocationSelected(this, [p] {
        p->preferSavedLocation();
        p->updateLocation();
        p->reconnect();
    });
    // Every change applies the split, whether QML flipped the switch or the presenter loaded it.
    connect(this, &HomeView::subnetSplitEnabledChanged, this, [p](bool on) { p->applySubnetSplit(on); });
}

HomeView::~HomeView() {
    // The presenter goes first, so no stream reaches the members below it.
    presenter.reset();
}

void HomeView::toggleConnection() {
    if (!presenter) return;
    ScreensContext& app = *context();
    if (!app.isLogged()) return;
    if (!paid()) {
        app.openSubscribtionLink();
        return;
    }
    // Any status but 0 counts as on, so using the switch while status 1 (Connecting) lasts asks
    // for a disconnect and does not start a second connection.
    const int last = presenter->lastStatus();
    const char* target = last != 0 ? "DISCONNECTING" : "CONNECTING";
    qCInfo(tkxUserActivity).noquote() << "User requested:" << HomePresenter::statusName(last) << "->" << target;
    if (last != 0) presenter->disconnect();
    else presenter->connect();
}

void HomeView::initialize() {
    if (presenter) presenter->refresh();
}

void HomeView::deinitialize() {
    if (presenter) presenter->hideSubnetSplitTooltip();
}

// Changes only the stored flag; the property behind the tooltip is set through
// setShowSubnetSplitTooltip.
void HomeView::hideSubnetSplitTooltip() {
    if (settings) settings->setShowRouteSplitTooltipFirstTime(false);
}

// The name is picked for the language of the moment, so a change of language needs another call.
// Needs the settings that attach stores before it makes the presenter.
void HomeView::setLocation(const ServerLocation& location) {
    set_locationCode(QString::fromStdString(location.code));
    const bool russian = settings->languageShort() == kLanguageRussian;
    set_locationName(QString::fromStdString(russian ? location.name_ru : location.name));
}

void HomeView::setStatus(int status) {
    // The caption, then the flags that change; "unchanged" leaves a flag as it is.
    enum Flag { Off, On, Keep };
    struct Row {
        const char* caption;
        Flag loading, connected, handlerOn;
    };
    // The row's position is the status number. The captions are only marked for translation here
    // and looked up at each call, so they follow the current language. With Keep, going from 2
    // (Connected) to 1 (Connecting) turns loading on and leaves isConnected true.
    static const Row rows[] = {
        {QT_TR_NOOP("Not connected"), Off, Off, Off},  {QT_TR_NOOP("Connecting"), On, Keep, On},
        {QT_TR_NOOP("Connected"), Off, On, On},        {QT_TR_NOOP("Authentication"), On, Keep, On},
        {QT_TR_NOOP("Service launch"), On, Keep, On},  {QT_TR_NOOP("Disconnecting"), On, Off, Keep},
        {QT_TR_NOOP("Waiting for net"), On, Keep, On}, {QT_TR_NOOP("Connecting"), On, Keep, On},
    };
    // A status outside 0 to 7 changes nothing, not even the remembered one.
    if (status < 0 || status >= int(std::size(rows))) return;
    const Row& row = rows[status];
    shownStatus = status;
    // A connection under way cannot go on without the VPN service: the caption says what it waits for.
    const bool underWay = status != DISCONNECTED && status != CONNECTED && status != DISCONNECTING;
    set_connectionText(waitingForService && underWay ? tr("Waiting for the VPN service") : tr(row.caption));
    if (row.loading != Keep) set_isLoading(row.loading == On);
    if (row.connected != Keep) set_isConnected(row.connected == On);
    if (row.handlerOn != Keep) set_isHandlerOn(row.handlerOn == On);
}

// Replays the last status, so the caption changes both when the wait begins and when it ends; with
// status 1 it goes from "Connecting" to the waiting text and back.
void HomeView::setWaitingForService(bool waiting) {
    if (waiting == waitingForService) return;
    waitingForService = waiting;
    setStatus(shownStatus);
}

void HomeView::setNotice(HomeNotice notice) {
    switch (notice) {
        case HomeNotice::None:
            set_connectionNotice(QString());
            break;
        case HomeNotice::KillSwitchMissing:
            set_connectionNotice(tr("The kill switch could not be turned on. Retrying…"));
            break;
        case HomeNotice::ServiceAwaited:
            set_connectionNotice(tr("The VPN service is not available. Waiting for it to start…"));
            break;
        case HomeNotice::ServiceMissing:
            set_connectionNotice(
                tr("The VPN service is not available. Restart the computer or reinstall the program."));
            break;
        case HomeNotice::ConnectionLost:
            set_connectionNotice(tr("The connection was lost. Reconnecting…"));
            break;
        case HomeNotice::ConnectionLostTrafficHeld:
            // The literals join into one string before tr sees it, so a translation is found only
            // under the whole text, spaces included.
            set_connectionNotice(
                tr("The connection was lost. Reconnecting… The kill switch holds your traffic "
                   "until the connection is back."));
            break;
        case HomeNotice::KillSwitchReleaseFailing:
            set_connectionNotice(
                tr("The VPN service has not turned the kill switch off yet, so your traffic may be "
                   "held. Retrying…"));
            break;
    }
}

void HomeView::setSubscriptionText(const std::string& text) { set_subscriptionText(QString::fromStdString(text)); }

void HomeView::showBusyIndicator() { context()->emitShowBusy(); }

void HomeView::hideBusyIndicator() { context()->emitHideBusy(); }

void HomeView::setSubnetSplitMainSwitchText(const std::string& text) {
    set_subnetSplitMainSwitchText(QString::fromStdString(text));
}

void HomeView::setSubnetSplitMainSwitchTooltip(const std::string& text) {
    set_subnetSplitMainSwitchTooltip(QString::fromStdString(text));
}
