// The connection configuration of the account: server locations, the presets offered per
// protocol, the tunnel templates and settings, and the country route-split flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/ConnectionPreset.h"

// One server location of the server list.
struct ServerLocation {
    // Nothing here enforces the case: whoever fills the record must lower it, since the comparison
    // below is exact and "DE" would not equal "de".
    std::string code;  // lower-cased
    std::string flagpath;
    std::vector<std::string> hosts;
    std::string name;
    std::string name_ru;
    bool nonrecommended = false;
    // An empty port is distinct from 0: two empty ones compare equal, but an empty one never
    // equals a port that is set, even to 0.
    std::optional<int> port_wg;
    std::optional<int> port_shadow;
    std::optional<int> port_openvpn;
    std::optional<int> port_awg;
    bool wl = false;
    int shadow_protocol = 0;  // a VpnProtocolId the location prefers, or 0
    std::optional<int> xray_port;
    std::string xray_sni;
    std::string awg_ip;
    std::string xray_ip;

    // Compares every field, so a field added above must be added here too, or two locations that
    // differ only in it would pass for equal. The order of `hosts` counts.
    bool operator==(const ServerLocation& o) const {
        return code == o.code && flagpath == o.flagpath && hosts == o.hosts && name == o.name && name_ru == o.name_ru &&
               nonrecommended == o.nonrecommended && port_wg == o.port_wg && port_shadow == o.port_shadow &&
               port_openvpn == o.port_openvpn && port_awg == o.port_awg && wl == o.wl &&
               shadow_protocol == o.shadow_protocol && xray_port == o.xray_port && xray_sni == o.xray_sni &&
               awg_ip == o.awg_ip && xray_ip == o.xray_ip;
    }
    bool operator!=(const ServerLocation& o) const { return !(*this == o); }
};

struct Config {
    std::string domain;
    std::string env;
    std::string recommended_location;
    std::vector<ServerLocation> locations;
    // Look up with `find` when reading: `operator[]` would insert an empty list for an absent
    // protocol, and the configuration would no longer equal its former self.
    std::unordered_map<int, std::vector<ConnectionPreset>> presets;  // by VpnProtocolId
    std::string check_url;
    std::vector<int> protocols;  // the protocols offered for selection, in display order
    bool split_ru_allowed = false;
    bool split_cn_allowed = false;
    // Both times take part in the comparison, so a newer time alone makes two configurations
    // unequal, even with the same flags.
    std::uint64_t split_ru_updated_at = 0;
    std::uint64_t split_cn_updated_at = 0;
    bool enable_ipv6 = false;
    int mtu = 1280;
    std::string dns1;
    std::string xray_template;
    std::string wg_template;
    std::string awg_template;

    // Goes down into each location and preset: one changed port in one location makes the whole
    // configuration differ. Reordered locations, protocols or presets within a list differ too,
    // while the map's own iteration order does not matter.
    bool operator==(const Config& o) const {
        return domain == o.domain && env == o.env && recommended_location == o.recommended_location &&
               locations == o.locations && presets == o.presets && check_url == o.check_url &&
               protocols == o.protocols && split_ru_allowed == o.split_ru_allowed &&
               split_cn_allowed == o.split_cn_allowed && split_ru_updated_at == o.split_ru_updated_at &&
               split_cn_updated_at == o.split_cn_updated_at && enable_ipv6 == o.enable_ipv6 && mtu == o.mtu &&
               dns1 == o.dns1 && xray_template == o.xray_template && wg_template == o.wg_template &&
               awg_template == o.awg_template;
    }
    bool operator!=(const Config& o) const { return !(*this == o); }
};
