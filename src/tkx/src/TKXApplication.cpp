/*
 * Builds the running application out of its services and connects them. The constructor stores the
 * settings and setup, and buildServices then opens the daemon channel, creates the services in
 * dependency order and connects their signals. AppServices holds the shared state. Other modules
 * reach it through link structures filled with callbacks, which installAppLinks publishes and the
 * destructor replaces with empty ones. buildServices has to succeed before most of the accessors
 * return anything usable.
 */
#include "TKXApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QStandardPaths>
#include <QTimer>
#include <QtDebug>

#include <atomic>
#include <stdexcept>
#include <utility>

#include "AppServices.h"
#include "ApplicationIconProvider.h"
#include "ChatAppLink.h"
#include "FlagsProvider.h"
#include "RethrowLogout.h"
#include "common/random_string.h"
#include "common/requests.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "daemon/Tkxd.h"
#include "desktop/Autostart.h"
#include "desktop/TrayIcon.h"
#include "desktop/WinSparkleUpdateManager.h"
#include "program/AppPaths.h"
#include "program/AppVersion.h"
#include "pushbridge/FirebaseImpl.h"
#include "repository/LogoutException.h"
#include "repository/RepositoryLink.h"
#include "rx/rxqt.h"
#include "settings/ISettingsRepository.h"
#include "ui/StyleScheme.h"
#include "vpn/SplitTunnelController.h"
#include "vpn/VpnAppLink.h"
#include "vpn/VpnController.h"
#include "web/WebAppLink.h"
#include "web/WebExecuter.h"

// Besides the settings, the services are left for buildServices to create. The parameter setup
// hides the member of the same name, so inside this body the name would mean the moved-from
// argument. Qt keeps the reference to argc, so the caller's variable has to outlive the
// application.
TKXApplication::TKXApplication(int& argc, char** argv, std::shared_ptr<ISettingsRepository> settings,
                               TKXApplicationSetup setup)
    : QtSingleApplication(argc, argv, true),
      services(std::make_unique<AppServices>()),
      updaterScheduler(this, &TKXApplication::applyUpdaterSettings, 300),
      notificationScheduler(this, &TKXApplication::showPendingNotification, 300),
      logoutScheduler(this, &TKXApplication::logout, 0),
      setup(std::move(setup)) {
    // Kept until the services are built; the settings are the first of them.
    services->settings = std::move(settings);
    // Paired with the nullptr call in the destructor, so the registered pointer does not outlast
    // this object.
    setScreensApp(this);
}

// The links are cleared in the body because the services member is destroyed after it ends. Code
// that asks a link during that teardown then meets an empty provider.
TKXApplication::~TKXApplication() {
    setScreensApp(nullptr);
    // Ends the subscriptions that were added to this lifetime as children, before the objects
    // their callbacks use are destroyed.
    services->lifetime.unsubscribe();
    // Nothing outside may reach the services once they start to go.
    setWebAppLink({});
    setVpnAppLink({});
    setChatAppLink({});
    setRepositoryLogoutHandler({});
    // The manager is null when buildServices gave up at the daemon channel, so the destructor also
    // has to work for a half-built application.
    if (services->updateManager) services->updateManager->disconnect(this);
}

// Gives null when no application object exists or when the running one is of another type.
TKXApplication* TKXApplication::instance() { return qobject_cast<TKXApplication*>(QCoreApplication::instance()); }

// The child can be cancelled on its own without touching the others, and it ends together with
// lifetime. If lifetime has already been unsubscribed, add() ends the child at once, so work
// started too late is cancelled from the outset.
rx::composite_subscription TKXApplication::track(const rx::composite_subscription& lifetime) {
    rx::composite_subscription child;
    lifetime.add(child);
    return child;
}

// A folder given in the setup wins over the executable's own. With setup.appDir set to "D:/run",
// the receiver path built from this becomes "D:/run/tkxfb".
QString TKXApplication::appDir() const {
    return setup.appDir.isEmpty() ? QCoreApplication::applicationDirPath() : setup.appDir;
}

// Returns 0 on success and otherwise the non-zero code of the failed channel setup. On failure no
// service has been created beyond the settings, and no signal is connected. The order of the steps
// matters, because later ones dereference what earlier ones stored.
int TKXApplication::buildServices() {
    AppServices& s = *services;
    // A code already in the settings is kept; a new one is generated only when it is empty.
    if (s.settings->deviceCode().empty()) s.settings->setDeviceCode(randomString(10));

    if (const int failed = initializeGrpcChannel()) return failed;
    // A daemon that restarts comes back on the port its service then names: calls that find
    // the connection gone ask the service again.
    s.tkxd = std::make_shared<Tkxd>(std::make_shared<DaemonConnection>(
        s.channel, [] { return ServiceExecuter::getCreds().as_blocking().first(); }));
    // Has to exist before installAppLinks and observeOnMainThread, since both dereference it
    // without a check.
    s.runLoop = new rxqt::run_loop(this);
    // The providers go in before the first service exists, so that its start finds the
    // settings, the daemon and the GUI thread, and again once the rest can be handed out.
    installAppLinks();
    // Set ahead of the web executer and the flags fetcher, so that it is in place before either is
    // created. An empty path leaves the current setting of requests alone.
    if (!setup.caBundlePath.empty()) requests::setCaBundlePath(setup.caBundlePath);

    // Each constructor takes the objects made before it: the repository needs the executer, and
    // the VPN controller needs the repository and the split tunnel controller.
    s.webExecuter = std::make_shared<WebExecuter>(s.settings);
    s.repository = std::make_shared<TKXRepository>(s.webExecuter, s.settings, setup.repositoryTimings);
    s.splitTunnelController = std::make_shared<SplitTunnelController>();
    s.vpnController = std::make_shared<VpnController>(s.settings, s.repository, s.splitTunnelController);
    // The second call is not redundant. The first one captured weak pointers made from empty
    // shared pointers, and those stay empty even after the services are assigned. Without new
    // providers, webExecuter and vpnController would keep returning null.
    installAppLinks();

    PushBridgeLinks links;
    // Held weakly so that the callbacks stored in the push bridge do not keep the repository alive
    // after the services release it.
    std::weak_ptr<TKXRepository> repository = s.repository;
    // A missing repository is reported through the observable's error path instead of a throw, so
    // the subscriber receives it as it would any failed registration.
    links.registerPush = [repository](const std::string& session, const std::string& token) {
        if (auto r = repository.lock()) return r->registerPush(session, token);
        return rx::observable<>::error<bool>(std::make_exception_ptr(std::runtime_error("the application is gone")));
    };
    std::weak_ptr<Tkxd> daemon = s.tkxd;
    // With the daemon object gone there is nothing to ask, so the result is a single false
    // followed by completion, not an error.
    links.stopReceiver = [daemon] {
        if (auto d = daemon.lock()) return d->stopTkxfb();
        return rx::observable<>::just(false);
    };
    // This callback only classifies the error; acting on it is left to sessionEnded below.
    links.endsSession = [](const std::exception_ptr& error) { return isLogoutException(error); };
    links.sessionEnded = [](const std::exception_ptr& error) { rethrowLogout(error); };
    links.receiverProgram = appDir() + QStringLiteral("/tkxfb");
    links.logFolder = logsFolderPath();
    links.settingsPath = pushSettingsPath();
    links.watchdogMs = setup.pushWatchdogMs;
    // links is moved from here, so any further callback has to be set above this line.
    s.firebase = new FirebaseImpl(std::move(links), observeOnMainThread(), this);

    // The locale name is passed as a callback because setLocale runs further down; a value read
    // here would predate it.
    s.updateManager = std::make_unique<WinSparkleUpdateManager>(s.settings, [this] { return appLocaleName(); });
    s.trayIcon = new TrayIcon(this, [this] { raise(); });
    // The engine takes it over when it is registered.
    s.appIconProvider = new ApplicationIconProvider;
    s.flagsProvider = new FlagsProvider(
        s.repository, observeOnMainThread(),
        [](const std::string& url, const requests::Headers& headers) { return requests::get(url, headers, 10000); },
        QStringLiteral("%1/%2").arg(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                    QStringLiteral("flags")),
        std::chrono::seconds(30), this);
    s.refreshTimer = new QTimer(this);
    s.themeTimer = new QTimer(this);
    // Needs the updater, push bridge, tray icon and both timers to exist. It comes before the
    // assignments below because remoteVersionChanged already has a slot that should be connected
    // by then.
    connectSignals();

    assign(version, QString::fromStdString(kApplicationVersion), &TKXApplication::versionChanged);
    assign(remoteVersion, QString::fromStdString(s.settings->remoteVersion()), &TKXApplication::remoteVersionChanged);
    assign(commitHash, QString::fromStdString(kBuildIdentifier), &TKXApplication::commitHashChanged);
    // The intervals are in milliseconds: 3600000 is one hour and 500 is half a second. setInterval
    // does not start a stopped timer, so neither begins ticking here.
    s.refreshTimer->setInterval(3600000);
    s.themeTimer->setInterval(500);
    writeAppsList();
    // Qt does not take ownership of the translator, which stays a member of the services.
    QCoreApplication::installTranslator(&s.translator);
    const QString language = QString::fromStdString(s.settings->language());
    setLocale(language);
    s.updateManager->setLanguage(language.toStdString());
    return 0;
}

// Turns any std::exception from the service lookup or channel creation into the return code 1,
// which makes buildServices stop.
int TKXApplication::initializeGrpcChannel() {
    try {
        ServiceExecuter::init();
        // Blocks the calling thread until the first credentials arrive. An error from the
        // observable, or its completion without a value, is thrown here and lands in the catch
        // below.
        const service::CredsPair creds = ServiceExecuter::getCreds().as_blocking().first();
        services->channel = makeDaemonChannel(creds);
        return 0;
    } catch (const std::exception& e) {
        qWarning().noquote() << "initializeGrpcChannel error occured:" << e.what();
        // The daemon is requested, but the channel is not tried again in this call; the caller
        // still gets 1.
        ServiceExecuter::ensureDaemon();
        return 1;
    }
}

// May be called repeatedly, each call installing a fresh set of providers. runLoop must already be
// set, while the other services may still be null.
void TKXApplication::installAppLinks() {
    const AppServices& s = *services;
    // Weak references: a provider copied out by a worker just before the application goes
    // finds nothing rather than a service being torn down.
    const auto settings = std::weak_ptr<ISettingsRepository>(s.settings);
    const auto daemon = std::weak_ptr<Tkxd>(s.tkxd);
    const auto executer = std::weak_ptr<WebExecuter>(s.webExecuter);
    const auto controller = std::weak_ptr<IVpnController>(s.vpnController);
    // Captured by value in the providers, so asking for the GUI thread does not go through the
    // services again.
    const rx::coordination mainThread = s.runLoop->observe_on_run_loop();
    // The OpenSSL tool sits in the application folder with the receiver and the restarter.
    const std::string openssl =
        setup.appDir.isEmpty() ? opensslPath()
                               : QDir::toNativeSeparators(setup.appDir + QStringLiteral("/openssl.exe")).toStdString();
    const std::string caBundle = setup.caBundlePath.empty() ? caBundlePath() : setup.caBundlePath;
    // Reads the language on each call, so a later change is picked up. English is returned only
    // when the settings still exist and hold kLocaleEnglish; anything else, including settings
    // already released, gives Russian.
    const auto localeOf = [settings] {
        const auto stored = settings.lock();
        return stored && stored->language() == kLocaleEnglish ? std::string(kLanguageEnglish)
                                                              : std::string(kLanguageRussian);
    };

    WebAppLink web;
    web.webExecuter = [executer] { return executer.lock(); };
    web.vpnController = [controller] { return controller.lock(); };
    web.settings = [settings] { return settings.lock(); };
    web.observeOnMainThread = [mainThread] { return mainThread; };
    web.appLocaleName = localeOf;
    web.opensslPath = [openssl] { return openssl; };
    web.caBundlePath = [caBundle] { return caBundle; };
    setWebAppLink(std::move(web));

    VpnAppLink vpn;
    vpn.tkxd = [daemon] { return daemon.lock(); };
    vpn.settings = [settings] { return settings.lock(); };
    vpn.observeOnMainThread = [mainThread] { return mainThread; };
    vpn.rethrowLogout = [](std::exception_ptr error) { rethrowLogout(error); };
    // Returns an empty list both before the executer is built and after it is gone, so callers
    // have to accept having no addresses.
    vpn.apiAddresses = [executer] {
        const auto current = executer.lock();
        return current ? current->apiAddresses() : std::vector<std::string>();
    };
    setVpnAppLink(std::move(vpn));

    setRepositoryLogoutHandler([](std::exception_ptr error, const std::function<void(std::exception&)>& handler) {
        rethrowLogout(error, handler);
    });

    // The support page: the logs folder is read on the upload's worker, the rest on the GUI
    // thread while a page exists, which the application outlives. Its failures take the
    // repository's logout funnel installed above.
    ChatAppLink chat;
    chat.logsFolder = [] { return logsFolderPath(); };
    chat.locale = [this] { return locale(); };
    chat.showLogsFolder = [this] { displayLogsFolder(); };
    // The push bridge is looked up when a page subscribes, because it is created after the last
    // install of these links. Without one, the caller gets an empty connection that tests false.
    // Passing receiver as context makes Qt drop the connection when the page is destroyed.
    chat.onSupportMessage = [this](QObject* receiver, std::function<void()> handler) {
        FirebaseImpl* push = firebase();
        if (!push) return QMetaObject::Connection();
        return connect(push, &FirebaseImpl::handleSupportMessage, receiver,
                       [handler = std::move(handler)](QString, QString, int) { handler(); });
    };
    setChatAppLink(std::move(chat));
}

// Meant to run once per application: Qt does not merge duplicate connections, so a second call
// would make the slots run twice for each signal.
void TKXApplication::connectSignals() {
    AppServices& s = *services;
    AbstractUpdateManager* updater = s.updateManager.get();
    FirebaseImpl* push = s.firebase;

    connect(this, &TKXApplication::logoutRequested, this, &TKXApplication::logout);
    connect(this, &TKXApplication::retryLogout, this, [this] { logoutScheduler.post(); });
    connect(updater, &AbstractUpdateManager::permissionToUpdateRequested, this, &TKXApplication::updateRequested);
    connect(updater, &AbstractUpdateManager::versionStringChanged, this, &TKXApplication::onVersionStringChanged);
    // The updater is also the context object, so Qt removes the connection when it is destroyed
    // and the captured pointer is not used afterwards.
    connect(this, &TKXApplication::updateApproved, updater, [updater](bool approved) { updater->approve(approved); });
    connect(updater, &AbstractUpdateManager::requestPermission2Close, this,
            &TKXApplication::onPermissionToCloseRequested);
    connect(s.refreshTimer, &QTimer::timeout, this, &TKXApplication::refreshCachedData);
    connect(this, &TKXApplication::remoteVersionChanged, this, &TKXApplication::onRemoteVersionChanged);
    // The URL and the build version both feed applyUpdaterSettings, so either change posts the
    // same scheduler.
    connect(this, &TKXApplication::updatesUrlChanged, this, [this] { updaterScheduler.post(); });
    connect(this, &TKXApplication::actualBuildVersionChanged, this, [this] { updaterScheduler.post(); });
    connect(this, &TKXApplication::appQuitRequested, this, &TKXApplication::onAppQuitRequested);
    connect(push, &FirebaseImpl::logout, this, &TKXApplication::forceLogoutRequested);
    connect(push, &FirebaseImpl::refreshLocations, this, &TKXApplication::onRefreshLocations);
    connect(push, &FirebaseImpl::refreshSubscription, this, &TKXApplication::refreshAccountInfo);
    connect(push, &FirebaseImpl::updateTemplates, this, &TKXApplication::updateTemplates);
    connect(push, &FirebaseImpl::updateDomain, this, &TKXApplication::onUpdateDomain);
    // A support page may connect to this same signal through the chat link; both handlers then run
    // for one message.
    connect(push, &FirebaseImpl::handleSupportMessage, this, &TKXApplication::onSupportMessage);
    connect(push, &FirebaseImpl::handleTextMessage, this, &TKXApplication::onTextMessage);
    connect(push, &FirebaseImpl::handleOpenPaymentPage, this, &TKXApplication::handleOpenPaymentPage);
    connect(push, &FirebaseImpl::subscriptionEnded, this, &TKXApplication::refreshAccountInfo);
    connect(push, &FirebaseImpl::stopVpn, this, &TKXApplication::onStopVpn);
    // Closing the window only hides it; the application keeps running in the tray.
    connect(this, &TKXApplication::closeRequested, this, [] {});
    connect(s.trayIcon, &TrayIcon::messageClicked, this, &TKXApplication::onTrayMessageClicked);
    // The theme is polled: while the timer runs, setupTheme is called on every tick.
    connect(s.themeTimer, &QTimer::timeout, this, &TKXApplication::setupTheme);
}

// The shared pointers returned here and below give the caller joint ownership, so keeping one
// extends the service's life beyond AppServices. The settings are available from construction; the
// others are null until buildServices creates them.
std::shared_ptr<ISettingsRepository> TKXApplication::settings() { return services->settings; }

std::shared_ptr<ITKXRepository> TKXApplication::repository() { return services->repository; }

std::shared_ptr<Tkxd> TKXApplication::tkxd() const { return services->tkxd; }

std::shared_ptr<WebExecuter> TKXApplication::webExecuter() { return services->webExecuter; }

std::shared_ptr<IVpnController> TKXApplication::vpnController() { return services->vpnController; }

// Valid only once buildServices has created the run loop, because the pointer is dereferenced
// unchecked.
rx::coordination TKXApplication::observeOnMainThread() { return services->runLoop->observe_on_run_loop(); }

StyleScheme* TKXApplication::style() { return services->styleScheme; }

// The receiver is the connection's context: the handler runs in its thread and is disconnected
// when it is destroyed. The returned connection allows an earlier disconnect. The two methods
// below work the same way.
QMetaObject::Connection TKXApplication::onLocaleChanged(QObject* receiver, std::function<void()> handler) {
    return connect(this, &TKXApplication::localeChanged, receiver, std::move(handler));
}

QMetaObject::Connection TKXApplication::onLocationSelected(QObject* receiver, std::function<void()> handler) {
    return connect(this, &TKXApplication::locationSelected, receiver, std::move(handler));
}

QMetaObject::Connection TKXApplication::onSplitTunnelModeChanged(QObject* receiver, std::function<void()> handler) {
    return connect(this, &TKXApplication::splitTunnelModeChanged, receiver, std::move(handler));
}

// The leading :: selects the free function; without it the method would call itself endlessly.
void TKXApplication::setAutostart(bool on) { ::setAutostart(on); }

// The object has this application as its parent, so callers must not delete it. It is null until
// buildServices creates it.
FirebaseImpl* TKXApplication::firebase() const { return services->firebase; }

QLocale TKXApplication::locale() const { return locale_; }

TrayIcon* TKXApplication::trayIcon() const { return services->trayIcon; }

// Ownership stays with the services; the pointer is null before the manager is built and dangles
// once they are destroyed.
AbstractUpdateManager* TKXApplication::updateManager() const { return services->updateManager.get(); }
