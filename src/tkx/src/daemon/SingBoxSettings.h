// Launch settings of the TLS tunnel core, sent to the daemon as they are.
#pragma once

#include <cstdint>
#include <string>

struct SingBoxSettings {
    std::string singbox_path;
    std::string config_file;
    bool enable_ipv6 = false;
    std::int32_t mtu = 0;
    std::string dns1;
    std::string endpoint;
    bool local_networks_allowed = false;
    std::string local_address;
    std::string check_connection_url;
    std::string iface_name;
};
