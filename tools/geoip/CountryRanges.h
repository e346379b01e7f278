// The address ranges of one country in a country database of the legacy binary form that
// Debian's geoip-database package ships (GeoIP.dat for IPv4, GeoIPv6.dat for IPv6): a binary
// trie over the address bits whose leaves name a country by its index. The build turns them
// into the baseline country lists of the application folder.
#pragma once

#include <string>
#include <vector>

namespace geoip {

// The index the database gives a country (its two-letter code), or -1 for a code this tool
// does not know.
int countryIndex(const std::string& code);

// The country's ranges in `database` (the file's bytes) as CIDR texts, sorted by address,
// merged where they touch and each as few blocks as the range takes. IPv6 databases give only
// ranges in global unicast space (2000::/3): they also map IPv4 into low addresses. Empty with
// `error` set when the bytes are not a country database of that address family.
std::vector<std::string> countryCidrs(const std::string& database, int countryIndex, std::string& error);

}  // namespace geoip
