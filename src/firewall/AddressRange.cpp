/*
 * Turns user text into an address, mask or prefix, and port through one ParseNetworkString call,
 * then converts the result by family. Wildcard text returns before anything is written, so a
 * cleared range keeps family 0, meaning any address.
 */
#include "AddressRange.h"

#include <cstring>

#include <QString>

#include "winshim/adapters.h"
#include "winshim/winsock.h"

namespace {

// Every kind of network string: addresses with and without scope, services, networks,
// named addresses and services.
constexpr DWORD kAllNetworkStrings = 0x3FF;

}  // namespace

bool parseAddressRange(const std::wstring& text, AddressRange& range, std::wostream* failures) {
    const QString simplified = QString::fromStdWString(text).simplified();
    if (simplified.isEmpty() || simplified == QLatin1String("*")) return true;

    const std::wstring wide = simplified.toStdWString();
    NET_ADDRESS_INFO info{};
    USHORT port = 0;
    BYTE prefixLength = 0;
    if (ParseNetworkString(wide.c_str(), kAllNetworkStrings, &info, &port, &prefixLength) != ERROR_SUCCESS) {
        if (failures) *failures << L"ParseNetworkString" << wide << std::endl;
        return false;
    }
    if (info.Format == NET_ADDRESS_IPV4) {
        ULONG mask = 0;
        // The mask arrives in network byte order, like the address, so both are swapped: a /24
        // ends up as 0xFFFFFF00.
        ConvertLengthToIpv4Mask(prefixLength, &mask);
        range.ipv4Address = ntohl(info.Ipv4Address.sin_addr.s_addr);
        range.ipv4Mask = ntohl(mask);
        range.family = NET_ADDRESS_IPV4;
    } else if (info.Format == NET_ADDRESS_IPV6) {
        std::memcpy(range.ipv6Address, &info.Ipv6Address.sin6_addr, sizeof range.ipv6Address);
        range.ipv6PrefixLength = prefixLength > 128 ? 128 : prefixLength;
        range.family = NET_ADDRESS_IPV6;
    } else {
        return false;  // a named address
    }
    // Port 0 stands for no port in the text and leaves range.port as the caller set it.
    if (port != 0) range.port = port;
    return true;
}
