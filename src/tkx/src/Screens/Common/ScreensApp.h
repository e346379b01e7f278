// The application object as the pages' views see it: the services a view hands its presenter,
// and the few calls and signals of the application object that a page uses. The application
// object implements it and installs itself once at construction (setScreensApp); tests
// install a stand-in. Used on the GUI thread only.
#pragma once

#include <QMetaObject>
#include <functional>
#include <memory>

#include "rx/rx.h"

class ISettingsRepository;
class ITKXRepository;
class IVpnController;
class QObject;
class StyleScheme;
class WebExecuter;

class IScreensApp {
public:
    virtual ~IScreensApp() = default;

    // The services, as the application object owns them.
    virtual std::shared_ptr<ISettingsRepository> settings() = 0;
    virtual std::shared_ptr<ITKXRepository> repository() = 0;
    virtual std::shared_ptr<IVpnController> vpnController() = 0;
    virtual std::shared_ptr<WebExecuter> webExecuter() = 0;
    // Delivers a stream's items on the GUI thread.
    virtual rx::coordination observeOnMainThread() = 0;
    // The main window's palette (its Style object "tkxStyle"), or null before the window exists.
    virtual StyleScheme* style() = 0;

    // A session token is stored.
    virtual bool isLogged() = 0;
    // Whether a tunnel is up; the tray menu follows it.
    virtual void setConnected(bool connected) = 0;
    // Opens the payment page in the browser.
    virtual void openSubscribtionLink() = 0;
    // A sign-in or registration succeeded: on to the signed-in state.
    virtual void loginSucceded() = 0;

    // The application object's signals of the same names.
    virtual void emitShowBusy() = 0;
    virtual void emitHideBusy() = 0;
    virtual void emitLocationSelected() = 0;
    // Runs `handler` on each localeChanged / locationSelected while `receiver` lives.
    virtual QMetaObject::Connection onLocaleChanged(QObject* receiver, std::function<void()> handler) = 0;
    virtual QMetaObject::Connection onLocationSelected(QObject* receiver, std::function<void()> handler) = 0;
};

// Installs the application object (null removes it).
void setScreensApp(IScreensApp* app);
// The installed application object; std::logic_error when none is installed.
IScreensApp& screensApp();
