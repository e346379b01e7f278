/*
 * Merges the configuration replies into one Config. Single values are copied first, then each
 * protocol gets its list of presets, and Auto gets one preset chosen from the server's
 * recommendation. Two later steps walk the finished preset map: one puts the same DNS address into
 * every preset, the other derives the list of offered protocols from the map's keys. A preset
 * added after them would miss both.
 */
#include "repository/ConfigBuilder.h"

#include "records/ProtocolTables.h"
#include "settings/ISettingsRepository.h"

#include <algorithm>

// Packs the three switches into one number: ads 1, trackers 2, malware 4. Ads and malware without
// trackers make 5, hence dns_ad_malware_block. Without settings all three are 0 and the default
// address is used.
std::string dnsFilterAddress(const HostResponse& hosts, ISettingsRepository* settings) {
    const int a = settings && settings->adsBlocked() ? 1 : 0;
    const int t = settings && settings->trackersBlocked() ? 1 : 0;
    const int m = settings && settings->malwareBlocked() ? 1 : 0;
    switch (m * 4 + t * 2 + a) {
        case 1:
            return hosts.dns_ad_block;
        case 2:
            return hosts.dns_tracker_block;
        case 3:
            return hosts.dns_ad_tracker_block;
        case 4:
            return hosts.dns_malware_block;
        case 5:
            return hosts.dns_ad_malware_block;
        case 6:
            return hosts.dns_tracker_malware_block;
        case 7:
            return hosts.dns_ad_tracker_malware_block;
        default:
            return "10.254.254.254";
    }
}

namespace {

// Leaves transport and dnsServer empty: autoPreset sets the first for Auto, buildConfig the second
// for all presets.
ConnectionPreset preset(int protocol, int implementation, int port) {
    ConnectionPreset p;
    p.protocolId = protocol;
    p.implementationId = implementation;
    p.port = port;
    return p;
}

// The service may leave the Auto port out (-1) or give 0: the back-end's first listed
// port serves then, else the back-end picks its own.
int usablePort(int port, const std::vector<int>& listed) {
    if (port >= 1) return port;
    // Port -1 with the list 500, 600 gives 500; with an empty list it gives automaticPort.
    return listed.empty() ? ConnectionPreset::automaticPort : listed.front();
}

// The user's protocol stays Auto; only the back-end and port vary. The starting values, TLS Plus
// on an automatic port, also stand when no branch below applies, for example when "wireguard" is
// recommended but shadow is set.
ConnectionPreset autoPreset(const HostResponse& hosts, const WgResponse& wg, const AWgResponse& awg) {
    ConnectionPreset p = preset(VPN_PROTOCOL_AUTO, VPN_PROTOCOL_VEXLINK_TLS_PLUS, ConnectionPreset::automaticPort);
    const bool wireguard = hosts.recommended_protocol == "wireguard";
    // Empty because p already holds the right values. It has to stay the first test, so that
    // shadow_xray wins when shadow_awg is set as well.
    if (hosts.shadow_xray) {
    } else if (hosts.shadow_awg) {
        p.implementationId = VPN_PROTOCOL_VEXLINK_RANDOM;
        p.port = usablePort(hosts.awg_port, awg.ports);
    } else if (wireguard && !hosts.shadow) {
        p.implementationId = VPN_PROTOCOL_VEXLINK;
        p.port = usablePort(hosts.recommended_port, wg.ports);
    }
    p.transport = hosts.recommended_ovpn_proto;
    return p;
}

}  // namespace

Config buildConfig(const HostResponse& hosts, const WgResponse& wg, const AWgResponse& awg,
                   const std::string& xrayTemplate, const std::vector<int>& xrayPorts, const ObfsT2sResponse& t2s,
                   ISettingsRepository* settings, const std::string& apiDomain) {
    Config c;
    c.domain = hosts.domain;
    c.env = hosts.env;
    c.wg_template = wg.config_template;
    c.awg_template = awg.config_template;
    c.enable_ipv6 = t2s.enable_ipv6;
    // A reply without a usable MTU keeps the default: 0 would reach the tunnel as its MTU.
    if (t2s.mtu > 0) c.mtu = t2s.mtu;
    c.dns1 = t2s.dns1;
    c.xray_template = xrayTemplate;
    c.split_ru_allowed = hosts.split_ru_allowed;
    c.split_cn_allowed = hosts.split_cn_allowed;
    c.split_ru_updated_at = hosts.split_ru_updated_at;
    c.split_cn_updated_at = hosts.split_cn_updated_at;

    const std::string& domain = apiDomain;
    for (const auto& location : hosts.locations) {
        // The reply is const, so the flag address is changed in the copy just added. Domain and
        // path are joined without a separator: the path must bring its own leading slash.
        c.locations.push_back(location);
        if (!domain.empty()) c.locations.back().flagpath = "https://" + domain + location.flagpath;
    }
    c.check_url = hosts.check_url;

    // The map entry is created by the first push_back, so a back-end without listed ports adds no
    // entry here and is not offered below. TLS Plus and Auto get theirs in any case.
    for (int port : wg.ports) c.presets[VPN_PROTOCOL_VEXLINK].push_back(preset(2, 2, port));
    for (int port : awg.ports) c.presets[VPN_PROTOCOL_VEXLINK_RANDOM].push_back(preset(3, 3, port));
    auto& xray = c.presets[VPN_PROTOCOL_VEXLINK_TLS_PLUS];
    // The automatic port comes ahead of the listed ones and keeps TLS Plus available when the port
    // list is empty.
    xray.push_back(preset(4, 4, ConnectionPreset::automaticPort));
    for (int port : xrayPorts) xray.push_back(preset(4, 4, port));
    c.presets[VPN_PROTOCOL_AUTO].push_back(autoPreset(hosts, wg, awg));

    // One reading of the blocking settings serves every preset: each reading opens the store.
    const std::string dns = dnsFilterAddress(hosts, settings);
    for (auto& [protocol, list] : c.presets)
        for (auto& p : list) p.dnsServer = dns;

    // Plain VexLink keeps its presets but is left out of the offered protocols; Auto can still
    // choose it as a back-end. With all lists filled the order becomes 1, 4, 3, from the ranks 7,
    // 6, 5. A new protocol needs a row in protocolRank, or the lookup in the sort throws.
    for (const auto& entry : c.presets)
        if (entry.first != VPN_PROTOCOL_VEXLINK) c.protocols.push_back(entry.first);
    // Heaviest first, so "Auto" leads: VPN control reads the first entry as the default.
    std::sort(c.protocols.begin(), c.protocols.end(),
              [](int a, int b) { return protocolRank.at(a) > protocolRank.at(b); });
    c.recommended_location = hosts.recommended_location;
    return c;
}
