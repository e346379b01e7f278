// Splitting an API domain text "host[:port]" into host and port, and the check that a
// text is usable as an API domain at all.
#pragma once

#include <cstdint>
#include <string>

struct HostPort {
    std::string host;
    uint16_t port = 0;
};

// The last ":"-separated part read like std::stoi as the port when it is 1..65535;
// otherwise the whole text with the default port. Never throws.
HostPort parseHostPort(const std::string& text, uint16_t defaultPort);

// True for a host name or IPv4 address, optionally followed by ":" and a port of
// 1..65535: letters, digits, hyphens and dots only, labels of 1 to 63 characters. Texts
// with "/", "@", "?", "#", blanks or control characters would change what the request
// URL means and are refused.
bool isValidApiDomain(const std::string& text);
