// The application object's session: sign-in completion with the service data, sign-out,
// the account properties, the subscription page, and quitting or restarting.
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QWindow>
#include <QtDebug>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "FlagsProvider.h"
#include "app/AppServices.h"
#include "app/EndNotice.h"
#include "app/SubscriptionUrl.h"
#include "app/TKXApplication.h"
#include "common/dropped_error.h"
#include "common/log_secrets.h"
#include "common/mask_host_names.h"
#include "common/push_link_keys.h"
#include "desktop/Restarter.h"
#include "desktop/TrayIcon.h"
#include "pushbridge/FirebaseImpl.h"
#include "settings/ISettingsRepository.h"
#include "system/ExternalLink.h"
#include "vpn/control/VpnController.h"
#include "web/WebExecuter.h"

namespace {

// The receiver's messaging token, from its settings file.
std::string readPushToken() {
    if (!pushSettingsReadable(pushSettingsPath())) return {};
    QSettings stored(pushSettingsPath(), QSettings::IniFormat);
    stored.beginGroup(push_keys::CREDENTIALS_KEY1);
    const QString token = stored.value(push_keys::TOKEN_KEY).toString();
    stored.endGroup();
    log_secrets::registerSecret(token.toStdString());
    return token.toStdString();
}

// The funnel's handler of the errors that leave the session: a warning with `what`.
std::function<void(std::exception&)> warnWith(const char* what) {
    return [what](std::exception& e) {
        const QString text = QString::fromStdString(maskHostNames(e.what()));
        qWarning().noquote() << what << text;
    };
}

// How long a quit waits, once its stop has ended, for VPN control's end: its last release of the
// kill switch's block answered (after an engage whose call failed has had its stray wait). VPN
// control bounds that wait itself; this bound is for one that never answers at all.
constexpr int kQuitEndWaitMs = 15000;

// VPN control ends and its last release goes out; `quit` runs once that release was answered, or
// after kQuitEndWaitMs. When something of ours may be left behind the program (the block, its
// release refused or not answered, or an engage whose call failed that may still land after it;
// DNS-leak protection with no tunnel left), the desktop is told first what, and whether it stays or
// may: never before the last release was answered, and nothing once it was confirmed. On the GUI
// thread.
void quitOnceEnded(const std::shared_ptr<IVpnController>& vpn, const QPointer<TrayIcon>& tray,
                   const rx::coordination& mainThread, const std::function<void()>& quit) {
    struct Wait {
        bool done = false;
        rx::composite_subscription watch;
    };
    auto wait = std::make_shared<Wait>();
    const auto finish = [wait, tray, quit](const EndLeft& left) {
        if (wait->done) return;
        wait->done = true;
        wait->watch.unsubscribe();
        if (const std::optional<EndNotice> notice = endNotice(left)) {
            qWarning().noquote() << "TKXApplication: quitting while" << notice->log;
            if (tray) tray->showMessage(notice->title, notice->text, QIcon());
        }
        quit();
    };
    // VPN control that never answers told nothing: the block may stay.
    const EndLeft unknown{BlockLeft::May, false};
    vpn->endAndReleaseKillSwitch()
        .observe_on(mainThread)
        .subscribe(
            wait->watch, [finish](const EndLeft& left) { finish(left); },
            [finish, unknown](rx::error_ptr) { finish(unknown); });
    QTimer::singleShot(kQuitEndWaitMs, qApp, [finish, unknown] { finish(unknown); });
}

}  // namespace

void TKXApplication::loginSucceded() {
    if (services->settings->silentLaunch())
        for (QWindow* window : QGuiApplication::allWindows()) window->hide();
    rebuildTrayMenu();
    const std::string token = services->settings->token();
    if (token.empty()) {
        qInfo() << "Tkx: User is not logged!";
        emit gotoLoginPage();
        return;
    }
    qInfo() << "Tkx: User is logged!";
    sessionStarted = true;
    // A forced sign-out asked for before this session (none followed) is not this session's.
    forcedSignOutAsked = false;
    // VPN control's session begins with the sign-in, not with the data: the tray offers Connect
    // from here on, and that connect is the session's to keep.
    services->vpnController->beginSession();
    services->firebase->initialize(token);
    assign(email, QString::fromStdString(services->settings->login()), &TKXApplication::emailChanged);
    initializeData();
}

void TKXApplication::initializeData() {
    AppServices& s = *services;
    s.repository->startPeriodicRefresh();
    if (s.flagsProvider) s.flagsProvider->start();
    const std::shared_ptr<ITKXRepository> repository = s.repository;
    const rx::composite_subscription lifetime = s.lifetime;
    const rx::coordination mainThread = observeOnMainThread();
    // Without cached data the service's are the start's own: their refresh ends with them.
    auto fromCache = std::make_shared<std::atomic<bool>>(false);
    repository->loadCachedData()
        .subscribe_on(rx::serialize_new_thread())
        // On the worker, with copies only: the application object is touched on the GUI thread.
        .tap([this, repository, lifetime, mainThread, fromCache](bool) {
            *fromCache = true;
            startRemoteRefresh(repository, lifetime, mainThread);
        })
        .on_error_resume_next([repository](rx::error_ptr) { return repository->refreshData(); })
        .observe_on(mainThread)
        .finally([this] { emit hideBusy(); })
        .subscribe(
            track(lifetime),
            [this, fromCache](bool) {
                onDataReady(true);
                if (!*fromCache) startRefreshEnded();
            },
            [this, fromCache](rx::error_ptr error) {
                rethrowLogout(error, [this](std::exception& e) {
                    qWarning().noquote() << "TKXApplication::initializeData: initialization failed:" << e.what();
                    onDataReady(false);
                });
                if (!*fromCache) startRefreshEnded();
            });
}

void TKXApplication::startRefreshEnded() {
    if (setup.startRefreshEnded) setup.startRefreshEnded();
}

void TKXApplication::onDataReady(bool checkRunningTunnel) {
    // Data that arrive once a sign-out has begun start no session: VPN control's would outlive
    // the sign-out that ended it.
    if (signingOut) return;
    AppServices& s = *services;
    refreshCachedData();
    s.vpnController->initialize();
    rebuildTrayMenu();
    emit gotoMainPage();
    s.refreshTimer->start();
    if (!checkRunningTunnel) {
        s.vpnController->releaseHeldBlock();
        return;
    }
    // A tunnel that still runs from before (the program was restarted) is taken over; when none
    // runs, the stored "connect at start" choice connects a paid account, under the kill switch the
    // controller's initialize put in force. The user's own connect or stop (the tray, the page, a
    // push) meanwhile is VPN control's: its owner keeps it, looks first, and refuses the start's
    // connect once the user acted.
    const std::shared_ptr<IVpnController> vpn = s.vpnController;
    const std::shared_ptr<ITKXRepository> repository = s.repository;
    const std::shared_ptr<ISettingsRepository> settings = s.settings;
    const rx::composite_subscription lifetime = s.lifetime;
    const rx::coordination mainThread = observeOnMainThread();
    // Where the start connects nothing, a kill-switch block kept from before for a connect at
    // start is lifted.
    vpn->checkConnection()
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(mainThread)
        .subscribe(
            track(lifetime),
            [vpn, repository, settings, lifetime, mainThread](bool running) {
                // The user connected meanwhile: that attempt decides; nothing is taken over or
                // started beside it.
                if (vpn->currentStatus().as_blocking().first() != DISCONNECTED) return;
                if (running) {
                    vpn->connectionDescription()
                        .subscribe_on(rx::serialize_new_thread())
                        .observe_on(mainThread)
                        .subscribe(
                            track(lifetime), [](bool) {}, [](rx::error_ptr) {});
                    return;
                }
                if (!settings->autoConnect()) {
                    qInfo() << "TKXApplication: no connect at start, the user did not choose it";
                    vpn->releaseHeldBlock();
                    return;
                }
                repository->cachedAccountInfo()
                    .subscribe_on(rx::serialize_new_thread())
                    .observe_on(mainThread)
                    .subscribe(
                        track(lifetime),
                        [vpn](const AccountInfo& info) {
                            // Refused by VPN control if the user stopped or connected meanwhile.
                            if (info.paid) {
                                vpn->connectAtStart();
                                return;
                            }
                            qInfo() << "TKXApplication: no connect at start for an account that is not paid";
                            vpn->releaseHeldBlock();
                        },
                        [vpn](rx::error_ptr error) {
                            qDebug().noquote()
                                << "TKXApplication: the connect at start:" << QString::fromStdString(rx::what(error));
                            vpn->releaseHeldBlock();
                        });
            },
            [vpn](rx::error_ptr error) {
                qDebug().noquote() << "TKXApplication: the running tunnel check:"
                                   << QString::fromStdString(rx::what(error));
                vpn->releaseHeldBlock();
            });
}

void TKXApplication::startRemoteRefresh(const std::shared_ptr<ITKXRepository>& repository,
                                        const rx::composite_subscription& lifetime,
                                        const rx::coordination& mainThread) {
    repository->refreshData()
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(mainThread)
        .subscribe(
            track(lifetime),
            [this](bool) {
                refreshCachedData();
                startRefreshEnded();
            },
            [this](rx::error_ptr error) {
                qWarning().noquote() << "TKXApplication::initializeData remote init error:"
                                     << QString::fromStdString(maskHostNames(rx::what(error)));
                rethrowLogout(error);
                startRefreshEnded();
            });
}

bool TKXApplication::signOutDue() {
    // One sign-out per session. Further requests (a forced sign-out from a pipeline that failed
    // meanwhile, or one that failed because the session is already gone) would put the sign-in
    // page up again, over what the user has begun to type. A session whose token is gone
    // already (a forced sign-out after it was removed) is still cleaned up.
    return !signingOut && (sessionStarted || isLogged());
}

void TKXApplication::signOut(bool byService) {
    if (!signOutDue()) return;
    sessionEndedByService = byService;
    logout();
}

bool TKXApplication::takeSessionEndedNotice() { return std::exchange(sessionEndedByService, false); }

void TKXApplication::logout() {
    if (!signOutDue()) return;
    signingOut = true;
    // The tray offers no Connect from here on.
    rebuildTrayMenu();
    emit showBusy();
    const std::shared_ptr<IVpnController> vpn = services->vpnController;
    // VPN control's session ends first: nothing connects from here on (a start still settling),
    // what runs or is being made is taken down and no block of ours stays. The sign-out goes on
    // once that ended and the kill switch's release was answered.
    vpn->deinitialize();
    vpn->disconnectAndReleaseKillSwitch()
        .flat_map([drop = deinitalize()](bool) { return drop; })
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(observeOnMainThread())
        .finally([this] { finishLogout(); })
        .subscribe(
            track(services->lifetime),
            [](bool value) { qDebug() << "UnregisterFirebaseToken finished with value =" << value; },
            [](rx::error_ptr error) {
                qDebug().noquote() << "unregisterMessagingToken failed: "
                                   << QString::fromStdString(maskHostNames(rx::what(error)));
            });
}

rx::observable<bool> TKXApplication::deinitalize() {
    const std::shared_ptr<ITKXRepository> repository = services->repository;
    const std::shared_ptr<ISettingsRepository> settings = services->settings;
    // Read when the sign-out gets here, after any disconnect.
    return rx::observable<>::defer([repository, settings] {
        const std::string pushToken = readPushToken();
        qDebug() << "TKXApplication::deinitalize: ";
        return repository->dropPush(settings->token(), pushToken);
    });
}

void TKXApplication::finishLogout() {
    AppServices& s = *services;
    emit gotoLoginPage();
    s.refreshTimer->stop();
    s.firebase->stop();
    s.repository->clearCache();
    s.repository->stop();
    // The account's values go; the device's choices stay chosen for the next sign-in.
    s.settings->clearAccount();
    s.webExecuter->reset();
    if (s.flagsProvider) s.flagsProvider->reset();
    rebuildTrayMenu();
    s.updateManager->cleanup();
    updatesUrl.clear();
    // The next account's pages must not show this one's ID or its links with their web token.
    assign(accountId, QString(), &TKXApplication::accountIdChanged);
    assign(devicesUrl, QString(), &TKXApplication::devicesUrlChanged);
    assign(accountUrl, QString(), &TKXApplication::accountUrlChanged);
    assign(giftUrl, QString(), &TKXApplication::giftUrlChanged);
    emit hideBusy();
    s.lifetime.clear();
    sessionStarted = false;
    signingOut = false;
}

void TKXApplication::refreshAccountInfo() {
    services->repository->fetchAccountInfo()
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(observeOnMainThread())
        .subscribe(
            track(services->lifetime), [this](const AccountInfo& info) { applyAccountInfo(info); },
            [this](rx::error_ptr error) {
                rethrowLogout(error, warnWith("TKXApplication::refreshAccountInfo error: "));
            });
}

void TKXApplication::refreshCachedData() {
    services->repository->cachedAccountInfo().subscribe(
        track(services->lifetime), [this](const AccountInfo& info) { applyAccountInfo(info); },
        dropError("TKXApplication: the cached account"));
}

void TKXApplication::applyAccountInfo(const AccountInfo& info) {
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    assign(paid, info.paid, &TKXApplication::paidChanged);
    assign(accountId, text(info.app_id), &TKXApplication::accountIdChanged);
    assign(devicesUrl, text(info.clients_url), &TKXApplication::devicesUrlChanged);
    assign(accountUrl, text(info.lk_url), &TKXApplication::accountUrlChanged);
    assign(faqUrl, text(info.faq_url), &TKXApplication::faqUrlChanged);
    assign(giftUrl, text(info.gift_url), &TKXApplication::giftUrlChanged);
    assign(updatesUrl, text(info.updates_url), &TKXApplication::updatesUrlChanged);
    assign(actualBuildVersion, text(info.actual_build), &TKXApplication::actualBuildVersionChanged);
    assign(stUrl, text(info.st_url), &TKXApplication::stUrlChanged);
}

void TKXApplication::openSubscribtionLink() {
    const std::shared_ptr<ISettingsRepository> settings = services->settings;
    services->repository->cachedAccountInfo()
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(observeOnMainThread())
        .subscribe(
            track(services->lifetime),
            [this, settings](const AccountInfo& info) {
                const QString url = subscriptionUrl(info, settings->token(), appLocaleName(), settings->themeIndex());
                // The link carries the session token: it is opened, never logged.
                if (url.isEmpty()) {
                    qWarning() << "TKXApplication::openSubscribtionLink failed: "
                               << "the payment domain is not a host name";
                    return;
                }
                openExternalLink(QUrl(url));
            },
            [this](rx::error_ptr error) {
                rethrowLogout(error, warnWith("TKXApplication::openSubscribtionLink failed: "));
            });
}

void TKXApplication::onAppQuitRequested(bool restart) {
    // The quit's stop is the user's last word: the tray's Connect chosen after it connects nothing
    // (the quit would wait for a stop that a connect made after it replaced), and the start's
    // "connect at start" still to come is refused by VPN control after the stop.
    quitting = true;
    const std::shared_ptr<IVpnController> vpn = services->vpnController;
    const QStringList arguments = QCoreApplication::arguments();
    const std::string program = arguments.isEmpty() ? std::string() : arguments.at(0).toStdString();
    const QString folder = appDir();
    const QPointer<TrayIcon> tray = services->trayIcon;
    const rx::coordination mainThread = observeOnMainThread();
    vpn->currentStatus().subscribe(
        track(services->lifetime), [vpn, restart, program, folder, tray, mainThread](PROTOCOL_STATUS) {
            // The quit follows the end of the disconnect, whether it succeeded or not (handed back
            // to the GUI thread), and VPN control's end, whose last release is answered first.
            vpn->disconnectAndReleaseKillSwitch()
                .finally([vpn, restart, program, folder, tray, mainThread] {
                    quitOnceEnded(vpn, tray, mainThread, [restart, program, folder] {
                        if (restart) startRestarter(program, folder);
                        QCoreApplication::quit();
                    });
                })
                .subscribe([](bool) {}, dropError("TKXApplication: the disconnect before quitting"));
        });
}
