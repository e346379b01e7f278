// The application object of the pages' tests: the screens context the views take (real settings
// in the test's private folder, a scripted repository, a recording VPN controller, a web executer
// when the test has one; attached to the test's QML engine, or handed to a view made in C++)
// and, registered as the QML singleton TkxApp, the same QML surface as
// the application object (app_qml_surface_test holds the two equal), each call counted. The
// properties the real object only reads are writable here.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

#include "RecordingVpnController.h"
#include "ScreensContext.h"
#include "ScriptedRepository.h"
#include "program/ProgramTranslations.h"
#include "settings/ProdSettingsRepository.h"
#include "ui/StyleScheme.h"

class QQmlEngine;

namespace screenstest {

class TestApp : public QObject, public ScreensContext {
    Q_OBJECT
    Q_PROPERTY(QString email MEMBER email NOTIFY emailChanged)
    Q_PROPERTY(QString accountId MEMBER accountId NOTIFY accountIdChanged)
    Q_PROPERTY(QString giftUrl MEMBER giftUrl NOTIFY giftUrlChanged)
    Q_PROPERTY(QString accountUrl MEMBER accountUrl NOTIFY accountUrlChanged)
    Q_PROPERTY(QString faqUrl MEMBER faqUrl NOTIFY faqUrlChanged)
    Q_PROPERTY(double guiScaleFactor MEMBER guiScaleFactor NOTIFY guiScaleFactorChanged)
    Q_PROPERTY(bool isChatActive MEMBER isChatActive NOTIFY isChatActiveChanged)
    Q_PROPERTY(QString version MEMBER version NOTIFY versionChanged)
    Q_PROPERTY(QString remoteVersion MEMBER remoteVersion NOTIFY remoteVersionChanged)
    Q_PROPERTY(QString commitHash MEMBER commitHash NOTIFY commitHashChanged)
    Q_PROPERTY(QString stUrl MEMBER splitTunnelUrl NOTIFY stUrlChanged)
    Q_PROPERTY(QString devicesUrl MEMBER devicesUrl NOTIFY devicesUrlChanged)
    Q_PROPERTY(QString updatesUrl MEMBER updatesUrl NOTIFY updatesUrlChanged)
    Q_PROPERTY(QString actualBuildVersion MEMBER actualBuildVersion NOTIFY actualBuildVersionChanged)
    Q_PROPERTY(bool paid MEMBER paid NOTIFY paidChanged)

 public:
    // The settings start empty, the palette light.
    explicit TestApp(rx::coordination mainThread);
    ~TestApp() override;

    QString email = "user@tkx.test";
    QString accountId = "A-1024-77";
    QString giftUrl = "https://gift.tkx.test/";
    QString accountUrl = "https://account.tkx.test/";
    QString faqUrl = "https://faq.tkx.test/";
    double guiScaleFactor = 1.0;
    bool isChatActive = false;
    QString version = "4.1.24";
    QString remoteVersion = "4.2.0";
    QString commitHash = "0a1b2c3";
    QString splitTunnelUrl = "https://tkx.test/st";
    QString devicesUrl;
    QString updatesUrl;
    QString actualBuildVersion;
    bool paid = false;
    QString platform = "windows";
    // The program's and Qt's compiled translations, loaded from the staged application folder by
    // setLocale as the application object loads them.
    ProgramTranslations translations;
    // What the application object was asked: the locale set, autostart on or off (also set
    // for real: the program's value under the user's Run key).
    QString lastLocale;
    bool autostart = false;
    bool logged = true;
    // False: a connection counts as under way whatever the VPN controller published (a test's
    // shortcut to the sign-out question). The object follows the controller's publications as the
    // application object does.
    bool disconnected = true;
    bool developerMode = false;
    QString storedLogin = "user@tkx.test";
    // Calls of the invokables and of the ScreensContext operations, by name.
    QMap<QString, int> calls;
    // What "Check for updates" runs besides counting (a test's updater), when set.
    std::function<void()> updateCheck;
    // The links the pages asked to open, in order.
    QStringList openedLinks;

    std::shared_ptr<ProdSettingsRepository> settingsRepository = std::make_shared<ProdSettingsRepository>();
    std::shared_ptr<ScriptedRepository> scriptedRepository = std::make_shared<ScriptedRepository>();
    std::shared_ptr<RecordingVpnController> vpn = std::make_shared<RecordingVpnController>();
    std::shared_ptr<WebExecuter> executer;
    // The repository the views get instead of the scripted one, when a test has a real one.
    std::shared_ptr<ITKXRepository> realRepository;
    rx::coordination mainThread;
    StyleScheme* palette = nullptr;  // the window's, once a test has one
    // What the support page gets; a test replaces the pieces it watches. By default an ended
    // session is dropped, the logs are in the data folder's "logs", the locale is the
    // default one, and nothing opens the folder or brings support messages.
    ChatServices chat = defaultChatServices();
    // The about page's support address; empty: the build's.
    QString supportAddress;
    // What the pages get as the application's forced sign-out.
    ForcedSignOut signOut = [this](std::exception_ptr) { ++calls["forcedSignOut"]; };
    // The last sign-out was the service's: the next sign-in page made says so (once).
    bool sessionEndedByService = false;

    Q_INVOKABLE bool isLogged() override;
    Q_INVOKABLE bool isDisconnected();
    // Asks first (logoutQuestionRequested) unless isDisconnected(), as the application object does.
    Q_INVOKABLE void logoutFromMenu();
    Q_INVOKABLE bool devMode();
    Q_INVOKABLE void openSubscribtionLink() override;
    Q_INVOKABLE void displayLogsFolder();
    Q_INVOKABLE QString userLogin();
    Q_INVOKABLE void raise() { ++calls["raise"]; }
    Q_INVOKABLE void writeAppsList() { ++calls["writeAppsList"]; }
    Q_INVOKABLE void openLink(QString link) {
        ++calls["openLink"];
        openedLinks << link;
    }
    // For QML tests: how often an invokable was called.
    Q_INVOKABLE int callCount(const QString& name) const { return calls.value(name); }

    std::shared_ptr<ISettingsRepository> settings() override { return settingsRepository; }
    std::shared_ptr<ITKXRepository> repository() override {
        return realRepository ? realRepository : std::shared_ptr<ITKXRepository>(scriptedRepository);
    }
    std::shared_ptr<IVpnController> vpnController() override { return vpn; }
    std::shared_ptr<WebExecuter> webExecuter() override { return executer; }
    rx::coordination observeOnMainThread() override { return mainThread; }
    StyleScheme* style() override { return palette; }
    ChatServices chatServices() override { return chat; }
    QString supportEmail() override { return supportAddress; }
    // Counted as "forcedSignOut"; a test replaces it to watch the errors.
    ForcedSignOut forcedSignOut() override { return signOut; }
    bool takeSessionEndedNotice() override { return std::exchange(sessionEndedByService, false); }
    static ChatServices defaultChatServices();
    QString platformName() override { return platform; }
    std::string appLocaleName() const override;
    Q_INVOKABLE void setLocale(QString name) override;
    Q_INVOKABLE void setupTheme() override { ++calls["setupTheme"]; }
    Q_INVOKABLE void onBetaTestValueChanged() override { ++calls["onBetaTestValueChanged"]; }
    Q_INVOKABLE void checkForUpdates() override {
        ++calls["checkForUpdates"];
        if (updateCheck) updateCheck();
    }
    void setAutostart(bool on) override;
    Q_INVOKABLE void refreshAccountInfo() override { ++calls["refreshAccountInfo"]; }
    QString splitTunnelInfoUrl() override { return splitTunnelUrl; }
    void emitSplitTunnelModeChanged() override { emit splitTunnelModeChanged(); }
    QMetaObject::Connection onSplitTunnelModeChanged(QObject* receiver, std::function<void()> handler) override {
        return QObject::connect(this, &TestApp::splitTunnelModeChanged, receiver, std::move(handler));
    }
    Q_INVOKABLE void loginSucceded() override;
    void emitShowBusy() override { emit showBusy(); }
    void emitHideBusy() override { emit hideBusy(); }
    void emitLocationSelected() override { emit locationSelected(); }
    QMetaObject::Connection onLocaleChanged(QObject* receiver, std::function<void()> handler) override {
        return QObject::connect(this, &TestApp::localeChanged, receiver, std::move(handler));
    }
    QMetaObject::Connection onLocationSelected(QObject* receiver, std::function<void()> handler) override {
        return QObject::connect(this, &TestApp::locationSelected, receiver, std::move(handler));
    }

 signals:
    void emailChanged(QString value);
    void accountIdChanged(QString value);
    void giftUrlChanged(QString value);
    void accountUrlChanged(QString value);
    void faqUrlChanged(QString value);
    void guiScaleFactorChanged(double value);
    void isChatActiveChanged(bool value);
    void versionChanged(QString value);
    void remoteVersionChanged(QString value);
    void commitHashChanged(QString value);
    void stUrlChanged(QString value);
    void devicesUrlChanged(QString value);
    void updatesUrlChanged(QString value);
    void actualBuildVersionChanged(QString value);
    void paidChanged(bool value);
    void retryLogout();
    void appQuitRequested(bool restart);
    void splitTunnelModeChanged();

    void gotoLoginPage();
    void gotoMainPage();
    void gotoRootPage();
    void gotoReferralPage();
    void gotoChatPage();
    void gotoAboutPage();
    void gotoPromoCodesPage();
    void gotoLocationsPage();
    void gotoSplitTunnelSettingsPage();
    void gotoAdsTrackersMalvaresPage();
    void gotoPreferencesPage();
    void goBack();
    void activateWindowRequested();
    void showBusy();
    void hideBusy();
    void forceLogoutRequested();
    void logoutRequested();
    void logoutQuestionRequested();
    void updateRequested();
    void updateApproved(bool approved);
    void closeRequested();
    void localeChanged();
    void locationSelected();

 private:
    // What the VPN controller last published, followed on the thread that publishes it.
    PROTOCOL_STATUS shownStatus = DISCONNECTED;
    ConnectionLoss shownLoss = ConnectionLoss::None;
    bool shownBlockMissing = false;
    rx::composite_subscription follow;
};

}  // namespace screenstest
