// The reply of "hosts-win": the server list with the service's recommendations, the DNS
// filter addresses and the country route-split flags.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/Config.h"

struct PortProtocol {
    int port = 0;
    std::string proto;
};

struct HostResponse {
    std::string env;
    std::string domain;
    std::vector<ServerLocation> locations;
    std::vector<PortProtocol> params;
    std::string recommended_protocol;
    int recommended_port = -1;
    std::string recommended_location;
    std::string recommended_ovpn_proto;  // lower-cased
    bool shadow = false;
    bool shadow_awg = false;
    bool shadow_xray = false;
    int awg_port = -1;
    std::string check_url;
    std::string dns_ad_block;
    std::string dns_tracker_block;
    std::string dns_ad_tracker_block;
    std::string dns_malware_block;
    std::string dns_ad_malware_block;
    std::string dns_tracker_malware_block;
    std::string dns_ad_tracker_malware_block;
    bool split_ru_allowed = false;
    bool split_cn_allowed = false;
    std::uint64_t split_ru_updated_at = 0;
    std::uint64_t split_cn_updated_at = 0;
};
