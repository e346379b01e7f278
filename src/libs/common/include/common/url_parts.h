// The host, port and scheme of a URL as libcurl's transfer reads them, so that the HTTP client
// pins the very host and port the transfer looks up.
#pragma once

#include <string>

namespace requests {

struct UrlParts {
    // As the transfer resolves it: percent-escapes decoded, an IPv4 address in any of its
    // forms (127.1, 0x7f.1, 2130706433) as a dotted quad, an international name in its ASCII
    // (punycode) form, the letters' case as written, an IPv6 address in brackets.
    std::string host;
    int port = 0;        // the scheme's default port when the URL gives none
    std::string scheme;  // lower case; libcurl guesses it from the host when the URL has none
};

// libcurl's own reading of `url` (its URL parser, with the flags the transfer uses). A URL it
// does not accept, or whose host has no ASCII form, throws requests::CurlException
// "URL rejected: <url> - <why>" (host names masked).
UrlParts parseUrl(const std::string& url);

// The "host:port" of the resolve entry (CURLOPT_RESOLVE) that pins the URL of these parts:
// the name the transfer looks up. libcurl's resolve entries cannot name an IPv6 address: such a
// host throws requests::CurlException "Addresses cannot be pinned for an IPv6 address host: <url>".
std::string pinnedHostPort(const UrlParts& parts, const std::string& url);

// The resolve entry that pins `hostPort` (pinnedHostPort) to `addresses` (comma-separated). An
// entry that begins with '-' removes one instead: a host that begins so is written after a '+',
// which makes its entry one that ages like a resolved name, in place for the transfer that sets it.
std::string resolveEntry(const std::string& hostPort, const std::string& addresses);

}  // namespace requests
