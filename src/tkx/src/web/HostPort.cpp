/*
 * Splits a "host[:port]" text and tests whether such a text can serve as an API domain. The two
 * entry points are independent: parseHostPort is lenient and falls back to the default port,
 * isValidApiDomain refuses whatever its character and length rules don't cover. The first looks
 * for the last colon, the second for the first one, so a text with two colons can still be split
 * but fails the test.
 */
#include "web/HostPort.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// std::stoi's reading: optional white space and sign, then digits; the rest is ignored.
bool readPort(const std::string& text, long& value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol reports overflow only through errno, hence the reset above; the INT bounds matter
    // where long is wider than int.
    if (end == text.c_str() || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    value = v;
    return true;
}

}  // namespace

HostPort parseHostPort(const std::string& text, uint16_t defaultPort) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return {text, defaultPort};
    long port = 0;
    // "a:8443x" gives port 8443, whereas "a:70000" comes back whole as the host, colon included,
    // with the default port.
    if (!readPort(text.substr(colon + 1), port) || port < 1 || port > 65535) return {text, defaultPort};
    return {text.substr(0, colon), static_cast<uint16_t>(port)};
}

bool isValidApiDomain(const std::string& text) {
    // 259 is the longest host, 253, plus a colon and five port digits.
    if (text.empty() || text.size() > 259) return false;
    std::string host = text;
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5) return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        const long value = std::strtol(port.c_str(), nullptr, 10);
        if (value < 1 || value > 65535) return false;
        host = text.substr(0, colon);
    }
    if (host.empty() || host.size() > 253) return false;
    size_t labelLength = 0;
    for (size_t i = 0; i < host.size(); ++i) {
        const char c = host[i];
        if (c == '.') {
            // A non-zero labelLength implies i > 0, so host[i - 1] exists.
            if (labelLength == 0 || host[i - 1] == '-') return false;
            labelLength = 0;
            continue;
        }
        const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        if (!allowed) return false;
        if (c == '-' && labelLength == 0) return false;
        if (++labelLength > 63) return false;
    }
    // The last label has no dot after it to trigger the checks above; "example.com." ends with
    // labelLength 0 and is refused.
    return labelLength > 0 && host.back() != '-';
}
