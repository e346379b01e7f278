/*
 * Fills the caller's JSON template in for one connection. The text placeholders go first, while
 * the template is still plain text; the result is then parsed, and the tun inbound, the "proxy"
 * outbound and the local-networks route rule are patched in the tree. Each of the three loops
 * stops at its first match, and without a match the template's own values stay.
 */
#include "vpn/SingBoxConfig.h"

namespace {

using Json = nlohmann::ordered_json;

// Every occurrence, left to right; the inserted text is not searched again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

nlohmann::ordered_json localNetworkCidrs(bool allowed) {
    // The loopback address is in the list either way, so the rule never gets an empty one; with
    // local networks allowed it holds nine entries.
    Json list = Json::array({"127.0.0.1/32"});
    if (allowed)
        for (const char* cidr : {"10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                                 "192.168.0.0/16", "224.0.0.0/24", "239.0.0.0/8"})
            list.push_back(cidr);
    return list;
}

std::string buildSingBoxConfig(const SingBoxInput& input) {
    std::string text = input.templateText;
    replaceAll(text, "<DNS>", input.tunnelDns);
    if (!input.windows10OrLater) replaceAll(text, "\"tcp_fast_open\": true", "\"tcp_fast_open\": false");

    // Malformed JSON throws here, to the caller. The ordered type keeps the template's key order
    // in the output.
    Json root = Json::parse(text);

    for (Json& inbound : root["inbounds"]) {
        if (inbound.value("type", std::string()) != "tun") continue;
        inbound["interface_name"] = input.interfaceName;
        inbound["address"] = Json::array({input.tunnelAddress + "/32"});
        break;
    }

    for (Json& outbound : root["outbounds"]) {
        if (outbound.value("tag", std::string()) != "proxy") continue;
        outbound["server"] = input.endpointHost;
        // A preset's fixed port wins only when its protocol is fixed too; otherwise the location's
        // port is used, and without one the template's stays. Preset port 443 with the automatic
        // protocol and location port 8443 gives 8443.
        if (input.preset.port != ConnectionPreset::automaticPort && input.preset.protocolId != VPN_PROTOCOL_AUTO)
            outbound["server_port"] = input.preset.port;
        else if (input.locationPort) outbound["server_port"] = *input.locationPort;
        if (!input.serverName.empty() && outbound.contains("tls")) outbound["tls"]["server_name"] = input.serverName;
        break;
    }

    const Json localNetworks = localNetworkCidrs(input.localNetworksAllowed);
    for (Json& rule : root["route"]["rules"]) {
        if (!rule.is_object()) continue;
        auto cidr = rule.find("ip_cidr");
        // The marker must be the whole string value; a rule that already lists its networks in an
        // array is passed over.
        if (cidr == rule.end() || !cidr->is_string() || cidr->get<std::string>() != "<local_networks>") continue;
        *cidr = localNetworks;
        break;
    }

    return root.dump(2);
}
