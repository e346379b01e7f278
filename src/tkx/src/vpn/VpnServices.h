// What VPN control takes from the application object: the daemon client, the settings, the
// GUI-thread coordination, the error funnel that turns a logout into a forced sign-out, and
// the API addresses of the web transport. The application object fills every field and hands
// it to the controller, which hands it to the back-ends and the kill switch it makes; tests
// hand their own.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rx/rx.h"

class Tkxd;
class ISettingsRepository;

struct VpnServices {
    std::shared_ptr<Tkxd> tkxd;
    std::shared_ptr<ISettingsRepository> settings;
    // Delivers on the GUI thread.
    std::optional<rx::coordination> mainThread;
    std::function<void(std::exception_ptr)> rethrowLogout;
    // The API addresses that must stay reachable under the kill switch.
    std::function<std::vector<std::string>()> apiAddresses;

    // Throws std::invalid_argument naming the first service missing for `user`.
    void require(const char* user) const;
};
