// The simulated service's fixed data, made at start and never stored: the server list
// around loopback hosts, tunnel templates with fresh keys, a sing-box-format template,
// English and Russian texts, small country address lists and flag pictures.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace websim {

struct ServiceFixtures {
    // `domain`: the API domain the flag and check addresses point at.
    explicit ServiceFixtures(const std::string& domain);

    nlohmann::json hosts;                      // "hosts-win" without the list stamps
    nlohmann::json wg;                         // "wg"
    nlohmann::json awg;                        // "awg"
    std::string xrayTemplate;                  // "obfs/xray"
    nlohmann::json xrayPorts;                  // "obfs/xray-ports"
    nlohmann::json t2s;                        // "obfs/t2s"
    nlohmann::json translations;               // "translations"
    std::string ruNetworks;                    // the "networks" text of "geo/ru"
    std::string cnNetworks;                    // of "geo/cn"
    std::map<std::string, std::string> flags;  // "/flags/<code>.png" -> PNG bytes
};

// A fresh X25519 key pair as Base64 texts (private, public).
std::pair<std::string, std::string> makeTunnelKeyPair();

}  // namespace websim
