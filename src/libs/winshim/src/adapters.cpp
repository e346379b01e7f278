// The adapter table (a test's table under the state root, or the Linux system's own
// links) and the IP Helper views built from it in the caller's buffers.
#include "winshim/adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "json_fields.h"
#include "system_statefile.h"
#include "winshim/faults.h"
#include "winshim/lasterror.h"
#include "winshim/testing/adapters.h"
#include "winshim/widetext.h"

using winshim::testing::TestAdapter;

namespace {

std::string tablePath() { return winshim::detail::stateFolder("adapters") + "/table.json"; }
std::string takenRangePath() { return winshim::detail::stateFolder("adapters") + "/taken-range"; }

nlohmann::json toJson(const TestAdapter& a) {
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
std::optional<TestAdapter> fromJson(const nlohmann::json& j) {
    winshim::detail::JsonFields f(j);
    TestAdapter a;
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
            auto n = winshim::detail::integerOf<DWORD>((*c)[i]);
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

std::optional<std::vector<TestAdapter>> loadTable() {
    std::optional<std::string> text;
    try {
        text = winshim::detail::readWholeFile(tablePath());
    } catch (const std::exception&) {
        return std::nullopt;  // no usable state folder: the system's own adapters
    }
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (!j.is_array()) return std::nullopt;
    std::vector<TestAdapter> table;
    for (const auto& entry : j)
        if (auto adapter = fromJson(entry)) table.push_back(std::move(*adapter));
    return table;
}

void saveTable(const std::vector<TestAdapter>& table) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& a : table) j.push_back(toJson(a));
    winshim::detail::replaceFile(tablePath(), j.dump());
}

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string maskText(const sockaddr* mask) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (mask && mask->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr, text, sizeof text);
    return text;
}

// The system's own links, read from getifaddrs, /sys/class/net and /proc/net/route.
std::vector<TestAdapter> systemAdapters() {
    std::vector<TestAdapter> adapters;
    std::map<std::string, size_t> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_name) continue;
        std::string name = i->ifa_name;
        auto [it, inserted] = byName.emplace(name, adapters.size());
        if (inserted) {
            TestAdapter a;
            a.index = ::if_nametoindex(i->ifa_name);
            a.friendlyName = name;
            a.description = name;
            // Asked of the link itself, which answers in the caller's network namespace
            // (sysfs shows the namespace it was mounted in).
            a.type = (i->ifa_flags & IFF_LOOPBACK) ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_OTHER;
            if (int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); fd >= 0) {
                ifreq request{};
                std::strncpy(request.ifr_name, i->ifa_name, IFNAMSIZ - 1);
                if (::ioctl(fd, SIOCGIFMTU, &request) == 0) a.mtu = static_cast<DWORD>(request.ifr_mtu);
                ::close(fd);
            }
            long speed = std::atol(readLine("/sys/class/net/" + name + "/speed").c_str());
            a.speed = speed > 0 ? static_cast<std::uint64_t>(speed) * 1000000u : 0;
            a.operUp = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
            // The adapter-info view has no loopback adapter.
            a.inInfo = a.type != IF_TYPE_SOFTWARE_LOOPBACK;
            adapters.push_back(a);
        }
        TestAdapter& a = adapters[it->second];
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            a.ipv4.emplace_back(text, maskText(i->ifa_netmask));
        } else if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            a.type = link->sll_hatype == ARPHRD_LOOPBACK ? IF_TYPE_SOFTWARE_LOOPBACK
                     : link->sll_hatype == ARPHRD_ETHER  ? IF_TYPE_ETHERNET_CSMACD
                     : link->sll_hatype == ARPHRD_NONE   ? IF_TYPE_TUNNEL
                                                         : IF_TYPE_OTHER;
            a.inInfo = a.type != IF_TYPE_SOFTWARE_LOOPBACK;
            if (!i->ifa_data) continue;
            auto* stats = static_cast<rtnl_link_stats*>(i->ifa_data);
            a.inOctets = stats->rx_bytes;
            a.outOctets = stats->tx_bytes;
            a.inNUcast = stats->multicast;
            a.inUcast = stats->rx_packets - std::min(stats->rx_packets, stats->multicast);
            a.outUcast = stats->tx_packets;
        }
    }
    ::freeifaddrs(list);

    std::vector<std::string> resolvers;
    {
        std::ifstream conf("/etc/resolv.conf");
        std::string line;
        while (std::getline(conf, line)) {
            std::istringstream words(line);
            std::string key, value;
            if (words >> key >> value && key == "nameserver") resolvers.push_back(value);
        }
    }
    std::ifstream route("/proc/net/route");
    std::string line;
    std::getline(route, line);
    while (std::getline(route, line)) {
        std::istringstream words(line);
        std::string iface, dest, gw;
        if (!(words >> iface >> dest >> gw) || dest != "00000000") continue;
        auto it = byName.find(iface);
        in_addr addr{};
        addr.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));
        if (it == byName.end() || addr.s_addr == 0) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        adapters[it->second].gateways.push_back(text);
        adapters[it->second].dnsServers = resolvers;
    }
    return adapters;
}

std::uint64_t luidOf(const TestAdapter& a) {
    if (a.luid != 0) return a.luid;
    return (static_cast<std::uint64_t>(a.type & 0xFFFF) << 48) | (static_cast<std::uint64_t>(a.index & 0xFFFFFF) << 24);
}

std::string adapterNameOf(const TestAdapter& a) {
    if (!a.adapterName.empty()) return a.adapterName;
    char text[48];
    std::snprintf(text, sizeof text, "{7E1A0000-0000-4000-8000-%012X}", a.index);
    return text;
}

std::vector<TestAdapter> currentAdapters() {
    if (auto table = loadTable()) return *table;
    return systemAdapters();
}

// Lays records out in a caller's buffer: a first pass without a buffer measures, a
// second pass writes. Offsets are aligned from the buffer's start.
class Bump {
public:
    explicit Bump(void* base) : base_(static_cast<char*>(base)) {}
    template <typename T>
    T* take(size_t count = 1) {
        used_ = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        T* p = base_ ? reinterpret_cast<T*>(base_ + used_) : nullptr;
        if (p) std::memset(static_cast<void*>(p), 0, sizeof(T) * count);
        used_ += sizeof(T) * count;
        return p;
    }
    size_t used() const { return used_; }

private:
    char* base_;
    size_t used_ = 0;
};

void copyText(char* out, size_t capacity, const std::string& text) {
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

void layoutAdaptersInfo(Bump& bump, const std::vector<TestAdapter>& adapters) {
    IP_ADAPTER_INFO* previous = nullptr;
    for (const auto& a : adapters) {
        auto* info = bump.take<IP_ADAPTER_INFO>();
        // Address and gateway entries beyond the first live behind the record.
        std::vector<IP_ADDR_STRING*> extraAddresses, extraGateways;
        for (size_t i = 1; i < a.ipv4.size(); ++i) extraAddresses.push_back(bump.take<IP_ADDR_STRING>());
        for (size_t i = 1; i < a.gateways.size(); ++i) extraGateways.push_back(bump.take<IP_ADDR_STRING>());
        if (!info) continue;
        if (previous) previous->Next = info;
        previous = info;
        info->ComboIndex = a.index;
        copyText(info->AdapterName, sizeof info->AdapterName, adapterNameOf(a));
        copyText(info->Description, sizeof info->Description, a.description);
        info->AddressLength = 6;
        info->Index = a.index;
        info->Type = a.type;
        info->DhcpEnabled = a.dhcpEnabled ? 1 : 0;
        auto fill = [](IP_ADDR_STRING& first, const std::vector<IP_ADDR_STRING*>& extra,
                       const std::vector<std::pair<std::string, std::string>>& values) {
            copyText(first.IpAddress.String, 16, values.empty() ? "0.0.0.0" : values[0].first);
            copyText(first.IpMask.String, 16, values.empty() ? "0.0.0.0" : values[0].second);
            IP_ADDR_STRING* tail = &first;
            for (size_t i = 0; i < extra.size(); ++i) {
                copyText(extra[i]->IpAddress.String, 16, values[i + 1].first);
                copyText(extra[i]->IpMask.String, 16, values[i + 1].second);
                tail->Next = extra[i];
                tail = extra[i];
            }
        };
        fill(info->IpAddressList, extraAddresses, a.ipv4);
        std::vector<std::pair<std::string, std::string>> gateways;
        for (const auto& g : a.gateways) gateways.emplace_back(g, "255.255.255.255");
        fill(info->GatewayList, extraGateways, gateways);
    }
}

void layoutAdapterAddresses(Bump& bump, const std::vector<TestAdapter>& adapters) {
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const auto& a : adapters) {
        auto* rec = bump.take<IP_ADAPTER_ADDRESSES>();
        std::string name = adapterNameOf(a);
        char* nameChars = bump.take<char>(name.size() + 1);
        std::wstring description = winshim::fromUtf8(a.description);
        std::wstring friendly = winshim::fromUtf8(a.friendlyName);
        WCHAR* descriptionChars = bump.take<WCHAR>(description.size() + 1);
        WCHAR* friendlyChars = bump.take<WCHAR>(friendly.size() + 1);
        IP_ADAPTER_DNS_SERVER_ADDRESS* previousDns = nullptr;
        IP_ADAPTER_DNS_SERVER_ADDRESS* firstDns = nullptr;
        for (const auto& server : a.dnsServers) {
            auto* dns = bump.take<IP_ADAPTER_DNS_SERVER_ADDRESS>();
            sockaddr_in6* address = bump.take<sockaddr_in6>();
            if (!dns) continue;
            in_addr v4{};
            if (::inet_pton(AF_INET, server.c_str(), &v4) == 1) {
                auto* sin = reinterpret_cast<sockaddr_in*>(address);
                sin->sin_family = AF_INET;
                sin->sin_addr = v4;
                dns->Address.iSockaddrLength = sizeof(sockaddr_in);
            } else {
                address->sin6_family = AF_INET6;
                ::inet_pton(AF_INET6, server.c_str(), &address->sin6_addr);
                dns->Address.iSockaddrLength = sizeof(sockaddr_in6);
            }
            dns->Length = sizeof(*dns);
            dns->Address.lpSockaddr = reinterpret_cast<sockaddr*>(address);
            if (previousDns) previousDns->Next = dns;
            else firstDns = dns;
            previousDns = dns;
        }
        if (!rec) continue;
        if (previous) previous->Next = rec;
        previous = rec;
        std::memcpy(nameChars, name.c_str(), name.size() + 1);
        std::copy(description.begin(), description.end(), descriptionChars);
        std::copy(friendly.begin(), friendly.end(), friendlyChars);
        rec->Length = sizeof(*rec);
        rec->IfIndex = a.index;
        rec->AdapterName = nameChars;
        rec->FirstDnsServerAddress = firstDns;
        rec->Description = descriptionChars;
        rec->FriendlyName = friendlyChars;
        rec->PhysicalAddressLength = 6;
        rec->Flags = (a.dhcpEnabled ? IP_ADAPTER_DHCP_ENABLED : 0) | (a.ipv4Enabled ? IP_ADAPTER_IPV4_ENABLED : 0) |
                     (a.ipv6Enabled ? IP_ADAPTER_IPV6_ENABLED : 0);
        rec->Mtu = a.mtu;
        rec->IfType = a.type;
        rec->OperStatus = a.operUp ? IfOperStatusUp : IfOperStatusDown;
        rec->Ipv4Metric = a.ipv4Metric;
        rec->Ipv6Metric = a.ipv6Metric;
        rec->Luid.Value = luidOf(a);
        rec->TransmitLinkSpeed = a.speed;
        rec->ReceiveLinkSpeed = a.speed;
    }
}

template <typename Pred>
std::vector<TestAdapter> select(Pred keep) {
    std::vector<TestAdapter> out;
    for (auto& a : currentAdapters())
        if (keep(a)) out.push_back(a);
    return out;
}

std::optional<DWORD> fails(const char* call) { return winshim::detail::injectedFailure(call); }

}  // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
    if (auto code = fails("GetAdaptersInfo")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    auto adapters = select([](const TestAdapter& a) { return a.inInfo; });
    if (adapters.empty()) return ERROR_NO_DATA;
    Bump measure(nullptr);
    layoutAdaptersInfo(measure, adapters);
    if (!adapterInfo || *size < measure.used()) {
        *size = static_cast<ULONG>(measure.used());
        return ERROR_BUFFER_OVERFLOW;
    }
    Bump write(adapterInfo);
    layoutAdaptersInfo(write, adapters);
    return ERROR_SUCCESS;
}

ULONG GetAdaptersAddresses(ULONG /*family*/, ULONG /*flags*/, void* /*reserved*/,
                           IP_ADAPTER_ADDRESSES* adapterAddresses, ULONG* size) {
    if (auto code = fails("GetAdaptersAddresses")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    auto adapters = select([](const TestAdapter& a) { return a.inAddresses; });
    if (adapters.empty()) return ERROR_NO_DATA;
    Bump measure(nullptr);
    layoutAdapterAddresses(measure, adapters);
    if (!adapterAddresses || *size < measure.used()) {
        *size = static_cast<ULONG>(measure.used());
        return ERROR_BUFFER_OVERFLOW;
    }
    Bump write(adapterAddresses);
    layoutAdapterAddresses(write, adapters);
    return ERROR_SUCCESS;
}

DWORD GetIfTable(MIB_IFTABLE* ifTable, ULONG* size, BOOL order) {
    if (auto code = fails("GetIfTable")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    auto adapters = select([](const TestAdapter& a) { return a.inIfTable; });
    if (order) std::sort(adapters.begin(), adapters.end(), [](auto& x, auto& y) { return x.index < y.index; });
    size_t needed = offsetof(MIB_IFTABLE, table) + std::max<size_t>(1, adapters.size()) * sizeof(MIB_IFROW);
    if (!ifTable || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    ifTable->dwNumEntries = static_cast<DWORD>(adapters.size());
    for (size_t i = 0; i < adapters.size(); ++i) {
        const auto& a = adapters[i];
        MIB_IFROW& row = ifTable->table[i];
        std::memset(&row, 0, sizeof row);
        row.dwIndex = a.index;
        row.dwType = a.type;
        row.dwMtu = a.mtu;
        row.dwSpeed = static_cast<DWORD>(std::min<std::uint64_t>(a.speed, 0xFFFFFFFFu));
        row.dwOperStatus = a.operUp ? 5 : 1;
        row.dwInOctets = a.inOctets;
        row.dwInUcastPkts = a.inUcast;
        row.dwInNUcastPkts = a.inNUcast;
        row.dwOutOctets = a.outOctets;
        row.dwOutUcastPkts = a.outUcast;
        row.dwOutNUcastPkts = a.outNUcast;
    }
    return ERROR_SUCCESS;
}

void InitializeIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (row) std::memset(row, 0, sizeof *row);
}

NETIO_STATUS GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (auto code = fails("GetIpInterfaceEntry")) return *code;
    if (!row || (row->Family != AF_INET && row->Family != AF_INET6)) return ERROR_INVALID_PARAMETER;
    for (const auto& a : currentAdapters()) {
        bool same = row->InterfaceIndex != 0 ? a.index == row->InterfaceIndex : luidOf(a) == row->InterfaceLuid.Value;
        if (!same || !a.inIpInterface) continue;
        bool v4 = row->Family == AF_INET;
        if (!(v4 ? a.ipv4Enabled : a.ipv6Enabled)) break;
        row->InterfaceIndex = a.index;
        row->InterfaceLuid.Value = luidOf(a);
        row->Metric = v4 ? a.ipv4Metric : a.ipv6Metric;
        row->UseAutomaticMetric = (v4 ? a.ipv4AutoMetric : a.ipv6AutoMetric) ? 1 : 0;
        row->Connected = a.operUp ? 1 : 0;
        row->NlMtu = a.mtu;
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_FOUND;
}

DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
    if (auto code = fails("GetIpAddrTable")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    std::vector<MIB_IPADDRROW> rows;
    for (const auto& a : currentAdapters()) {
        for (const auto& [address, mask] : a.ipv4) {
            MIB_IPADDRROW row{};
            in_addr addr{}, m{};
            if (::inet_pton(AF_INET, address.c_str(), &addr) != 1) continue;
            ::inet_pton(AF_INET, mask.c_str(), &m);
            row.dwAddr = addr.s_addr;
            row.dwMask = m.s_addr;
            row.dwIndex = a.index;
            row.dwBCastAddr = 1;
            row.dwReasmSize = 65535;
            rows.push_back(row);
        }
    }
    std::optional<std::string> range;
    try {
        range = winshim::detail::readWholeFile(takenRangePath());
    } catch (const std::exception&) {
    }
    if (range && !range->empty()) {
        auto slash = range->find('/');
        in_addr base{};
        const long length = slash == std::string::npos ? 32 : std::strtol(range->c_str() + slash + 1, nullptr, 10);
        if (::inet_pton(AF_INET, range->substr(0, slash).c_str(), &base) == 1 && length >= 8 && length <= 32) {
            std::uint32_t mask = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
            std::uint32_t first = ntohl(base.s_addr) & mask;
            std::uint64_t count = std::uint64_t(1) << (32 - length);
            for (std::uint64_t i = 0; i < count; ++i) {
                MIB_IPADDRROW row{};
                row.dwAddr = htonl(static_cast<std::uint32_t>(first + i));
                row.dwMask = htonl(mask);
                rows.push_back(row);
            }
        }
    }
    if (order) std::sort(rows.begin(), rows.end(), [](auto& x, auto& y) { return ntohl(x.dwAddr) < ntohl(y.dwAddr); });
    size_t needed = offsetof(MIB_IPADDRTABLE, table) + std::max<size_t>(1, rows.size()) * sizeof(MIB_IPADDRROW);
    if (!table || *size < needed) {
        *size = static_cast<ULONG>(needed);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    if (!rows.empty()) std::memcpy(table->table, rows.data(), rows.size() * sizeof(MIB_IPADDRROW));
    return ERROR_SUCCESS;
}

NETIO_STATUS ConvertInterfaceIndexToLuid(NET_IFINDEX interfaceIndex, NET_LUID* luid) {
    if (auto code = fails("ConvertInterfaceIndexToLuid")) return *code;
    if (!luid) return ERROR_INVALID_PARAMETER;
    for (const auto& a : currentAdapters()) {
        if (a.index != interfaceIndex) continue;
        if (a.luidFails) break;
        luid->Value = luidOf(a);
        return ERROR_SUCCESS;
    }
    luid->Value = 0;
    return ERROR_FILE_NOT_FOUND;
}

NETIO_STATUS ConvertLengthToIpv4Mask(ULONG maskLength, ULONG* mask) {
    if (!mask) return ERROR_INVALID_PARAMETER;
    if (maskLength > 32) {
        *mask = 0xFFFFFFFFu;
        return ERROR_INVALID_PARAMETER;
    }
    // Shifting a 32-bit value by 32 is undefined, so the two ends are spelled out.
    const std::uint32_t host = maskLength == 0 ? 0u : maskLength == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> maskLength);
    *mask = htonl(host);
    return ERROR_SUCCESS;
}

namespace winshim::testing {

void setAdapters(const std::vector<TestAdapter>& adapters) {
    winshim::detail::StateLock lock(tablePath() + ".lock");
    saveTable(adapters);
}

void addAdapter(const TestAdapter& adapter) {
    winshim::detail::StateLock lock(tablePath() + ".lock");
    auto table = loadTable().value_or(std::vector<TestAdapter>{});
    table.push_back(adapter);
    saveTable(table);
}

void removeAdapter(DWORD index) {
    winshim::detail::StateLock lock(tablePath() + ".lock");
    auto table = loadTable().value_or(std::vector<TestAdapter>{});
    table.erase(std::remove_if(table.begin(), table.end(), [&](auto& a) { return a.index == index; }), table.end());
    saveTable(table);
}

void useSystemAdapters() { std::remove(tablePath().c_str()); }

std::optional<std::vector<TestAdapter>> adapterTable() { return loadTable(); }

void setTakenAddressRange(const std::string& cidr) {
    if (cidr.empty()) std::remove(takenRangePath().c_str());
    else winshim::detail::replaceFile(takenRangePath(), cidr);
}

}  // namespace winshim::testing
