/*
 * Builds one list of the machine's network adapters from three Windows IP Helper reads, and picks
 * an IPv4 address for a tunnel by trying random ones against those already assigned. Each read
 * returns its own partly filled records, or an empty list on failure; listAdapters joins them by
 * interface index with the GetAdaptersInfo records as the base. findAdapterByAddress searches a
 * freshly joined list, while the tunnel functions ask the system's address table directly. No
 * result is cached between calls.
 */
#include "common/network_interface_info.h"

#include <chrono>
#include <new>
#include <random>

#include "common/wide_string.h"
#include "winshim/winsock.h"

namespace {

using Adapter = NetworkInterfaceInfo::Adapter;

// The size of one adapter record for the first GetAdaptersInfo call: most machines
// answer at once, the rest say how much they need.
constexpr ULONG kFirstAdaptersInfoSize = 648;

bool usableAddress(const char* text) { return text[0] != '\0' && std::string(text) != "0.0.0.0"; }

// On failure, for instance when the interface lacks this address family, metric and automatic keep
// the values the caller passed in.
void readInterfaceMetric(ADDRESS_FAMILY family, std::uint32_t index, std::uint32_t& metric, bool& automatic) {
    MIB_IPINTERFACE_ROW row;
    InitializeIpInterfaceEntry(&row);
    row.Family = family;
    row.InterfaceIndex = index;
    if (GetIpInterfaceEntry(&row) != ERROR_SUCCESS) return;
    metric = row.Metric;
    automatic = row.UseAutomaticMetric == 1;
}

// A null pointer or a family other than IPv4 and IPv6 gives an empty string, which
// readAdapterAddresses skips.
std::string socketAddressText(const SOCKET_ADDRESS& address) {
    if (!address.lpSockaddr) return {};
    char text[65] = {};
    const sockaddr* sa = address.lpSockaddr;
    if (sa->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    else return {};
    return text;
}

// The result points into list, so it is valid only while that vector lives unchanged; null means
// no record has the index.
const Adapter* findByIndex(const std::vector<Adapter>& list, std::uint32_t index) {
    for (const auto& a : list)
        if (a.interfaceIndex == index) return &a;
    return nullptr;
}

}  // namespace

std::vector<Adapter> NetworkInterfaceInfo::readAdaptersInfo() {
    std::vector<Adapter> result;
    ULONG size = kFirstAdaptersInfoSize;
    std::vector<unsigned char> buffer(size);
    DWORD status = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    // size is input and output: on overflow the call has replaced 648 with the bytes it needs, and
    // the single retry uses a buffer of that length.
    if (status == ERROR_BUFFER_OVERFLOW) {
        buffer.assign(size, 0);
        status = GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    if (status != ERROR_SUCCESS) return result;
    for (auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); info; info = info->Next) {
        Adapter a;
        a.adapterName = info->AdapterName;
        a.description = info->Description;
        a.interfaceIndex = info->Index;
        a.interfaceType = info->Type;
        a.dhcpEnabled = info->DhcpEnabled == 1;
        // The first entry is embedded in the record, so the loop runs at least once even without
        // an address. Address and mask are added together, which keeps both lists in step by
        // position.
        for (const IP_ADDR_STRING* entry = &info->IpAddressList; entry; entry = entry->Next) {
            if (!usableAddress(entry->IpAddress.String)) continue;
            a.ipv4Addresses.emplace_back(entry->IpAddress.String);
            a.ipv4Masks.emplace_back(entry->IpMask.String);
        }
        for (const IP_ADDR_STRING* entry = &info->GatewayList; entry; entry = entry->Next)
            if (usableAddress(entry->IpAddress.String)) a.gateways.emplace_back(entry->IpAddress.String);
        readInterfaceMetric(AF_INET, a.interfaceIndex, a.ipv4Metric, a.ipv4AutoMetric);
        readInterfaceMetric(AF_INET6, a.interfaceIndex, a.ipv6Metric, a.ipv6AutoMetric);
        result.push_back(std::move(a));
    }
    return result;
}

std::vector<Adapter> NetworkInterfaceInfo::readAdapterAddresses() {
    std::vector<Adapter> result;
    ULONG size = 0;
    // Without a buffer the call can only report the size it needs; any answer but overflow,
    // including that there are no adapters, ends with an empty list.
    if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0)
        return result;
    std::vector<unsigned char> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, first, &size) != ERROR_SUCCESS) return result;
    // The records, their names and their DNS entries all lie inside buffer, so every value kept is
    // copied into the Adapter before buffer is freed.
    for (auto* rec = first; rec; rec = rec->Next) {
        Adapter a;
        a.adapterName = rec->AdapterName ? rec->AdapterName : "";
        a.interfaceIndex = rec->IfIndex;
        NET_LUID luid{};
        // An index that cannot be converted leaves luid as it was initialised; the adapter is
        // still listed.
        if (ConvertInterfaceIndexToLuid(rec->IfIndex, &luid) == ERROR_SUCCESS)
            a.luid = std::make_shared<NetLuidHolder>(luid);
        a.friendlyName = rec->FriendlyName ? wideToUtf8(rec->FriendlyName) : std::string();
        a.description = rec->Description ? wideToUtf8(rec->Description) : std::string();
        a.mtu = rec->Mtu;
        a.interfaceType = rec->IfType;
        a.operUp = a.operUp2 = rec->OperStatus == IfOperStatusUp;
        a.ipv4Metric = rec->Ipv4Metric;
        a.ipv6Metric = rec->Ipv6Metric;
        a.ipv4Enabled = (rec->Flags & 0x80) != 0;
        a.ipv6Enabled = (rec->Flags & 0x100) != 0;
        for (auto* dns = rec->FirstDnsServerAddress; dns; dns = dns->Next) {
            std::string text = socketAddressText(dns->Address);
            if (!text.empty()) a.dnsServers.push_back(std::move(text));
        }
        result.push_back(std::move(a));
    }
    return result;
}

std::vector<Adapter> NetworkInterfaceInfo::readIfTable() {
    std::vector<Adapter> result;
    ULONG size = 0;
    if (GetIfTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER || size == 0) return result;
    std::vector<unsigned char> buffer(size);
    auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
    if (GetIfTable(table, &size, FALSE) != ERROR_SUCCESS) return result;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IFROW& row = table->table[i];
        Adapter a;
        a.interfaceIndex = row.dwIndex;
        a.interfaceType = row.dwType;
        a.mtu = row.dwMtu;
        a.linkSpeed = row.dwSpeed;
        a.inOctets = row.dwInOctets;
        a.outOctets = row.dwOutOctets;
        // Widening the first operand makes the addition 64-bit: 4294967295 unicast packets plus 1
        // other give 4294967296, where a 32-bit sum would wrap to 0.
        a.inPackets = std::uint64_t(row.dwInUcastPkts) + row.dwInNUcastPkts;
        a.outPackets = std::uint64_t(row.dwOutUcastPkts) + row.dwOutNUcastPkts;
        result.push_back(std::move(a));
    }
    return result;
}

std::vector<Adapter> NetworkInterfaceInfo::listAdapters() {
    const std::vector<Adapter> info = readAdaptersInfo();
    const std::vector<Adapter> addresses = readAdapterAddresses();
    const std::vector<Adapter> ifTable = readIfTable();
    std::vector<Adapter> result;
    result.reserve(info.size());
    // The base list decides which adapters appear: one found only by the other two reads is left
    // out. One they do not know keeps the base record's values.
    for (const auto& base : info) {
        Adapter a = base;
        if (const Adapter* other = findByIndex(addresses, a.interfaceIndex)) {
            a.friendlyName = other->friendlyName;
            a.mtu = other->mtu;
            a.linkSpeed = other->linkSpeed;
            a.operUp = other->operUp;
            a.operUp2 = other->operUp2;
            a.dnsServers = other->dnsServers;
        }
        if (const Adapter* row = findByIndex(ifTable, a.interfaceIndex)) {
            a.inOctets = row->inOctets;
            a.outOctets = row->outOctets;
            a.inPackets = row->inPackets;
            a.outPackets = row->outPackets;
        }
        result.push_back(std::move(a));
    }
    return result;
}

std::optional<Adapter> findAdapterByAddress(const std::string& address) {
    for (auto& a : NetworkInterfaceInfo::listAdapters())
        for (const auto& held : a.ipv4Addresses)
            if (held == address) return a;
    return std::nullopt;
}

std::string randomTunnelAddress() {
    thread_local std::mt19937 engine{std::random_device{}()};
    const int c = std::uniform_int_distribution<int>(1, 254)(engine);
    const int b = std::uniform_int_distribution<int>(0, 255)(engine);
    const int a = std::uniform_int_distribution<int>(18, 19)(engine);
    return "198." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

// Makes up to ten attempts. If the address table cannot be sized or read, the current candidate is
// returned unchecked; a failed allocation uses up one attempt.
std::string pickUnusedTunnelAddress() {
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::string candidate = randomTunnelAddress();
        ULONG size = 0;
        if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return candidate;
        std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
        if (!buffer) continue;
        auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.get());
        if (GetIpAddrTable(table, &size, FALSE) != ERROR_SUCCESS) return candidate;
        // inet_addr gives network byte order, as dwAddr does, so the two compare as plain
        // integers.
        const in_addr_t wanted = ::inet_addr(candidate.c_str());
        bool taken = false;
        for (DWORD i = 0; i < table->dwNumEntries && !taken; ++i) taken = table->table[i].dwAddr == wanted;
        if (!taken) return candidate;
    }
    // The clock picks the third part within 1 to 254: 1000 ms gives 1000 % 254 + 1 = 239, hence
    // 10.99.239.1.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return "10.99." + std::to_string(ms % 254 + 1) + ".1";
}
