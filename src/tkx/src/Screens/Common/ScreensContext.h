// What the pages' views are given: the services a view hands its presenter, and the few calls
// and signals of the application object that a page uses. The application object implements
// it and attaches it to the QML engine that makes the pages (provideScreensContext); a view
// made by that engine finds it there, a view made in C++ is handed it. Tests attach a stand-in.
// Used on the GUI thread only.
#pragma once

#include <QMetaObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "ChatServices.h"
#include "RequestFailure.h"
#include "rx/rx.h"

class ISettingsRepository;
class ITKXRepository;
class IVpnController;
class QObject;
class QQmlEngine;
class StyleScheme;
class WebExecuter;

class ScreensContext {
 public:
    virtual ~ScreensContext() = default;

    // The services, as the application object owns them.
    virtual std::shared_ptr<ISettingsRepository> settings() = 0;
    virtual std::shared_ptr<ITKXRepository> repository() = 0;
    virtual std::shared_ptr<IVpnController> vpnController() = 0;
    virtual std::shared_ptr<WebExecuter> webExecuter() = 0;
    // Delivers a stream's items on the GUI thread.
    virtual rx::coordination observeOnMainThread() = 0;
    // The main window's palette (its Style object "tkxStyle"), or null before the window exists.
    virtual StyleScheme* style() = 0;
    // What the support page takes besides the services above.
    virtual ChatServices chatServices() = 0;
    // The support address the about page shows; empty: the build's own.
    virtual QString supportEmail() = 0;
    // The application's forced sign-out, for a page's request answered that the session is over
    // (routeFailure): the same route as every other path that learns it, to the sign-in page.
    // It may outlive the application object (then it does nothing); any thread.
    virtual ForcedSignOut forcedSignOut() = 0;
    // Whether the last sign-out was the service's (a reply or a push said that the session is
    // over), not the user's: the sign-in page it leads to says so. The first call after it
    // answers true, every other false.
    virtual bool takeSessionEndedNotice() = 0;

    // A session token is stored.
    virtual bool isLogged() = 0;
    // Opens the payment page in the browser.
    virtual void openSubscribtionLink() = 0;
    // A sign-in or registration succeeded: on to the signed-in state.
    virtual void loginSucceded() = 0;

    // The platform the pages are laid out for ("windows"): this client's own, whatever Qt runs on.
    virtual QString platformName() = 0;
    // "en" for the stored language "en_US", otherwise "ru".
    virtual std::string appLocaleName() const = 0;
    // Loads the language ("en_US", "ru_RU"), stores it and emits localeChanged.
    virtual void setLocale(QString name) = 0;
    // Applies the stored theme to the palette.
    virtual void setupTheme() = 0;
    // The updater takes up the stored beta choice.
    virtual void onBetaTestValueChanged() = 0;
    // The updater's own check, with its dialogs.
    virtual void checkForUpdates() = 0;
    // The program starts (or no longer starts) when the user signs in to the system.
    virtual void setAutostart(bool on) = 0;
    // Fetches the account record again; the pages that show it follow.
    virtual void refreshAccountInfo() = 0;
    // The page on the limits of split tunnelling (empty until the account is known).
    virtual QString splitTunnelInfoUrl() = 0;

    // The application object's signals of the same names.
    virtual void emitShowBusy() = 0;
    virtual void emitHideBusy() = 0;
    virtual void emitLocationSelected() = 0;
    virtual void emitSplitTunnelModeChanged() = 0;
    // Runs `handler` on each localeChanged / locationSelected / splitTunnelModeChanged while
    // `receiver` lives.
    virtual QMetaObject::Connection onLocaleChanged(QObject* receiver, std::function<void()> handler) = 0;
    virtual QMetaObject::Connection onLocationSelected(QObject* receiver, std::function<void()> handler) = 0;
    virtual QMetaObject::Connection onSplitTunnelModeChanged(QObject* receiver, std::function<void()> handler) = 0;
};

// Attaches `context` to `engine`, for the views the engine makes; the engine keeps a reference,
// not the object, which must outlive the engine's views. Again on the same engine: the new one.
void provideScreensContext(QQmlEngine& engine, ScreensContext& context);
// The context attached to `engine`, or null (no engine, or none attached).
ScreensContext* screensContextOf(const QQmlEngine* engine);
