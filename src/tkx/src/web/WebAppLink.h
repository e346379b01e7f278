// How the web transport reaches the application object's services (web executer, VPN
// controller, GUI-thread coordination, locale, settings, tool and CA bundle paths)
// without depending on the application library: the application object installs
// these providers once at construction; tests install their own.
#pragma once

#include "rx/rx.h"

#include <functional>
#include <memory>
#include <string>

class WebExecuter;
class IVpnController;
class ISettingsRepository;

struct WebAppLink {
    std::function<std::shared_ptr<WebExecuter>()> webExecuter;
    std::function<std::shared_ptr<IVpnController>()> vpnController;
    std::function<std::shared_ptr<ISettingsRepository>()> settings;
    std::function<rx::coordination()> observeOnMainThread;
    std::function<std::string()> appLocaleName;
    std::function<std::string()> opensslPath;
    std::function<std::string()> caBundlePath;
};

// Replaces the installed providers (thread-safe).
void setWebAppLink(WebAppLink link);

// The providers' results; each falls back to a neutral value when its provider is not
// installed: no executer, controller or settings; a process-wide event-loop coordination
// for the GUI thread; "ru"; this build's OpenSSL tool; an empty CA bundle path (the
// system's certificate store).
std::shared_ptr<WebExecuter> appWebExecuter();
std::shared_ptr<IVpnController> appVpnController();
std::shared_ptr<ISettingsRepository> appSettings();
rx::coordination appMainThread();
std::string appLocaleName();
std::string appOpensslPath();
std::string appCaBundlePath();
