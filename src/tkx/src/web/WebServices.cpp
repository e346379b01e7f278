/*
 * Checks that the services a user cannot do without are present, before anything is built on them.
 */
#include "web/WebServices.h"

#include <stdexcept>

void WebServices::require(const char* user) const {
    // The first gap in this order is the one named; an empty caBundlePath, resolverLists or
    // dnsServers has a meaning of its own and passes.
    const char* missing = !settings             ? "the settings"
                          : !mainThread         ? "the GUI thread's coordination"
                          : !localeName         ? "the interface language"
                          : opensslPath.empty() ? "the OpenSSL tool's path"
                                                : nullptr;
    if (missing) throw std::invalid_argument(std::string(user) + " needs " + missing);
}
