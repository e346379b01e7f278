// How VPN control reaches the application object's services (the daemon client, the settings,
// the GUI-thread coordination, the error funnel that turns a logout into a forced sign-out, the
// API addresses of the web transport) without depending on the application library: the
// application object installs these providers once at construction; tests install their own.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rx/rx.h"

class Tkxd;
class ISettingsRepository;

struct VpnAppLink {
    std::function<std::shared_ptr<Tkxd>()> tkxd;
    std::function<std::shared_ptr<ISettingsRepository>()> settings;
    std::function<rx::coordination()> observeOnMainThread;
    std::function<void(std::exception_ptr)> rethrowLogout;
    std::function<std::vector<std::string>()> apiAddresses;
};

// Replaces the installed providers (thread-safe).
void setVpnAppLink(VpnAppLink link);

// The daemon client; throws std::runtime_error when none is installed, so a daemon request
// made inside an observable fails as that observable's error.
std::shared_ptr<Tkxd> vpnAppTkxd();
// The settings; throws std::runtime_error when none are installed.
std::shared_ptr<ISettingsRepository> vpnAppSettings();
// The GUI thread's coordination; without a provider a process-wide event-loop thread.
rx::coordination vpnAppMainThread();
// Hands an error to the application's error funnel; without one, nothing happens.
void vpnAppRethrowLogout(std::exception_ptr error);
// The API addresses that must stay reachable under the kill switch; empty without a provider.
std::vector<std::string> vpnAppApiAddresses();
