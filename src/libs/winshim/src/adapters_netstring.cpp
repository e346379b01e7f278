// ParseNetworkString: addresses, services (with a port), networks (with a prefix
// length) and host names, each only when the caller's type set allows that kind.
#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "winshim/adapters.h"
#include "winshim/support/faults.h"
#include "winshim/support/widetext.h"

namespace {

// Reads plain decimal digits up to `max`; a sign, a space or a hex prefix fails as a non-digit.
// The length check comes first so the sum cannot overflow: ten digits reach at most 9,999,999,999,
// which fits 64 bits though not 32. Leading zeros count towards the length but are accepted, so
// "024" gives 24.
std::optional<unsigned> number(const std::string& text, unsigned max) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max) return std::nullopt;
    return static_cast<unsigned>(value);
}

// A service's port: at most five digits, since the port text is also returned in a field
// of five characters.
std::optional<unsigned> port(const std::string& text) {
    // The length is checked on the text, not the value: "00080" is port 80, while "000080" is
    // refused. "65536" passes here and fails the range check in number().
    if (text.size() > 5) return std::nullopt;
    return number(text, 65535);
}

bool ipv4(const std::string& text, in_addr& out) {
    return !text.empty() && ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

// An IPv6 address with an optional "%scope" (a number).
bool ipv6(const std::string& text, in6_addr& out, unsigned& scope, bool& hasScope) {
    // A copy, because inet_pton does not accept a "%" part and the scope has to be cut off first.
    std::string address = text;
    hasScope = false;
    scope = 0;
    if (auto percent = text.find('%'); percent != std::string::npos) {
        // "fe80::1%3" gives scope 3 and leaves "fe80::1" to be parsed. An interface name, as in
        // "%eth0", or nothing after the "%" fails the whole address. `hasScope` keeps an explicit
        // "%0" apart from no scope at all.
        auto s = number(text.substr(percent + 1), 0xFFFFFFFFu);
        if (!s) return false;
        scope = *s;
        hasScope = true;
        address = text.substr(0, percent);
    }
    return address.find(':') != std::string::npos && ::inet_pton(AF_INET6, address.c_str(), &out) == 1;
}

// One pass over the text, where `label` counts the characters since the last dot. A label holds
// letters, digits and inner hyphens, so an underscore is refused. One trailing dot passes
// ("example.com."), but "a..b" fails because the second dot finds an empty label.
bool hostName(const std::string& text) {
    if (text.empty() || text.size() > 253) return false;
    size_t label = 0;
    bool letter = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.') {
            // At i == 0 the label is still empty, so the test ends before text[i - 1] is read.
            if (label == 0 || text[i - 1] == '-') return false;
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        if (c == '-' && label == 0) return false;
        if (std::isalpha(static_cast<unsigned char>(c))) letter = true;
        if (++label > 63) return false;
    }
    // Digits and dots only make a malformed address, not a name.
    return letter && text.back() != '-';
}

// A null `info` means the caller wants no address details, and the parse still succeeds without
// them. The port is given in host order and stored in network order.
void setV4(NET_ADDRESS_INFO* info, const in_addr& address, unsigned port) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->Format = NET_ADDRESS_IPV4;
    info->Ipv4Address.sin_family = AF_INET;
    info->Ipv4Address.sin_addr = address;
    info->Ipv4Address.sin_port = htons(static_cast<uint16_t>(port));
}

void setV6(NET_ADDRESS_INFO* info, const in6_addr& address, unsigned scope, unsigned port) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->Format = NET_ADDRESS_IPV6;
    info->Ipv6Address.sin6_family = AF_INET6;
    info->Ipv6Address.sin6_addr = address;
    info->Ipv6Address.sin6_scope_id = scope;
    info->Ipv6Address.sin6_port = htons(static_cast<uint16_t>(port));
}

void setName(NET_ADDRESS_INFO* info, const std::string& name, const std::string& port) {
    if (!info) return;
    std::memset(info, 0, sizeof *info);
    info->Format = NET_ADDRESS_DNS_NAME;
    std::wstring wideName = winshim::fromUtf8(name);
    std::wstring widePort = winshim::fromUtf8(port);
    // wstring::copy writes no terminating null; the cleared structure supplies it, which is why
    // the count stops one short of the buffer length.
    wideName.copy(info->NamedAddress.Address, DNS_MAX_NAME_BUFFER_LENGTH - 1);
    // The port text is kept as typed: for "host:080" this field holds "080" while the caller's
    // port number is 80.
    widePort.copy(info->NamedAddress.Port, 5);
}

}  // namespace

// Tries the forms in a fixed order, and the first that fits both the text and `types` wins. The
// output pointers may each be null and are written only on success; `prefixLength` is written only
// for networks.
DWORD ParseNetworkString(const WCHAR* networkString, DWORD types, NET_ADDRESS_INFO* info, USHORT* portNumber,
                         BYTE* prefixLength) {
    if (auto code = winshim::detail::injectedFailure("ParseNetworkString")) return *code;
    if (!networkString) return ERROR_INVALID_PARAMETER;
    std::string text = winshim::toUtf8(networkString);
    if (text.empty()) return ERROR_INVALID_PARAMETER;

    in_addr v4{};
    in6_addr v6{};
    unsigned scope = 0;
    bool hasScope = false;

    // Networks: an address and a prefix length.
    if (auto slash = text.find('/'); slash != std::string::npos) {
        std::string address = text.substr(0, slash);
        std::string length = text.substr(slash + 1);
        if ((types & NET_STRING_IPV4_NETWORK) && ipv4(address, v4)) {
            if (auto n = number(length, 32)) {
                setV4(info, v4, 0);
                if (portNumber) *portNumber = 0;
                if (prefixLength) *prefixLength = static_cast<BYTE>(*n);
                return ERROR_SUCCESS;
            }
        }
        // A network may not carry a scope, so "fe80::%2/64" is refused even where IPv6 networks
        // are allowed.
        if ((types & NET_STRING_IPV6_NETWORK) && ipv6(address, v6, scope, hasScope) && !hasScope) {
            if (auto n = number(length, 128)) {
                setV6(info, v6, 0, 0);
                if (portNumber) *portNumber = 0;
                if (prefixLength) *prefixLength = static_cast<BYTE>(*n);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_INVALID_PARAMETER;
    }

    // Plain addresses.
    if ((types & NET_STRING_IPV4_ADDRESS) && ipv4(text, v4)) {
        setV4(info, v4, 0);
        if (portNumber) *portNumber = 0;
        return ERROR_SUCCESS;
    }
    // An address with a scope needs the type that permits one; an address without a scope
    // satisfies either type.
    if (ipv6(text, v6, scope, hasScope) &&
        ((hasScope && (types & NET_STRING_IPV6_ADDRESS)) ||
         (!hasScope && (types & (NET_STRING_IPV6_ADDRESS | NET_STRING_IPV6_ADDRESS_NO_SCOPE))))) {
        setV6(info, v6, scope, 0);
        if (portNumber) *portNumber = 0;
        return ERROR_SUCCESS;
    }

    // Services: an address and a port.
    if (text[0] == '[') {
        // For "[::1]:443" the "]:" is found at 4, so the address is the three characters from 1
        // and the port starts at 6. A bracketed address without a port is refused.
        auto close = text.find("]:");
        if (close != std::string::npos && ipv6(text.substr(1, close - 1), v6, scope, hasScope)) {
            auto service = port(text.substr(close + 2));
            DWORD kind =
                hasScope ? NET_STRING_IPV6_SERVICE : (NET_STRING_IPV6_SERVICE | NET_STRING_IPV6_SERVICE_NO_SCOPE);
            if (service && (types & kind)) {
                setV6(info, v6, scope, *service);
                if (portNumber) *portNumber = static_cast<USHORT>(*service);
                return ERROR_SUCCESS;
            }
        }
        return ERROR_INVALID_PARAMETER;
    }
    auto colon = text.rfind(':');
    // Only a single colon can separate a host from a port. Text with several, such as an IPv6
    // address whose type was not allowed, goes on to the host name check, which refuses colons.
    if (colon != std::string::npos && text.find(':') == colon) {
        std::string host = text.substr(0, colon);
        auto service = port(text.substr(colon + 1));
        if (!service) return ERROR_INVALID_PARAMETER;
        if ((types & NET_STRING_IPV4_SERVICE) && ipv4(host, v4)) {
            setV4(info, v4, *service);
            if (portNumber) *portNumber = static_cast<USHORT>(*service);
            return ERROR_SUCCESS;
        }
        if ((types & NET_STRING_NAMED_SERVICE) && hostName(host)) {
            setName(info, host, text.substr(colon + 1));
            if (portNumber) *portNumber = static_cast<USHORT>(*service);
            return ERROR_SUCCESS;
        }
        return ERROR_INVALID_PARAMETER;
    }

    // Host names.
    if ((types & NET_STRING_NAMED_ADDRESS) && hostName(text)) {
        setName(info, text, "");
        if (portNumber) *portNumber = 0;
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_PARAMETER;
}
