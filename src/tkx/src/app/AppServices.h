// The application object's service holder: every long-lived service of the GUI program,
// made once while the services are built and torn down in reverse order of declaration
// when the application object goes. Views and presenters take shared copies through the
// application object's getters.
#pragma once

#include <QPointer>
#include <QString>

#include <memory>

#include "ChatServices.h"
#include "desktop/AbstractUpdateManager.h"
#include "program/ProgramTranslations.h"
#include "rx/rx.h"

namespace rxqt {
class run_loop;
}
class FirebaseImpl;
class FlagsProvider;
class ISettingsRepository;
class QObject;
class QQuickImageProvider;
class QTimer;
class SplitTunnelController;
class SystemThemeWatch;
class StyleScheme;
class TKXRepository;
class Tkxd;
class TrayIcon;
class VpnController;
class WebExecuter;

struct AppServices {
    // Every long-running subscription of the application object; ended first on teardown.
    rx::composite_subscription lifetime;
    // VPN control following the web API's addresses: for the application's whole life, through
    // every sign-out (which ends `lifetime`'s session work).
    rx::composite_subscription apiAddressFollow;
    // The application object following the connection as VPN control publishes it (the tray, the
    // sign-out question): for the application's whole life too.
    rx::composite_subscription connectionFollow;
    rxqt::run_loop* runLoop = nullptr;  // Qt child of the application object
    std::shared_ptr<WebExecuter> webExecuter;
    std::shared_ptr<ISettingsRepository> settings;
    std::shared_ptr<TKXRepository> repository;
    std::shared_ptr<SplitTunnelController> splitTunnelController;
    std::shared_ptr<VpnController> vpnController;
    std::unique_ptr<AbstractUpdateManager> updateManager;
    // What the support page takes besides the above, checked as the services are built.
    ChatServices chat;
    std::shared_ptr<Tkxd> tkxd;
    FirebaseImpl* firebase = nullptr;  // Qt child of the application object
    TrayIcon* trayIcon = nullptr;      // Qt child of the application object
    // The pages' image providers: the engine owns the first once it is registered (null until
    // the split-tunnel page brings it), the second is a Qt child of the application object.
    QQuickImageProvider* appIconProvider = nullptr;
    FlagsProvider* flagsProvider = nullptr;
    // The main page's palette; it belongs to the page, so the pointer follows its life.
    QPointer<StyleScheme> styleScheme;
    // The program's and Qt's texts in the user's language.
    ProgramTranslations translations;
    // The last desktop notification: what a click on it does (0 nothing, 1 text message,
    // 2 support message, 3 payment page), its texts and the link of the payment page.
    int pendingAction = 0;
    QString pendingTitle;
    QString pendingText;
    QString pendingUrl;
    QTimer* refreshTimer = nullptr;  // Qt child of the application object, one hour
    // The system's light or dark look, told when it changes; Qt child of the application object.
    SystemThemeWatch* themeWatch = nullptr;
};
