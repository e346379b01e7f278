// The tunnel replies of the configuration: the WireGuard ("wg") and AmneziaWG ("awg")
// templates with their ports, and the tunnel settings ("obfs/t2s").
#pragma once

#include <string>
#include <vector>

struct WgResponse {
    std::string config_template;  // with the placeholder "{ENDPOINT}"
    std::vector<int> ports;
    int port = 0;
};

struct AWgResponse {
    std::string config_template;
    std::vector<int> ports;
};

struct ObfsT2sResponse {
    bool enable_ipv6 = false;
    int mtu = 0;  // 0 when the reply gives none
    std::string dns1;
};
