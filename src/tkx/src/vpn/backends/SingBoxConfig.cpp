/*
 * Turns the service's template into the core's configuration in two stages: the TCP fast open
 * switch is edited in the raw text, then the text is parsed and the other values are set in the
 * document tree. The DNS server goes in first, so values set after it are not searched for
 * "<DNS>". The first tun inbound, the first outbound tagged "proxy" and the first rule with the
 * local-network marker are then edited, and the tree is written out as text.
 */
#include "vpn/backends/SingBoxConfig.h"

#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Every occurrence, left to right; the inserted text is not searched again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // Resuming behind the inserted text keeps the loop finite when `to` contains `from`; `from`
    // must not be empty, as it would match at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Every "<DNS>" in the document's texts, member names included, becomes the DNS server. The
// value goes into the document, not into its text: the library writes it, so a quote or a
// line end in it stays part of the text. Walks without recursion, however deep the template.
void fillDns(Json& root, const std::string& dns) {
    static const std::string placeholder = "<DNS>";
    std::vector<Json*> pending{&root};
    while (!pending.empty()) {
        // The pointers stay valid because a node's children are queued only after the node itself
        // has been rebuilt.
        Json& node = *pending.back();
        pending.pop_back();
        if (node.is_string()) {
            replaceAll(node.get_ref<std::string&>(), placeholder, dns);
        } else if (node.is_array()) {
            for (Json& element : node) pending.push_back(&element);
        } else if (node.is_object()) {
            bool renamed = false;
            for (auto it = node.begin(); it != node.end() && !renamed; ++it)
                renamed = it.key().find(placeholder) != std::string::npos;
            if (renamed) {
                // Member names cannot be changed in place, so the object is rebuilt in its order;
                // if two names become equal, the later value takes the earlier one's place.
                Json members = Json::object();
                for (auto it = node.begin(); it != node.end(); ++it) {
                    std::string key = it.key();
                    replaceAll(key, placeholder, dns);
                    members[key] = std::move(it.value());
                }
                node = std::move(members);
            }
            for (auto it = node.begin(); it != node.end(); ++it) pending.push_back(&it.value());
        }
    }
}

}  // namespace

nlohmann::ordered_json localNetworkCidrs(bool allowed) {
    Json list = Json::array({"127.0.0.1/32"});
    if (allowed)
        for (const char* cidr : {"10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                                 "192.168.0.0/16", "224.0.0.0/24", "239.0.0.0/8"})
            list.push_back(cidr);
    return list;
}

std::string buildSingBoxConfig(const SingBoxInput& input) {
    std::string text = input.templateText;
    // Matches only this spelling, with one blank after the colon, anywhere in the template.
    if (!input.windows10OrLater) replaceAll(text, "\"tcp_fast_open\": true", "\"tcp_fast_open\": false");

    Json root = Json::parse(text);
    fillDns(root, input.tunnelDns);

    for (Json& inbound : root["inbounds"]) {
        if (inbound.value("type", std::string()) != "tun") continue;
        inbound["interface_name"] = input.interfaceName;
        inbound["address"] = Json::array({input.tunnelAddress + "/32"});
        break;
    }

    for (Json& outbound : root["outbounds"]) {
        if (outbound.value("tag", std::string()) != "proxy") continue;
        outbound["server"] = input.endpointHost;
        // The preset's port counts only with a protocol chosen too: preset port 8443 with
        // VPN_PROTOCOL_AUTO and location port 443 gives 443. With neither, the template's port
        // stays.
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
        // A rule whose "ip_cidr" is already a list is passed over; only the marker string is
        // replaced, by a whole list.
        if (cidr == rule.end() || !cidr->is_string() || cidr->get<std::string>() != "<local_networks>") continue;
        *cidr = localNetworks;
        break;
    }

    // Dumping throws a type error when a filled-in value is not valid UTF-8.
    return root.dump(2);
}
