/*
 * Carries values between the settings, the QML page and the services that act on them. attach()
 * supplies the services; initialize() then creates the list models, loads the settings and
 * connects the storing handlers last, so that loading does not count as a change by the user.
 * Protocol and port choices go to the presenter, which answers through the list and index setters.
 * A new interface scale stays pending until the user accepts a restart, while the kill switch and
 * VPN-only setters store and apply at once.
 */
#include "views/PreferencesView.h"

#include <QQmlEngine>

#include "program/Logging.h"
#include "system/SystemInfo.h"

namespace {

QStringList toStringList(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& t : texts) out << QString::fromStdString(t);
    return out;
}

// Shows `texts` in `model`. A list of the same length is written over row by row, so that a box
// showing it keeps its choice and shows the new text of it (the language changed); another
// list replaces the whole.
void showTexts(QStringListModel* model, const QStringList& texts) {
    // The models exist from initialize() on; a text refresh before that does nothing.
    if (!model) return;
    if (model->rowCount() != texts.size()) return model->setStringList(texts);
    for (int row = 0; row < texts.size(); ++row)
        if (model->index(row).data().toString() != texts[row]) model->setData(model->index(row), texts[row]);
}

}  // namespace

// The indexes are written straight to the members, so no change signal goes out. -1 names no row,
// which keeps "not loaded yet" apart from row 0.
PreferencesView::PreferencesView(QObject* parent) : ScreensView(parent) {
    m_localeIndex = -1;
    m_themeIndex = -1;
    // The system profile, not Qt's idea of the system, decides: the split needs a 64-bit x86
    // Windows 10 or later.
    set_splitTunnelAvailable(splitTunnelSupported());
}

PreferencesView::PreferencesView(ScreensContext& context, QObject* parent) : PreferencesView(parent) {
    useContext(context);
}

// `settings` has to be set before scale() is read at the end; without it scale() would give the
// default.
void PreferencesView::attach(ScreensContext& app) {
    settings = app.settings();
    vpnController = app.vpnController();
    platformValue = app.platformName();
    presenter = std::make_unique<PreferencesPresenter>(this, app.repository(), settings, vpnController,
                                                       app.observeOnMainThread());
    pendingScaleValue = scale();
}

// The presenter calls back through a plain pointer to this view, so it goes first, while the
// models and services are still there.
PreferencesView::~PreferencesView() { presenter.reset(); }

void PreferencesView::initialize() {
    // Parented to the view, which deletes them.
    protocolModel = new QStringListModel(this);
    portModel = new QStringListModel(this);
    localeModel = new QStringListModel(this);
    themeModel = new QStringListModel(this);
    // Comes before the settings check, so the theme and language lists have their rows even
    // without settings.
    retranslate();
    QQmlEngine* engine = qmlEngine(this);
    published.publish(engine, "protocolModel", protocolModel);
    published.publish(engine, "portModel", portModel);
    published.publish(engine, "localeModel", localeModel);
    published.publish(engine, "themeModel", themeModel);
    if (!settings) return;

    // The values are loaded before connectHandlers(); the other way round, loading could store
    // them again and set off their side effects, such as the autostart or theme setup.
    set_locale(QString::fromStdString(settings->language()));
    set_autoLaunch(settings->autoLoad());
    set_autoConnect(settings->autoConnect());
    set_devMode(settings->devMode());
    set_betaTest(settings->betaTesting());
    set_localNetworkAllowed(settings->localNetworkAllowed());
    set_isDefaultScale(settings->isDefaultScale());
    setPendingScale(scale());
    set_silentLaunch(settings->silentLaunch());
    set_themeIndex(settings->themeIndex());
    // Rows follow the order in retranslate(): English is 0, and any other language shows as row 1.
    set_localeIndex(locale() == QLatin1String(kLocaleEnglish) ? 0 : 1);
    refreshContentRestrictionsText();

    // Needs the models created above, because the presenter writes its lists into them.
    if (presenter) presenter->initialize();
    connectHandlers();
}

// Call once, with a context set: a second call would connect every handler again. The handlers
// keep a reference to the context, which must outlive them.
void PreferencesView::connectHandlers() {
    ScreensContext& app = *context();
    connect(this, &PreferencesView::localeChanged, this, [&app](const QString& v) { app.setLocale(v); });
    app.onLocaleChanged(this, [this] {
        retranslate();
        // The protocol and port names are the presenter's, from the configuration.
        if (presenter) presenter->relabel();
    });
    app.onSplitTunnelModeChanged(this, [this] { refreshSplitTunnelText(); });
    connect(this, &PreferencesView::autoLaunchChanged, this, [this, &app](bool v) {
        settings->setAutoLoad(v);
        app.setAutostart(v);
    });
    connect(this, &PreferencesView::autoConnectChanged, this, [this](bool v) { settings->setAutoConnect(v); });
    connect(this, &PreferencesView::devModeChanged, this, [this](bool v) {
        settings->setDevMode(v);
        setDebugLogging(v);
    });
    // The value is stored before the application is told, since the call carries no value itself.
    // The local-network and theme handlers keep the same order.
    connect(this, &PreferencesView::betaTestChanged, this, [this, &app](bool v) {
        settings->setBetaTesting(v);
        app.onBetaTestValueChanged();
    });
    connect(this, &PreferencesView::localNetworkAllowedChanged, this, [this](bool v) {
        settings->setLocalNetworkAllowed(v);
        vpnController->refreshAllowedAddresses();
    });
    connect(this, &PreferencesView::isDefaultScaleChanged, this, [this](bool v) { settings->setIsDefaultScale(v); });
    connect(this, &PreferencesView::silentLaunchChanged, this, [this](bool v) { settings->setSilentLaunch(v); });
    connect(this, &PreferencesView::themeIndexChanged, this, [this, &app](int v) {
        settings->setThemeIndex(v);
        app.setupTheme();
    });
    // A language picked by row becomes a locale name here; localeChanged then passes it to the
    // application, whose own notice brings the new texts.
    connect(this, &PreferencesView::localeIndexChanged, this, [this](int v) {
        if (v == 0) set_locale(QString::fromLatin1(kLocaleEnglish));
        if (v == 1) set_locale(QString::fromLatin1(kLocaleRussian));
    });
}

// Ends the presenter's subscriptions. Later protocol and port choices are ignored, while the
// handlers for the other settings stay connected.
void PreferencesView::deinitialize() { presenter.reset(); }

void PreferencesView::requestCheckForUpdates() {
    if (context()) context()->checkForUpdates();
}

void PreferencesView::selectProtoManually(int index) {
    if (presenter) presenter->selectProtoManually(index);
}

void PreferencesView::selectPortManually(int index) {
    if (presenter) presenter->selectPort(index);
}

void PreferencesView::retranslate() {
    // The row number is what gets stored as the theme index, so the order must not change.
    showTexts(themeModel, {tr("As in the system"), tr("Light"), tr("Dark")});
    showTexts(localeModel, {QStringLiteral("English"), QStringLiteral("Русский")});
    refreshSplitTunnelText();
    refreshContentRestrictionsText();
}

void PreferencesView::refreshSplitTunnelText() {
    // The captions are only marked here and translated at use, so the static array stays valid
    // across language changes. The position is the mode: 1 reads "Custom Set". A mode outside 0 to
    // 2 leaves the former text.
    static const char* const captions[] = {QT_TR_NOOP("All Apps"), QT_TR_NOOP("Custom Set"), QT_TR_NOOP("Exclusion")};
    if (!settings) return;
    const int mode = settings->splitTunnelMode();
    if (mode >= 0 && mode < 3) set_splitTunnelText(tr(captions[mode]));
}

QString PreferencesView::contentRestrictionsText(bool ads, bool trackers, bool malware, bool russian) {
    QStringList words;
    if (ads) words << tr("Ads");
    if (trackers) words << tr("Trackers");
    if (malware) words << tr("Malware");
    if (words.isEmpty()) words << tr("No restrictions");
    // Starts at 1 to keep the first capital: with ads and malware blocked just the second word is
    // lowered, and a lone entry stays as it is.
    if (russian)
        for (int i = 1; i < words.size(); ++i) words[i] = words[i].toLower();
    return words.join(QStringLiteral(", "));
}

void PreferencesView::refreshContentRestrictionsText() {
    if (!settings) return;
    set_contentRestrinctionsText(contentRestrictionsText(settings->adsBlocked(), settings->trackersBlocked(),
                                                         settings->malwareBlocked(),
                                                         context()->appLocaleName() == kLanguageRussian));
}

// A stored 80 shows as 100. setScale() takes the shown number and subtracts the offset again.
int PreferencesView::scale() const { return settings ? settings->scale() + kScaleOffset : defaultScaleValue(); }

void PreferencesView::setScale(int value) {
    if (!settings) return;
    settings->setScale(value - kScaleOffset);
    emit scaleChanged(value - kScaleOffset);
}

void PreferencesView::setPendingScale(int value) {
    if (pendingScaleValue == value) return;
    pendingScaleValue = value;
    emit pendingScaleChanged(value);
}

void PreferencesView::defaultScaleToggled(bool on) {
    set_isDefaultScale(on);
    // Switching off asks nothing, nor does switching on when the slider already stands at the
    // default. With 120 pending, switching on moves it to 100 and asks.
    if (!on || pendingScaleValue == defaultScaleValue()) return;
    setPendingScale(defaultScaleValue());
    restartAskedBySwitch = true;
    restartAsked = true;
    emit restartConfirmationRequested();
}

// Rounded to whole steps, so 99.6 counts as 100 and turns the default switch on, while 101 turns
// it off. The question waits for the release.
void PreferencesView::scaleMoved(double value) {
    setPendingScale(qRound(value));
    set_isDefaultScale(pendingScaleValue == defaultScaleValue());
}

void PreferencesView::scaleReleased() {
    // The slider is let go in more than one way at once (the question takes the keyboard from
    // it as the mouse is let go): one question.
    if (restartAsked || pendingScaleValue == scale()) return;
    // The slider asked, so cancelRestart() will leave the default switch alone.
    restartAskedBySwitch = false;
    restartAsked = true;
    emit restartConfirmationRequested();
}

void PreferencesView::acceptRestart() {
    restartAskedBySwitch = false;
    restartAsked = false;
    // Stored before the restart is requested, so that the restarted application can read it.
    setScale(pendingScaleValue);
    emit restartRequested();
}

void PreferencesView::cancelRestart() {
    setPendingScale(scale());
    // Otherwise the switch would stay on beside a stored scale that is not the default.
    if (restartAskedBySwitch) set_isDefaultScale(false);
    restartAskedBySwitch = false;
    restartAsked = false;
}

void PreferencesView::toggleKillSwitch(bool on) {
    // The check is here and not in setKillSwitch(), which still works when called directly.
    if (!lockDown()) setKillSwitch(on);
}

bool PreferencesView::killSwitch() const { return settings && settings->killSwitch(); }
bool PreferencesView::lockDown() const { return settings && settings->lockDown(); }
bool PreferencesView::useLocalNetworks() const { return settings && settings->localNetworkAllowed(); }

void PreferencesView::setKillSwitch(bool on) {
    if (!settings || on == settings->killSwitch()) return;
    settings->setKillSwitch(on);
    vpnController->setKillSwitchEnabled(on);
    emit killSwitchChanged(on);
    // The shown state combines both protections, so a change of either one has to announce it.
    emit killSwitchShownChanged();
}

// The stored kill switch is not touched: if it was off, it shows on while this protection lasts
// and off again afterwards.
void PreferencesView::setLockDown(bool on) {
    if (!settings || on == settings->lockDown()) return;
    settings->setLockDown(on);
    vpnController->setLockDownEnabled(on);
    emit lockDownChanged(on);
    emit killSwitchShownChanged();
}

void PreferencesView::setUseLocalNetworks(bool on) {
    if (!settings || on == settings->localNetworkAllowed()) return;
    settings->setLocalNetworkAllowed(on);
    emit useLocalNetworksChanged(on);
}

void PreferencesView::setProtocols(const std::vector<std::string>& names) {
    showTexts(protocolModel, toStringList(names));
}

void PreferencesView::setPorts(const std::vector<std::string>& labels) { showTexts(portModel, toStringList(labels)); }

void PreferencesView::setProtoIndex(int index) {
    if (protoIndexValue == index) return;
    protoIndexValue = index;
    emit protoIndexChanged(index);
}

// Signals even for an equal index: changing protocol often goes from port 0 to port 0 of another
// list, and the page must hear of it.
void PreferencesView::setPortIndex(int index) {
    portIndexValue = index;
    emit portIndexChanged(index);
}

void PreferencesView::setPortsEnabled(bool enabled) {
    if (portsEnabledValue == enabled) return;
    portsEnabledValue = enabled;
    emit portsEnabledChanged(enabled);
}
