// The GUI program's application object: the process's single-instance application, the
// composition root that builds and owns every long-lived service (AppServices), and the QML
// singleton TkxApp through which the pages read the account and version properties, call the
// application's slots and take its navigation and request signals. It lives on the GUI
// thread. It hands each service what it uses (constructor parameters and the services
// records, its sign-out funnel among them), and the pages' views reach it as their
// ScreensContext, which it attaches to the QML engine of the pages.
#pragma once

#include <QLocale>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ScreensContext.h"
#include "daemon/ProtocolStatus.h"
#include "repository/AccountInfo.h"
#include "repository/TKXRepository.h"
#include "rx/rx.h"
#include "scheduler/Scheduler.h"
#include "singleapp/QtSingleApplication.h"
#include "vpn/ConnectionLoss.h"
#include "web/ResolverLists.h"

namespace grpc {
class Channel;
}
struct AppServices;
struct VpnServices;
struct WebServices;
class FirebaseImpl;
class ISettingsRepository;
class ITKXRepository;
class IVpnController;
class QQmlApplicationEngine;
class QQuickWindow;
class Tkxd;
class TrayIcon;
class WebExecuter;
class AbstractUpdateManager;

// What differs between the program and the tests that build the application in-process;
// the defaults serve the program.
struct TKXApplicationSetup {
    QString appDir;            // the application folder (receiver, restarter, logo); empty: the program's own
    std::string caBundlePath;  // the certificate bundle; empty: the application folder's
    // Where API-domain discovery and host lookups ask; empty: the built-in resolvers and the
    // system's DNS configuration (WebServices).
    ResolverListProvider resolverLists;
    std::string dnsServers;
    RepositoryTimings repositoryTimings;
    int pushWatchdogMs = 10000;  // how soon a missing receiver link is noticed
    QString supportEmail;        // the about page's support address; empty: the build's
    // Called once the main window is shown (benchmarks time its first frame).
    std::function<void(QQuickWindow*)> mainWindowShown;
    // Called on the GUI thread once the start's data from the service have been applied, or
    // their request failed (benchmarks of the signed-in start wait for what they redraw).
    std::function<void()> startRefreshEnded;
};

class TKXApplication : public QtSingleApplication, public ScreensContext {
    Q_OBJECT
    Q_PROPERTY(bool isChatActive MEMBER isChatActive NOTIFY isChatActiveChanged)
    Q_PROPERTY(QString email MEMBER email NOTIFY emailChanged)
    Q_PROPERTY(QString accountId MEMBER accountId NOTIFY accountIdChanged)
    Q_PROPERTY(QString version MEMBER version NOTIFY versionChanged)
    Q_PROPERTY(QString remoteVersion MEMBER remoteVersion NOTIFY remoteVersionChanged)
    Q_PROPERTY(QString commitHash MEMBER commitHash NOTIFY commitHashChanged)
    Q_PROPERTY(QString accountUrl MEMBER accountUrl NOTIFY accountUrlChanged)
    Q_PROPERTY(QString devicesUrl MEMBER devicesUrl NOTIFY devicesUrlChanged)
    Q_PROPERTY(QString faqUrl MEMBER faqUrl NOTIFY faqUrlChanged)
    Q_PROPERTY(QString giftUrl MEMBER giftUrl NOTIFY giftUrlChanged)
    Q_PROPERTY(QString updatesUrl MEMBER updatesUrl NOTIFY updatesUrlChanged)
    Q_PROPERTY(QString actualBuildVersion MEMBER actualBuildVersion NOTIFY actualBuildVersionChanged)
    Q_PROPERTY(bool paid MEMBER paid NOTIFY paidChanged)
    Q_PROPERTY(QString stUrl MEMBER stUrl NOTIFY stUrlChanged)
    Q_PROPERTY(double guiScaleFactor READ guiScaleFactor NOTIFY guiScaleFactorChanged)

 public:
    // The interface scale, in percent, of a settings store that holds none or one outside
    // the preferences' slider (70 to 180; the slider shows them 20 higher).
    static constexpr int kDefaultScale = 80;
    static constexpr int kMinimumScale = 70;
    static constexpr int kMaximumScale = 180;
    static constexpr int kBaseWidth = 360;
    static constexpr int kBaseHeight = 592;

    // Builds no service yet: a second start hands over to the running instance first.
    TKXApplication(int& argc, char** argv, std::shared_ptr<ISettingsRepository> settings,
                   TKXApplicationSetup setup = {});
    ~TKXApplication() override;

    // The process's application object (null before it exists).
    static TKXApplication* instance();

    // Builds every service, the daemon handshake first. 0, or 1 when the daemon cannot be
    // reached (then nothing else is built and the program ends with that code).
    int buildServices();

    // The services, shared with the caller (GUI thread).
    std::shared_ptr<ISettingsRepository> settings() override;
    std::shared_ptr<ITKXRepository> repository() override;
    std::shared_ptr<Tkxd> tkxd() const;
    std::shared_ptr<WebExecuter> webExecuter() override;
    std::shared_ptr<IVpnController> vpnController() override;
    rx::coordination observeOnMainThread() override;
    // The main page's palette, or null before it exists.
    StyleScheme* style() override;
    ChatServices chatServices() override;
    QString supportEmail() override;
    // The pages' way into the sign-out funnel (RethrowLogout.cpp).
    ForcedSignOut forcedSignOut() override;
    bool takeSessionEndedNotice() override;
    FirebaseImpl* firebase() const;
    QLocale locale() const;
    TrayIcon* trayIcon() const;
    AbstractUpdateManager* updateManager() const;

    // Registers the QML module, its singleton and types, attaches itself to `engine` as the
    // pages' context, and loads "qrc:/main.qml".
    void initializeQml(QPointer<QQmlApplicationEngine> engine);
    // The main page's root object exists (null: it could not be loaded).
    void onMainPageCreated(QObject* object, const QUrl& url);
    // Once the main window's first picture is on the screen: what it does not need (the window
    // icon, the list of installed applications beside the logs).
    void afterFirstFrame();

    // "en" when the stored language is exactly "en_US", otherwise "ru".
    std::string appLocaleName() const override;

    // The pages' signals, raised for the views.
    void emitShowBusy() override { emit showBusy(); }
    void emitHideBusy() override { emit hideBusy(); }
    void emitLocationSelected() override { emit locationSelected(); }
    QMetaObject::Connection onLocaleChanged(QObject* receiver, std::function<void()> handler) override;
    QMetaObject::Connection onLocationSelected(QObject* receiver, std::function<void()> handler) override;
    void emitSplitTunnelModeChanged() override { emit splitTunnelModeChanged(); }
    QMetaObject::Connection onSplitTunnelModeChanged(QObject* receiver, std::function<void()> handler) override;
    // The pages are laid out as on the system this client is for, whatever Qt runs on.
    QString platformName() override { return QStringLiteral("windows"); }
    void setAutostart(bool on) override;
    QString splitTunnelInfoUrl() override { return stUrl; }
    double guiScaleFactor() const;
    // The stored scale, or the default when it is outside the slider's range.
    static int usableScale(int stored);
    // The fixed window size at a scale in percent.
    static QSize windowSize(int scale);

 signals:
    void isChatActiveChanged(bool value);
    void emailChanged(QString value);
    void accountIdChanged(QString value);
    void versionChanged(QString value);
    void remoteVersionChanged(QString value);
    void commitHashChanged(QString value);
    void accountUrlChanged(QString value);
    void devicesUrlChanged(QString value);
    void faqUrlChanged(QString value);
    void giftUrlChanged(QString value);
    void updatesUrlChanged(QString value);
    void actualBuildVersionChanged(QString value);
    void paidChanged(bool value);
    void stUrlChanged(QString value);
    void guiScaleFactorChanged(double value);
    void localeChanged();
    void appQuitRequested(bool restart);
    void closeRequested();
    void activateWindowRequested();
    void forceLogoutRequested();
    void logoutRequested();
    // The drawer's "Log Out" while a connection is under way: the page asks the user first.
    void logoutQuestionRequested();
    // Never emitted; kept in the QML singleton's surface, which the pages' test double mirrors.
    void retryLogout();
    void updateRequested();
    void updateApproved(bool approved);
    void showBusy();
    void hideBusy();
    void locationSelected();
    void splitTunnelModeChanged();
    void gotoLoginPage();
    void gotoMainPage();
    void gotoChatPage();
    void gotoReferralPage();
    void gotoPromoCodesPage();
    void gotoAboutPage();
    void gotoSplitTunnelSettingsPage();
    void gotoLocationsPage();
    void gotoPreferencesPage();
    void goBack();
    void gotoRootPage();
    void gotoAdsTrackersMalvaresPage();

 public slots:
    void setLocale(QString name) override;
    void raise();
    void onBetaTestValueChanged() override;
    void checkForUpdates() override;
    void displayLogsFolder();
    void writeAppsList();
    bool isLogged() override;
    QString userLogin();
    void loginSucceded() override;
    void openSubscribtionLink() override;
    void refreshAccountInfo() override;
    // The chosen look applied, and the account's links made anew with it (the preferences'
    // choice).
    void setupTheme() override;

 public:
    // No connection is under way: VPN control shows none, and none is lost or waiting for its block.
    Q_INVOKABLE bool isDisconnected();
    // The drawer's "Log Out": asks first (logoutQuestionRequested) while a connection is under
    // way, otherwise signs out (logoutRequested).
    Q_INVOKABLE void logoutFromMenu();
    Q_INVOKABLE bool devMode();
    // Opens a link of the pages (in their texts, the drawer's pages) through the system's shell.
    Q_INVOKABLE void openLink(QString link);
    // A sign-out runs: its busy overlay stays up until it ends.
    bool isSigningOut() const { return signingOut.load(); }
    // The service ended the session: forceLogoutRequested, whose answer (logoutRequested) then
    // signs out as the service's sign-out, which the sign-in page tells. Any thread.
    void askForcedSignOut();

    // The sign-out funnel of the application's pipelines (RethrowLogout.cpp): a sign-out reply
    // becomes a forced sign-out of this application (logged, busy overlay hidden unless a
    // sign-out already runs, forceLogoutRequested), any other standard exception goes to
    // `onError`. Any thread: the signals reach the GUI thread through their queued connections.
    void rethrowLogout(std::exception_ptr error, const ErrorHandler& onError = {});

 private:
    template <class T, class Signal>
    void assign(T& member, const T& value, Signal signal) {
        if (member == value) return;
        member = value;
        emit(this->*signal)(member);
    }

    // A new child of `lifetime` for one pipeline, so that sign-out and teardown end it.
    static rx::composite_subscription track(const rx::composite_subscription& lifetime);

    // Construction.
    // The first channel to the daemon (handed to the daemon connection, which renews it); 0 or
    // the start's exit code.
    int initializeGrpcChannel(std::shared_ptr<grpc::Channel>& channel);
    void connectSignals();
    // What the web transport is given: settings, GUI thread, language, OpenSSL tool, CA bundle,
    // where discovery and host lookups ask.
    WebServices webServices() const;
    // What VPN control is given: the daemon client, settings, GUI thread, sign-out funnel and API addresses.
    VpnServices vpnServices();
    // What the support page is given: sign-out funnel, logs folder, locale, support messages.
    ChatServices buildChatServices();
    // The sign-out funnel as the services are handed it: it reaches this application while it lives.
    LogoutRethrower logoutFunnel();
    QString appDir() const;

    // Sign-in, sign-out and the account (the session's pipelines).
    void initializeData();
    void onDataReady(bool checkRunningTunnel);
    void startRemoteRefresh(const std::shared_ptr<ITKXRepository>& repository,
                            const rx::composite_subscription& lifetime, const rx::coordination& mainThread);
    // Tells the set-up's startRefreshEnded, when it has one.
    void startRefreshEnded();
    void logout();
    // A sign-out the user asked for (false) or the service made (true); a sign-out already under
    // way, or nothing to sign out of, leaves the first one's reason.
    void signOut(bool byService);
    // A session is there to sign out of, and no sign-out runs.
    bool signOutDue();
    rx::observable<bool> deinitalize();
    void finishLogout();
    void refreshCachedData();
    void applyAccountInfo(const AccountInfo& info);
    // The palette of the chosen look, or of the system's when the choice is "system".
    void applyTheme();
    // Whether the account's data are in the cache (read at once, on the calling thread).
    bool accountCached();
    // The catalogues and the locale of language `name` in force (setLocale also stores the
    // choice and tells the pages).
    void applyLanguage(const QString& name);
    void onAppQuitRequested(bool restart);

    // Push events, the tray menu, notifications and the updater.
    void onRefreshLocations();
    void updateTemplates();
    void onUpdateDomain(QString domain);
    void onTextMessage(QString title, QString text);
    void onSupportMessage(QString title, QString text, int id);
    void handleOpenPaymentPage(QString title, QString text);
    void onStopVpn();
    void onVersionStringChanged(QString value);
    void onRemoteVersionChanged(QString value);
    void onPermissionToCloseRequested();

    // The connection as VPN control publishes it, the tray menu and its icon that follow it
    // (TKXApplicationConnection.cpp).
    void followConnection();
    void onConnectionShown();
    bool connectionUnderWay() const;
    void rebuildTrayMenu();
    void trayConnect();
    void trayStop();
    void showPendingNotification();
    void onTrayMessageClicked();
    void applyUpdaterSettings();

    bool isChatActive = false;
    QString email, accountId, version, remoteVersion, commitHash, accountUrl, devicesUrl, faqUrl, giftUrl, updatesUrl,
        actualBuildVersion;
    bool paid = false;
    QString stUrl;
    std::unique_ptr<AppServices> services;
    QPointer<QQmlApplicationEngine> engine;
    Scheduler<TKXApplication> updaterScheduler;
    Scheduler<TKXApplication> notificationScheduler;
    Scheduler<TKXApplication> logoutScheduler;
    QString connectedIconPath = QStringLiteral(":/Resources/icon-connected-win.svg");
    QString disconnectedIconPath = QStringLiteral(":/Resources/icon-disconnected-win.svg");
    QLocale locale_;
    bool backgroundCheckDone = false;
    // The connection as VPN control last published it (GUI thread).
    PROTOCOL_STATUS shownStatus = DISCONNECTED;
    ConnectionLoss shownLoss = ConnectionLoss::None;
    bool shownBlockMissing = false;
    // What the tray menu and icon were last built from: a change of the connection rebuilds them
    // only when it changes these.
    bool trayUnderWay = false;
    bool trayIconConnected = false;
    // The user quits: the tray's Connect connects nothing any more.
    bool quitting = false;
    // A sign-out runs from logout() until finishLogout() is done (read from any thread).
    std::atomic<bool> signingOut{false};
    // A forced sign-out was asked for (forceLogoutRequested): the next sign-out the main page
    // asks for (logoutRequested) is the service's. Set from any thread; cleared by that request
    // and as a session starts.
    std::atomic<bool> forcedSignOutAsked{false};
    // The last sign-out was the service's, until the sign-in page after it has asked
    // (takeSessionEndedNotice). GUI thread.
    bool sessionEndedByService = false;
    // From a sign-in with a stored token until its sign-out is done: what a sign-out cleans up
    // even when the token is gone by then.
    bool sessionStarted = false;
    TKXApplicationSetup setup;
};
