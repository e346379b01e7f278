// One encrypted-DNS resolver of a discovery list: where to ask, how (DoH, DoT, DoJ)
// and for which TXT name.
#pragma once

#include <string>

struct ResolverEntry {
    enum Kind { DoH = 0, DoT = 1, DoJ = 2 };

    int index = 0;     // number in its list, from 1
    std::string host;  // HTTPS host (DoH, DoJ) or TLS server name (DoT)
    int port = 443;
    std::string path;       // URL path (DoH, DoJ); empty for DoT
    std::string ip;         // pinned IPv4 address, or empty
    std::string txtRecord;  // the name whose TXT record is asked for
    int kind = DoH;
};
