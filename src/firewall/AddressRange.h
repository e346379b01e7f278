// An address range parsed from text, in the form the filtering conditions take it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct AddressRange {
    std::uint32_t family = 0;           // NET_ADDRESS_IPV4, NET_ADDRESS_IPV6, or 0: any address
    std::uint32_t ipv4Address = 0;      // host byte order
    std::uint32_t ipv4Mask = 0;         // host byte order
    std::uint8_t ipv6Address[16] = {};  // network byte order
    std::uint8_t ipv6PrefixLength = 0;
    std::uint16_t port = 0;  // set only when the text carries a port other than 0
};

// True when `text` means any address (empty, blanks, "*") or parses as an IPv4 or IPv6
// address or network. The caller clears `range` before each parse. A text that is no
// address at all is reported on `failures` (when given) as "ParseNetworkString" followed
// by the simplified text; a host name returns false without a report.
bool parseAddressRange(const std::wstring& text, AddressRange& range, std::wostream* failures);
