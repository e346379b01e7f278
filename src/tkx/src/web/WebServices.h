// What the web transport takes from the application object: the settings, the GUI-thread
// coordination, the interface language the requests carry, and the OpenSSL tool and CA
// bundle of the discovery resolvers. The application object fills every field and hands it
// to the web executer, through which the layers above reach it; tests hand their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rx/rx.h"

class ISettingsRepository;

struct WebServices {
    std::shared_ptr<ISettingsRepository> settings;
    // Delivers on the GUI thread.
    std::optional<rx::coordination> mainThread;
    // "en" or "ru".
    std::function<std::string()> localeName;
    std::string opensslPath;
    // Empty: the system's certificate store.
    std::string caBundlePath;

    // Throws std::invalid_argument naming the first service missing for `user`.
    void require(const char* user) const;
};
