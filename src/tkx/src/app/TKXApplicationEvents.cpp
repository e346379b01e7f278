// The application object's answers to the push bridge, the update manager and the tray
// icon's notifications: the one pending desktop notification and the updater's settings.
#include <QApplication>
#include <QGuiApplication>
#include <QtDebug>

#include "app/AppServices.h"
#include "app/SubscriptionUrl.h"
#include "app/TKXApplication.h"
#include "common/dropped_error.h"
#include "common/mask_host_names.h"
#include "desktop/TrayIcon.h"
#include "program/AppVersion.h"
#include "settings/ISettingsRepository.h"
#include "system/ExternalLink.h"
#include "vpn/control/VpnController.h"
#include "web/WebExecuter.h"

void TKXApplication::onRefreshLocations() {
    services->repository->config().subscribe(
        track(services->lifetime), [](const Config&) {},
        [this](rx::error_ptr error) {
            rethrowLogout(error, [](std::exception& e) {
                qWarning().noquote() << "HomePresenter::refreshLocations failed: "
                                     << QString::fromStdString(maskHostNames(e.what()));
            });
        });
}

void TKXApplication::updateTemplates() {
    services->repository->config().subscribe(
        track(services->lifetime), [](const Config&) {},
        [this](rx::error_ptr error) {
            rethrowLogout(error, [](std::exception& e) {
                qDebug().noquote() << "TKXApplication::updateTemplates failed: "
                                   << QString::fromStdString(maskHostNames(e.what()));
            });
        });
}

void TKXApplication::onUpdateDomain(QString domain) { services->webExecuter->setDomain(domain.toStdString()); }

void TKXApplication::onTextMessage(QString title, QString text) {
    services->pendingAction = 1;
    services->pendingTitle = title;
    services->pendingText = text;
    notificationScheduler.post();
}

void TKXApplication::onSupportMessage(QString title, QString text, int) {
    // The chat page shows the message itself while the user looks at it.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && isChatActive) return;
    services->pendingAction = 2;
    services->pendingTitle = title;
    services->pendingText = text;
    notificationScheduler.post();
}

void TKXApplication::handleOpenPaymentPage(QString title, QString text) {
    const std::shared_ptr<ISettingsRepository> settings = services->settings;
    services->repository->cachedAccountInfo()
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(observeOnMainThread())
        .subscribe(
            track(services->lifetime),
            [this, settings, title, text](const AccountInfo& info) {
                services->pendingUrl =
                    subscriptionUrl(info, settings->token(), appLocaleName(), settings->themeIndex());
                services->pendingAction = 3;
                services->pendingTitle = title;
                services->pendingText = text;
                notificationScheduler.post();
            },
            [](rx::error_ptr error) {
                qWarning().noquote() << "TKXApplication::handleOpenPaymentPage failed:"
                                     << QString::fromStdString(rx::what(error));
            });
}

// The service stops the connection: no attempt follows, so no block of the kill switch may stay
// behind it.
void TKXApplication::onStopVpn() {
    services->vpnController->disconnectAndReleaseKillSwitch()
        .subscribe_on(rx::serialize_new_thread())
        .observe_on(observeOnMainThread())
        .subscribe(
            track(services->lifetime), [](bool) {}, dropError("TKXApplication: the disconnect asked by a push"));
}

void TKXApplication::onVersionStringChanged(QString value) {
    assign(remoteVersion, value, &TKXApplication::remoteVersionChanged);
}

void TKXApplication::onRemoteVersionChanged(QString value) {
    services->settings->setRemoteVersion(value.toStdString());
}

void TKXApplication::onPermissionToCloseRequested() {
    AbstractUpdateManager* updater = services->updateManager.get();
    const std::shared_ptr<VpnController> vpn = services->vpnController;
    // The installer may close the program once the tunnel is down, or once trying failed; the
    // program ends, and leaves no block of the kill switch behind. Each attempt is a disconnect of
    // its own: the controller hands out one disconnect's outcome, replayed to whoever subscribes,
    // so retrying the same one would only repeat its error.
    rx::observable<>::defer([vpn] { return vpn->disconnectAndReleaseKillSwitch(); })
        .retry(3)
        .on_error_resume_next([](rx::error_ptr) { return rx::observable<>::just(false); })
        .subscribe(track(services->lifetime), [updater](bool) { emit updater->permissionApproved(); });
}

void TKXApplication::showPendingNotification() {
    services->trayIcon->showMessage(services->pendingTitle, services->pendingText, QApplication::windowIcon());
    QCoreApplication::processEvents();
}

void TKXApplication::onTrayMessageClicked() {
    emit activateWindowRequested();
    if (services->pendingAction == 2) {
        if (!isChatActive) emit gotoChatPage();
    } else if (services->pendingAction == 3 && !services->pendingUrl.isEmpty()) {
        openExternalLink(QUrl(services->pendingUrl, QUrl::TolerantMode));
    }
    services->pendingAction = 0;
}

void TKXApplication::applyUpdaterSettings() {
    AbstractUpdateManager* updater = services->updateManager.get();
    if (updatesUrl.isEmpty() || !updater) return;
    const std::string organization = QCoreApplication::organizationName().toStdString();
    const std::string displayName = QGuiApplication::applicationDisplayName().toStdString();
    const std::string url = updatesUrl.toStdString();
    const std::string build = actualBuildVersion.toStdString();
    // The language too: the feed's file and the updater's own texts follow it at once, not
    // only after the next start.
    const std::string language = services->settings->language();
    const bool outOfDate = organization != updater->company() || displayName != updater->appName() ||
                           url != updater->updatesUrl() || build != updater->buildVersion() ||
                           language != updater->language();
    if (!outOfDate) return;
    updater->cleanup();
    updater->setLanguage(language);
    updater->configure(organization, displayName, kApplicationVersion, url, build);
    if (!backgroundCheckDone) {
        backgroundCheckDone = true;
        updater->checkForUpdatesInBackground();
    }
}
