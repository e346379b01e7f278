// The host, port and scheme of a URL, as the HTTP client needs them to pin a host name
// to given addresses.
#pragma once

#include <string>

namespace requests {

struct UrlParts {
    std::string host;
    int port = 0;
    std::string scheme;
};

// Scheme before "://" (lower case; "http" when absent), host and port from the authority
// (split at its last ':'); without a numeric port, 443 for https and 80 otherwise.
// A port beyond the int range throws std::out_of_range "stoi argument out of range".
UrlParts parseUrl(const std::string& url);

}  // namespace requests
