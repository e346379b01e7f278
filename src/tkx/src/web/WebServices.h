// What the web transport takes from the application object: the settings, the GUI-thread
// coordination, the interface language the requests carry, the CA bundle that verifies the
// web API and the discovery resolvers, the OpenSSL tool of the DoT resolvers, and where the
// resolvers and host names are asked (the built-in lists and the system's DNS configuration
// unless a build pointed at simulators names its own). The application object fills it and
// hands it to the web executer, through which the layers above reach it; tests hand their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "rx/rx.h"
#include "web/ResolverLists.h"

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
    // The discovery resolvers of each group; empty: the built-in lists.
    ResolverListProvider resolverLists;
    // The DNS servers host names are resolved with ("127.0.0.1:5353,..."); empty: the system's.
    std::string dnsServers;

    // Throws std::invalid_argument naming the first service missing for `user`.
    void require(const char* user) const;
};
