// The TLS tunnel core's configuration: the service's sing-box-format template with the
// connection's values filled in (DNS server, tun interface name and address, proxy server,
// port and TLS server name, the local-network route rule). Only those places change; the
// rest keeps the template's content and member order.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/ConnectionPreset.h"

struct SingBoxInput {
    std::string templateText;   // the service's template, with "<DNS>" and "<local_networks>"
    std::string interfaceName;  // the tun interface to create
    std::string tunnelAddress;  // the tun interface's IPv4 address, without prefix
    std::string tunnelDns;      // replaces every "<DNS>" inside the template's texts
    std::string endpointHost;   // the proxy server
    ConnectionPreset preset;
    std::optional<int> locationPort;  // the location's port of the TLS tunnel
    std::string serverName;           // the location's TLS server name; empty: untouched
    bool localNetworksAllowed = false;
    bool windows10OrLater = true;  // older systems get TCP fast open switched off
};

// The routes kept outside the tunnel: loopback, plus the private and local ranges when
// local networks are allowed.
nlohmann::ordered_json localNetworkCidrs(bool allowed);

// The document as written to the file: indented by two blanks, non-ASCII text as UTF-8.
// Throws the JSON library's parse or type error when the template is not JSON or a part
// that is edited has the wrong kind.
std::string buildSingBoxConfig(const SingBoxInput& input);
