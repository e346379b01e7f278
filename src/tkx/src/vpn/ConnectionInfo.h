// What a tunnel back-end tells about the connection it runs. VPN control only hands it on to
// the kill switch; a back-end leaves what it does not know empty or 0.
#pragma once

#include <string>

struct ConnectionInfo {
    std::string interfaceName;  // the tunnel's network adapter
    std::string ipv4Address;    // the tunnel's own IPv4 address
    std::string ipv6Address;    // the tunnel's own IPv6 address
    int spare1 = 0;             // no back-end fills the last three yet
    int spare2 = 0;
    std::string spareText;
};
