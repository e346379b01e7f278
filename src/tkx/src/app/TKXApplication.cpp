#include "app/TKXApplication.h"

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

#include "ApplicationIconProvider.h"
#include "FlagsProvider.h"
#include "app/AppServices.h"
#include "common/random_string.h"
#include "common/requests.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"
#include "daemon/Tkxd.h"
#include "data/LogsArchive.h"
#include "desktop/Autostart.h"
#include "desktop/TrayIcon.h"
#include "desktop/WinSparkleUpdateManager.h"
#include "program/AppPaths.h"
#include "program/AppVersion.h"
#include "pushbridge/FirebaseImpl.h"
#include "repository/LogoutException.h"
#include "rx/rxqt.h"
#include "settings/ISettingsRepository.h"
#include "system/SystemThemeWatch.h"
#include "ui/StyleScheme.h"
#include "vpn/SplitTunnelController.h"
#include "vpn/VpnServices.h"
#include "vpn/control/VpnController.h"
#include "web/WebExecuter.h"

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
}

TKXApplication::~TKXApplication() {
    services->lifetime.unsubscribe();
    services->apiAddressFollow.unsubscribe();
    services->connectionFollow.unsubscribe();
    // Nothing outside may reach the services once they start to go.
    if (services->updateManager) services->updateManager->disconnect(this);
}

TKXApplication* TKXApplication::instance() { return qobject_cast<TKXApplication*>(QCoreApplication::instance()); }

rx::composite_subscription TKXApplication::track(const rx::composite_subscription& lifetime) {
    rx::composite_subscription child;
    lifetime.add(child);
    return child;
}

QString TKXApplication::appDir() const {
    return setup.appDir.isEmpty() ? QCoreApplication::applicationDirPath() : setup.appDir;
}

int TKXApplication::buildServices() {
    AppServices& s = *services;
    // Copies of the logs that an upload ended by a crash or a kill left behind.
    LogsArchive::removeLeftovers();
    if (s.settings->deviceCode().empty()) s.settings->setDeviceCode(randomString(10));

    std::shared_ptr<grpc::Channel> channel;
    if (const int failed = initializeGrpcChannel(channel)) return failed;
    // A daemon that restarts comes back on the port its service then names: calls that find
    // the connection gone ask the service again.
    s.tkxd = std::make_shared<Tkxd>(std::make_shared<DaemonConnection>(
        std::move(channel), [] { return ServiceExecuter::getCreds().as_blocking().first(); }));
    s.runLoop = new rxqt::run_loop(this);

    // Each service is handed what it uses; one that is not there stops the start here with
    // a clear message rather than failing later, somewhere else.
    try {
        s.webExecuter = std::make_shared<WebExecuter>(webServices());
        s.repository =
            std::make_shared<TKXRepository>(s.webExecuter, s.settings, logoutFunnel(), setup.repositoryTimings);
        s.splitTunnelController = std::make_shared<SplitTunnelController>(s.tkxd, s.settings);
        s.vpnController = std::make_shared<VpnController>(vpnServices(), s.repository, s.splitTunnelController);
        s.chat = buildChatServices();
        s.chat.require("the support page");
    } catch (const std::invalid_argument& e) {
        qCritical().noquote() << "cannot build the services:" << e.what();
        return 1;
    }
    // The kill switch is told the web API's addresses, which a kill switch that filters by address
    // keeps reachable (the Windows one blocks all but the tunnel and ignores them): VPN control
    // follows their changes.
    std::weak_ptr<IVpnController> controller = s.vpnController;
    s.apiAddressFollow = s.webExecuter->apiAddressChanges().subscribe([controller](int) {
        if (auto current = controller.lock()) current->updateAllowedAddresses();
    });

    PushBridgeLinks links;
    std::weak_ptr<TKXRepository> repository = s.repository;
    links.registerPush = [repository](const std::string& session, const std::string& token) {
        if (auto r = repository.lock()) return r->registerPush(session, token);
        return rx::observable<>::error<bool>(std::make_exception_ptr(std::runtime_error("the application is gone")));
    };
    std::weak_ptr<Tkxd> daemon = s.tkxd;
    links.stopReceiver = [daemon] {
        if (auto d = daemon.lock()) return d->stopTkxfb();
        return rx::observable<>::just(false);
    };
    links.endsSession = isLogout;
    links.sessionEnded = [funnel = logoutFunnel()](const std::exception_ptr& error) { funnel(error, {}); };
    links.receiverProgram = appDir() + QStringLiteral("/tkxfb");
    links.logFolder = logsFolderPath();
    links.settingsPath = pushSettingsPath();
    links.watchdogMs = setup.pushWatchdogMs;
    s.firebase = new FirebaseImpl(std::move(links), observeOnMainThread(), this);

    s.updateManager = std::make_unique<WinSparkleUpdateManager>(s.settings, [this] { return appLocaleName(); });
    s.trayIcon = new TrayIcon(this, [this] { raise(); });
    // The engine takes it over when it is registered.
    s.appIconProvider = new ApplicationIconProvider;
    s.flagsProvider = new FlagsProvider(
        s.repository, observeOnMainThread(),
        [ca = s.webExecuter->services().caBundlePath](const std::string& url, const requests::Headers& headers) {
            return requests::request(url, {}, {}, headers, 10000, "GET", {}, ca);
        },
        QStringLiteral("%1/%2").arg(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation),
                                    QStringLiteral("flags")),
        std::chrono::seconds(30), this);
    s.refreshTimer = new QTimer(this);
    s.themeWatch = new SystemThemeWatch(this);
    connectSignals();
    followConnection();

    assign(version, QString::fromStdString(kApplicationVersion), &TKXApplication::versionChanged);
    assign(remoteVersion, QString::fromStdString(s.settings->remoteVersion()), &TKXApplication::remoteVersionChanged);
    assign(commitHash, QString::fromStdString(kBuildIdentifier), &TKXApplication::commitHashChanged);
    s.refreshTimer->setInterval(3600000);
    s.translations.install();
    // The stored language, in force for the first picture; storing it again is not needed.
    const QString language = QString::fromStdString(s.settings->language());
    applyLanguage(language);
    s.updateManager->setLanguage(language.toStdString());
    return 0;
}

int TKXApplication::initializeGrpcChannel(std::shared_ptr<grpc::Channel>& channel) {
    try {
        ServiceExecuter::init();
        const service::CredsPair creds = ServiceExecuter::getCreds().as_blocking().first();
        channel = makeDaemonChannel(creds);
        return 0;
    } catch (const std::exception& e) {
        qWarning().noquote() << "initializeGrpcChannel error occured:" << e.what();
        ServiceExecuter::ensureDaemon();
        return 1;
    }
}

WebServices TKXApplication::webServices() const {
    const AppServices& s = *services;
    WebServices web;
    web.settings = s.settings;
    web.mainThread = s.runLoop->observe_on_run_loop();
    web.localeName = [settings = s.settings] {
        return settings->language() == kLocaleEnglish ? std::string(kLanguageEnglish) : std::string(kLanguageRussian);
    };
    // The OpenSSL tool sits in the application folder with the receiver and the restarter.
    web.opensslPath = setup.appDir.isEmpty()
                          ? opensslPath()
                          : QDir::toNativeSeparators(setup.appDir + QStringLiteral("/openssl.exe")).toStdString();
    web.caBundlePath = setup.caBundlePath.empty() ? caBundlePath() : setup.caBundlePath;
    web.resolverLists = setup.resolverLists;
    web.dnsServers = setup.dnsServers;
    return web;
}

VpnServices TKXApplication::vpnServices() {
    const AppServices& s = *services;
    VpnServices vpn;
    vpn.tkxd = s.tkxd;
    vpn.settings = s.settings;
    vpn.mainThread = s.runLoop->observe_on_run_loop();
    vpn.rethrowLogout = [funnel = logoutFunnel()](std::exception_ptr error) { funnel(error, {}); };
    // Weak: a worker that asks just before the application goes finds no executer rather
    // than one being torn down.
    vpn.apiAddresses = [executer = std::weak_ptr<WebExecuter>(s.webExecuter)] {
        const auto current = executer.lock();
        return current ? current->apiAddresses() : std::vector<std::string>();
    };
    return vpn;
}

void TKXApplication::connectSignals() {
    AppServices& s = *services;
    AbstractUpdateManager* updater = s.updateManager.get();
    FirebaseImpl* push = s.firebase;

    // The main page answers forceLogoutRequested with logoutRequested: that sign-out is the
    // service's (forcedSignOutAsked), and the sign-in page after it says why.
    connect(this, &TKXApplication::logoutRequested, this, [this] { signOut(forcedSignOutAsked.exchange(false)); });
    connect(this, &TKXApplication::retryLogout, this, [this] { logoutScheduler.post(); });
    connect(updater, &AbstractUpdateManager::permissionToUpdateRequested, this, &TKXApplication::updateRequested);
    connect(updater, &AbstractUpdateManager::versionStringChanged, this, &TKXApplication::onVersionStringChanged);
    connect(this, &TKXApplication::updateApproved, updater, [updater](bool approved) { updater->approve(approved); });
    connect(updater, &AbstractUpdateManager::requestPermission2Close, this,
            &TKXApplication::onPermissionToCloseRequested);
    connect(s.refreshTimer, &QTimer::timeout, this, &TKXApplication::refreshCachedData);
    connect(this, &TKXApplication::remoteVersionChanged, this, &TKXApplication::onRemoteVersionChanged);
    connect(this, &TKXApplication::updatesUrlChanged, this, [this] { updaterScheduler.post(); });
    connect(this, &TKXApplication::actualBuildVersionChanged, this, [this] { updaterScheduler.post(); });
    connect(this, &TKXApplication::appQuitRequested, this, &TKXApplication::onAppQuitRequested);
    connect(push, &FirebaseImpl::logout, this, &TKXApplication::askForcedSignOut);
    connect(push, &FirebaseImpl::refreshLocations, this, &TKXApplication::onRefreshLocations);
    connect(push, &FirebaseImpl::refreshSubscription, this, &TKXApplication::refreshAccountInfo);
    connect(push, &FirebaseImpl::updateTemplates, this, &TKXApplication::updateTemplates);
    connect(push, &FirebaseImpl::updateDomain, this, &TKXApplication::onUpdateDomain);
    connect(push, &FirebaseImpl::handleSupportMessage, this, &TKXApplication::onSupportMessage);
    connect(push, &FirebaseImpl::handleTextMessage, this, &TKXApplication::onTextMessage);
    connect(push, &FirebaseImpl::handleOpenPaymentPage, this, &TKXApplication::handleOpenPaymentPage);
    connect(push, &FirebaseImpl::subscriptionEnded, this, &TKXApplication::refreshAccountInfo);
    connect(push, &FirebaseImpl::stopVpn, this, &TKXApplication::onStopVpn);
    // Closing the window only hides it; the application keeps running in the tray.
    connect(this, &TKXApplication::closeRequested, this, [] {});
    connect(s.trayIcon, &TrayIcon::messageClicked, this, &TKXApplication::onTrayMessageClicked);
    // The palette follows the system's look when the user chose "system"; nothing polls it.
    connect(s.themeWatch, &SystemThemeWatch::darkChanged, this, &TKXApplication::applyTheme);
}

std::shared_ptr<ISettingsRepository> TKXApplication::settings() { return services->settings; }

std::shared_ptr<ITKXRepository> TKXApplication::repository() { return services->repository; }

std::shared_ptr<Tkxd> TKXApplication::tkxd() const { return services->tkxd; }

std::shared_ptr<WebExecuter> TKXApplication::webExecuter() { return services->webExecuter; }

std::shared_ptr<IVpnController> TKXApplication::vpnController() { return services->vpnController; }

rx::coordination TKXApplication::observeOnMainThread() { return services->runLoop->observe_on_run_loop(); }

ChatServices TKXApplication::chatServices() { return services->chat; }

QString TKXApplication::supportEmail() { return setup.supportEmail; }

ChatServices TKXApplication::buildChatServices() {
    // The logs folder is read on the upload's worker, the rest on the GUI thread while a page
    // exists, which the application outlives. Failures take the application's sign-out funnel.
    ChatServices chat;
    chat.rethrowLogout = logoutFunnel();
    chat.logsFolder = [] { return logsFolderPath(); };
    chat.locale = [this] { return locale(); };
    chat.showLogsFolder = [this] { displayLogsFolder(); };
    chat.onSupportMessage = [this](QObject* receiver, std::function<void()> handler) {
        FirebaseImpl* push = firebase();
        if (!push) return QMetaObject::Connection();
        return connect(push, &FirebaseImpl::handleSupportMessage, receiver,
                       [handler = std::move(handler)](QString, QString, int) { handler(); });
    };
    return chat;
}

StyleScheme* TKXApplication::style() { return services->styleScheme; }

QMetaObject::Connection TKXApplication::onLocaleChanged(QObject* receiver, std::function<void()> handler) {
    return connect(this, &TKXApplication::localeChanged, receiver, std::move(handler));
}

QMetaObject::Connection TKXApplication::onLocationSelected(QObject* receiver, std::function<void()> handler) {
    return connect(this, &TKXApplication::locationSelected, receiver, std::move(handler));
}

QMetaObject::Connection TKXApplication::onSplitTunnelModeChanged(QObject* receiver, std::function<void()> handler) {
    return connect(this, &TKXApplication::splitTunnelModeChanged, receiver, std::move(handler));
}

void TKXApplication::setAutostart(bool on) { ::setAutostart(on); }

FirebaseImpl* TKXApplication::firebase() const { return services->firebase; }

QLocale TKXApplication::locale() const { return locale_; }

TrayIcon* TKXApplication::trayIcon() const { return services->trayIcon; }

AbstractUpdateManager* TKXApplication::updateManager() const { return services->updateManager.get(); }
