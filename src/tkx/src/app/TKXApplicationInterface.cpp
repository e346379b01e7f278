// The application object as the pages see it: language, theme, logs folder, links, the installed
// applications' list, and the small questions the pages ask.
#include <QCoreApplication>
#include <QFile>
#include <QQmlApplicationEngine>

#include "app/AppServices.h"
#include "app/TKXApplication.h"
#include "common/log_secrets.h"
#include "desktop/TrayIcon.h"
#include "program/AppPaths.h"
#include "settings/ISettingsRepository.h"
#include "system/ExternalLink.h"
#include "system/SystemInfo.h"
#include "system/SystemThemeWatch.h"
#include "ui/StyleScheme.h"
#include "vpn/InstalledApplications.h"

void TKXApplication::applyLanguage(const QString& name) {
    // A missing translation leaves the texts as they are written.
    services->translations.load(name, appDir() + QStringLiteral("/translations/"));
    locale_ = QLocale(name);
    updaterScheduler.post();
}

void TKXApplication::setLocale(QString name) {
    applyLanguage(name);
    services->settings->setLanguage(name.toStdString());
    // The tray menu's items are texts of the program too.
    if (services->trayIcon) rebuildTrayMenu();
    if (engine) engine->retranslate();
    emit localeChanged();
}

std::string TKXApplication::appLocaleName() const {
    return services->settings->language() == kLocaleEnglish ? kLanguageEnglish : kLanguageRussian;
}

void TKXApplication::raise() { emit activateWindowRequested(); }

void TKXApplication::onBetaTestValueChanged() { updaterScheduler.post(); }

void TKXApplication::checkForUpdates() { services->updateManager->checkForUpdatesWithUi(); }

void TKXApplication::openLink(QString link) { openExternalLink(QUrl(link)); }

void TKXApplication::displayLogsFolder() { openInExplorer(logsFolderPath().toStdString()); }

void TKXApplication::writeAppsList() {
    const QString path = logsFolderPath() + QStringLiteral("/appsList.log");
    rx::observable<>::just(true)
        .subscribe_on(rx::serialize_new_thread())
        .subscribe(track(services->lifetime), [path](bool) {
            // The list goes into the support upload with the logs: masked as they are, and
            // readable by the owner alone from its first byte on.
            QString list;
            for (const Application& app : installedApplicationsForSplitTunnel()) list += app.name + '\n';
            const std::string masked = log_secrets::maskLines(list.toStdString());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                return;
            file.write(masked.data(), static_cast<qint64>(masked.size()));
        });
}

bool TKXApplication::isLogged() { return !services->settings->token().empty(); }

QString TKXApplication::userLogin() { return QString::fromStdString(services->settings->login()); }

void TKXApplication::setupTheme() {
    applyTheme();
    // The account's links carry the chosen look.
    refreshCachedData();
}

void TKXApplication::applyTheme() {
    StyleScheme* style = services->styleScheme;
    if (!style) return;
    ISettingsRepository& settings = *services->settings;
    int index = settings.themeIndex();
    const bool systemDark = services->themeWatch->dark();
    if (!settings.hasThemeIndex()) index = systemDark ? 2 : 1;
    if (index == 0) {
        systemDark ? style->applyDarkPalette() : style->applyLightPalette();
    } else if (index == 1) {
        style->applyLightPalette();
    } else {
        style->applyDarkPalette();
    }
}

bool TKXApplication::devMode() { return services->settings->devMode(); }
