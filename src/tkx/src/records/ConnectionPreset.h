// One way to run a protocol: the back-end that carries it, the server port and the transport,
// plus the DNS server for the tunnel. Handled by value; no preset is a normal outcome.
#pragma once

#include <climits>
#include <string>

#include "records/VpnProtocolId.h"

struct ConnectionPreset {
    int protocolId = 0;        // the protocol as the user sees it (VpnProtocolId); 0: nothing saved
    int implementationId = 0;  // the back-end that runs it (VpnProtocolId 2, 3 or 4)
    int port = 0;              // automaticPort: the back-end takes its own
    std::string transport;     // lower-cased transport recommended by the server list (Auto only)
    std::string dnsServer;     // the tunnel's DNS server; never stored in the settings

    static constexpr int automaticPort = INT_MAX;

    // The DNS server is not part of a preset's identity: it follows the blocking settings.
    bool operator==(const ConnectionPreset& o) const {
        return protocolId == o.protocolId && implementationId == o.implementationId && port == o.port &&
               transport == o.transport;
    }
    bool operator!=(const ConnectionPreset& o) const { return !(*this == o); }
};
