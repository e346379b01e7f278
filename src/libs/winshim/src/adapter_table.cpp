// The adapter table: the adapters a test set for every process under the state root (a file
// any process of the user can write, so damaged entries are left out), or else the system's
// own; and what identifies an adapter to the IP Helper views.
#include "adapter_table.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "system_statefile.h"

namespace winshim::detail {

std::string adapterTablePath() { return stateFolder("adapters") + "/table.json"; }
std::string takenRangePath() { return stateFolder("adapters") + "/taken-range"; }

namespace {

nlohmann::json toJson(const NetworkAdapter& a) {
    return {{"index", a.index},
            {"luid", a.luid},
            {"luidFails", a.luidFails},
            {"adapterName", a.adapterName},
            {"friendlyName", a.friendlyName},
            {"description", a.description},
            {"type", a.type},
            {"mtu", a.mtu},
            {"speed", a.speed},
            {"operUp", a.operUp},
            {"dhcpEnabled", a.dhcpEnabled},
            {"ipv4", a.ipv4},
            {"gateways", a.gateways},
            {"dnsServers", a.dnsServers},
            {"ipv4Metric", a.ipv4Metric},
            {"ipv6Metric", a.ipv6Metric},
            {"ipv4AutoMetric", a.ipv4AutoMetric},
            {"ipv6AutoMetric", a.ipv6AutoMetric},
            {"ipv4Enabled", a.ipv4Enabled},
            {"ipv6Enabled", a.ipv6Enabled},
            {"counters", {a.inOctets, a.outOctets, a.inUcast, a.inNUcast, a.outUcast, a.outNUcast}},
            {"views", {a.inInfo, a.inAddresses, a.inIfTable, a.inIpInterface}}};
}

// Texts of a JSON array; nothing when it is not an array of texts.
std::optional<std::vector<std::string>> textsOf(const nlohmann::json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : j) {
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

// One adapter of the table; nothing when a field has the wrong type or range. Any process
// of the user can write the table, so such an entry is left out instead of throwing out of
// the IP Helper calls or converting out-of-range numbers.
std::optional<NetworkAdapter> fromJson(const nlohmann::json& j) {
    JsonFields f(j);
    NetworkAdapter a;
    a.index = f.integer("index", a.index);
    a.luid = f.integer("luid", a.luid);
    a.luidFails = f.flag("luidFails", a.luidFails);
    a.adapterName = f.text("adapterName", a.adapterName);
    a.friendlyName = f.text("friendlyName", a.friendlyName);
    a.description = f.text("description", a.description);
    a.type = f.integer("type", a.type);
    a.mtu = f.integer("mtu", a.mtu);
    a.speed = f.integer("speed", a.speed);
    a.operUp = f.flag("operUp", a.operUp);
    a.dhcpEnabled = f.flag("dhcpEnabled", a.dhcpEnabled);
    if (const nlohmann::json* list = f.array("ipv4")) {
        for (const auto& pair : *list) {
            auto texts = textsOf(pair);
            if (!texts || texts->size() != 2) return std::nullopt;
            a.ipv4.emplace_back((*texts)[0], (*texts)[1]);
        }
    }
    for (auto [name, list] : {std::pair{"gateways", &a.gateways}, std::pair{"dnsServers", &a.dnsServers}}) {
        if (const nlohmann::json* v = f.find(name)) {
            auto texts = textsOf(*v);
            if (!texts) return std::nullopt;
            *list = std::move(*texts);
        }
    }
    a.ipv4Metric = f.integer("ipv4Metric", a.ipv4Metric);
    a.ipv6Metric = f.integer("ipv6Metric", a.ipv6Metric);
    a.ipv4AutoMetric = f.flag("ipv4AutoMetric", a.ipv4AutoMetric);
    a.ipv6AutoMetric = f.flag("ipv6AutoMetric", a.ipv6AutoMetric);
    a.ipv4Enabled = f.flag("ipv4Enabled", a.ipv4Enabled);
    a.ipv6Enabled = f.flag("ipv6Enabled", a.ipv6Enabled);
    if (const nlohmann::json* c = f.array("counters"); c && c->size() == 6) {
        DWORD* counters[] = {&a.inOctets, &a.outOctets, &a.inUcast, &a.inNUcast, &a.outUcast, &a.outNUcast};
        for (std::size_t i = 0; i < 6; ++i) {
            auto n = integerOf<DWORD>((*c)[i]);
            if (!n) return std::nullopt;
            *counters[i] = *n;
        }
    }
    if (const nlohmann::json* v = f.array("views"); v && v->size() == 4) {
        bool* views[] = {&a.inInfo, &a.inAddresses, &a.inIfTable, &a.inIpInterface};
        for (std::size_t i = 0; i < 4; ++i) {
            if (!(*v)[i].is_boolean()) return std::nullopt;
            *views[i] = (*v)[i].get<bool>();
        }
    }
    if (!f.ok()) return std::nullopt;
    return a;
}

}  // namespace

std::optional<std::vector<NetworkAdapter>> loadAdapterTable() {
    std::optional<std::string> text;
    try {
        text = readWholeFile(adapterTablePath());
    } catch (const std::exception&) {
        return std::nullopt;  // no usable state folder: the system's own adapters
    }
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_array()) return std::nullopt;
    std::vector<NetworkAdapter> table;
    for (const auto& entry : j)
        if (auto adapter = fromJson(entry)) table.push_back(std::move(*adapter));
    return table;
}

void saveAdapterTable(const std::vector<NetworkAdapter>& table) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& a : table) j.push_back(toJson(a));
    replaceFile(adapterTablePath(), j.dump());
}

std::uint64_t luidOf(const NetworkAdapter& a) {
    if (a.luid != 0) return a.luid;
    return (static_cast<std::uint64_t>(a.type & 0xFFFF) << 48) | (static_cast<std::uint64_t>(a.index & 0xFFFFFF) << 24);
}

std::string adapterNameOf(const NetworkAdapter& a) {
    if (!a.adapterName.empty()) return a.adapterName;
    char text[48];
    std::snprintf(text, sizeof text, "{7E1A0000-0000-4000-8000-%012X}", a.index);
    return text;
}

std::vector<NetworkAdapter> currentAdapters() {
    if (auto table = loadAdapterTable()) return *table;
    return systemAdapters();
}

std::string takenAddressRange() {
    try {
        return readWholeFile(takenRangePath()).value_or(std::string());
    } catch (const std::exception&) {
        return {};  // no usable state folder: nothing taken
    }
}

}  // namespace winshim::detail
