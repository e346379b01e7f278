// Parsers of the server list and the tunnel template replies.
#include "repository/ReplyJson.h"
#include "repository/ReplyParsers.h"

using namespace replyjson;

namespace {

// A port of 0 counts as not given: the optional keeps its state, so readers have a single form of
// "no port" to test for.
void readOptionalPort(const json& object, const char* key, std::optional<int>& field) {
    if (const json* v = member(object, key)) {
        const int port = toInt(*v);
        if (port != 0) field = port;
    }
}

// Nothing is caught here, so an element with a wrong type, such as a number among the hosts, ends
// the parsing of the whole server list and not just of this location.
ServerLocation parseLocation(const json& element) {
    ServerLocation l;
    read(element, "code", l.code);
    // Lower-cased once here, so later comparisons need not care how the service writes the code.
    l.code = asciiLower(l.code);
    if (const json* hosts = member(element, "hosts"); hosts && hosts->is_array())
        for (const auto& h : *hosts) l.hosts.push_back(h.get<std::string>());
    read(element, "flagpath", l.flagpath);
    read(element, "wl", l.wl);
    read(element, "name", l.name);
    read(element, "name_ru", l.name_ru);
    read(element, "nonrecommended", l.nonrecommended);
    read(element, "xray_sni", l.xray_sni);
    read(element, "awg_ip", l.awg_ip);
    read(element, "xray_ip", l.xray_ip);
    readOptionalPort(element, "port_wg", l.port_wg);
    readOptionalPort(element, "port_shadow", l.port_shadow);
    readOptionalPort(element, "port_openvpn", l.port_openvpn);
    readOptionalPort(element, "port_awg", l.port_awg);
    readOptionalPort(element, "xray_port", l.xray_port);
    // Decided by which keys are there, not by their values.
    if (member(element, "shadow")) l.shadow_protocol = 4;
    else if (member(element, "shadow_awg")) l.shadow_protocol = 3;
    else if (member(element, "shadow_xray")) l.shadow_protocol = 4;
    // The order of the tests above matters when several keys are present: an element with both
    // "shadow_awg" and "shadow_xray" gets 3, even if the first is false. With none of the three
    // keys shadow_protocol keeps its default.
    return l;
}

}  // namespace

HostResponse parseHostsResponse(const std::string& body) {
    return parseReply<HostResponse>(body, "parseHostsResponse", [](const json& root, HostResponse& r) {
        read(root, "domain", r.domain);
        read(root, "env", r.env);
        read(root, "check_url", r.check_url);
        // A missing list, or one that is no array, gives a reply without locations and no error;
        // the order of the service is kept.
        if (const json* locations = member(root, "locations"); locations && locations->is_array())
            for (const auto& element : *locations) r.locations.push_back(parseLocation(element));
        read(root, "recommended_port", r.recommended_port);
        read(root, "recommended_protocol", r.recommended_protocol);
        read(root, "recommended_location", r.recommended_location);
        read(root, "recommended_ovpn_proto", r.recommended_ovpn_proto);
        // buildConfig copies this text into the Auto preset, where presets are compared by exact
        // text. Without the lower-casing "UDP" and "udp" would make two different presets.
        r.recommended_ovpn_proto = asciiLower(r.recommended_ovpn_proto);
        // Unlike the keys of a location, these three flags count by value: autoPreset tests them
        // to choose the back-end for Auto.
        read(root, "shadow", r.shadow);
        read(root, "shadow_awg", r.shadow_awg);
        read(root, "shadow_xray", r.shadow_xray);
        // May be absent or below 1; usablePort then replaces it.
        read(root, "awg_port", r.awg_port);
        // One address for each combination of ads, trackers and malware except "none";
        // dnsFilterAddress picks among the seven.
        read(root, "dns_ad_block", r.dns_ad_block);
        read(root, "dns_tracker_block", r.dns_tracker_block);
        read(root, "dns_ad_tracker_block", r.dns_ad_tracker_block);
        read(root, "dns_malware_block", r.dns_malware_block);
        read(root, "dns_ad_malware_block", r.dns_ad_malware_block);
        read(root, "dns_tracker_malware_block", r.dns_tracker_malware_block);
        read(root, "dns_ad_tracker_malware_block", r.dns_ad_tracker_malware_block);
        read(root, "split_ru_allowed", r.split_ru_allowed);
        read(root, "split_cn_allowed", r.split_cn_allowed);
        read(root, "split_ru_updated_at", r.split_ru_updated_at);
        read(root, "split_cn_updated_at", r.split_cn_updated_at);
        if (const json* params = member(root, "params"); params && params->is_array()) {
            for (const auto& element : *params) {
                // An element without one of the two keys is skipped, but one with both must be
                // well formed: the port has to be a JSON string, and a bare number throws.
                if (!member(element, "port") || !member(element, "proto")) continue;
                PortProtocol p;
                // A text with a leading number; std::invalid_argument or std::out_of_range otherwise.
                p.port = std::stoi(element["port"].get<std::string>());
                p.proto = element["proto"].get<std::string>();
                r.params.push_back(std::move(p));
            }
        }
    });
}

WgResponse parseWgResponse(const std::string& body) {
    return parseReply<WgResponse>(body, "parseWgResponse", [](const json& root, WgResponse& r) {
        read(root, "port", r.port);
        read(root, "template", r.config_template);
        // buildConfig makes one preset per entry. The first entry has a second use: it is the
        // fallback when the recommended port for Auto is below 1.
        readInts(root, "ports", r.ports);
    });
}

AWgResponse parseAWgResponse(const std::string& body) {
    return parseReply<AWgResponse>(body, "parseAWgResponse", [](const json& root, AWgResponse& r) {
        read(root, "template", r.config_template);
        // As with the ports above, the first entry is the fallback for Auto, here when awg_port is
        // below 1.
        readInts(root, "ports", r.ports);
    });
}

// The body itself is the result, without any parsing, so no content can make this fail.
std::string passThroughText(const std::string& body) { return body; }

// An empty list is a usable result: buildConfig puts an automatic-port preset ahead of these
// ports.
std::vector<int> parseObfsXrayPorts(const std::string& body) {
    return parseReply<std::vector<int>>(
        body, "parseObfsXrayPorts", [](const json& root, std::vector<int>& ports) { readInts(root, "ports", ports); });
}

ObfsT2sResponse parseObfsT2SFunc(const std::string& body) {
    return parseReply<ObfsT2sResponse>(body, "parseObfsT2SFunc", [](const json& root, ObfsT2sResponse& r) {
        read(root, "enable_ipv6", r.enable_ipv6);
        // Stored as sent; buildConfig ignores values that are not positive and keeps its own
        // default.
        read(root, "mtu", r.mtu);
        read(root, "dns1", r.dns1);
    });
}
