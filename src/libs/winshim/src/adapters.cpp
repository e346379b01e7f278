// The IP Helper calls over the adapter table: the adapter views with their size protocols,
// IP interface entries, the address table, LUIDs and masks.
#include "winshim/adapters.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "adapter_table.h"
#include "adapters_layout.h"
#include "winshim/support/faults.h"

namespace {

using namespace winshim::detail;

// Keeps the adapters one view shows, in table order. Each call works on a fresh list from
// currentAdapters, so a caller must run its measuring and writing passes over the same returned
// vector; selecting twice could see two different tables.
template <typename Pred>
std::vector<NetworkAdapter> select(Pred keep) {
    std::vector<NetworkAdapter> out;
    for (auto& a : currentAdapters())
        if (keep(a)) out.push_back(a);
    return out;
}

// Holds a code only when a failure is injected for the named call. The calls that use it ask
// before they check their arguments, so an injected code wins even over a null size pointer.
std::optional<DWORD> fails(const char* call) { return winshim::detail::injectedFailure(call); }

}  // namespace

// Lays the records out twice over one selection: first without a buffer to learn the size, then
// into the caller's memory. With no adapter to show it answers ERROR_NO_DATA and leaves the size
// alone.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size) {
    if (auto code = fails("GetAdaptersInfo")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    auto adapters = select([](const NetworkAdapter& a) { return a.inInfo; });
    if (adapters.empty()) return ERROR_NO_DATA;
    Bump measure(nullptr);
    layoutAdaptersInfo(measure, adapters);
    // A null buffer is the usual way to ask for the size, so it takes the same path as one that is
    // too small. Nothing is written to the buffer until the whole layout is known to fit.
    if (!adapterInfo || *size < measure.used()) {
        *size = static_cast<ULONG>(measure.used());
        return ERROR_BUFFER_OVERFLOW;
    }
    Bump write(adapterInfo);
    layoutAdaptersInfo(write, adapters);
    return ERROR_SUCCESS;
}

// Same two-pass protocol as GetAdaptersInfo, but over the adapters marked for this view. Family
// and flags are ignored, so every record carries what the layout can give.
ULONG GetAdaptersAddresses(ULONG /*family*/, ULONG /*flags*/, void* /*reserved*/,
                           IP_ADAPTER_ADDRESSES* adapterAddresses, ULONG* size) {
    if (auto code = fails("GetAdaptersAddresses")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    auto adapters = select([](const NetworkAdapter& a) { return a.inAddresses; });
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

// Fills a flat array, so the size is computed instead of measured. Unlike the two adapter views,
// an empty selection succeeds with zero entries, and a short buffer gives
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetIfTable(MIB_IFTABLE* ifTable, ULONG* size, BOOL order) {
    if (auto code = fails("GetIfTable")) return *code;
    if (!size) return ERROR_INVALID_PARAMETER;
    auto adapters = select([](const NetworkAdapter& a) { return a.inIfTable; });
    if (order) std::sort(adapters.begin(), adapters.end(), [](auto& x, auto& y) { return x.index < y.index; });
    // Room for at least one row is asked for even when there is none, so zero adapters and one
    // adapter need the same size.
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
        // The row's speed has 32 bits while the adapter's may be larger, so it is capped instead
        // of wrapping: 10000000000 bit/s is reported as 4294967295.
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

// Finds the adapter by index or LUID and fills in the fields set below; the row's other fields
// keep what the caller put there. The family must be set beforehand, since it selects which metric
// and which enabled flag apply.
NETIO_STATUS GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row) {
    if (auto code = fails("GetIpInterfaceEntry")) return *code;
    if (!row || (row->Family != AF_INET && row->Family != AF_INET6)) return ERROR_INVALID_PARAMETER;
    for (const auto& a : currentAdapters()) {
        // A nonzero index decides alone and the LUID is then ignored; the LUID counts only when
        // the index is 0.
        bool same = row->InterfaceIndex != 0 ? a.index == row->InterfaceIndex : luidOf(a) == row->InterfaceLuid.Value;
        if (!same || !a.inIpInterface) continue;
        bool v4 = row->Family == AF_INET;
        // The adapter was found but lacks this family, so the search ends and the answer is
        // ERROR_NOT_FOUND. An adapter merely hidden from this view is passed over above, and the
        // search goes on.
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

// Collects one row per IPv4 address of the adapters, then one for each address of the range
// reported as taken, and copies them out if they fit. Adapters are not filtered by a view flag
// here.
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
    if (const std::string range = takenAddressRange(); !range.empty()) {
        auto slash = range.find('/');
        in_addr base{};
        // A range without a slash is a single address. Text after the slash that is no number
        // reads as 0 and fails the check below, which also limits the range to 2^24 rows (a length
        // of 8).
        const long length = slash == std::string::npos ? 32 : std::strtol(range.c_str() + slash + 1, nullptr, 10);
        if (::inet_pton(AF_INET, range.substr(0, slash).c_str(), &base) == 1 && length >= 8 && length <= 32) {
            std::uint32_t mask = length == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
            std::uint32_t first = ntohl(base.s_addr) & mask;
            std::uint64_t count = std::uint64_t(1) << (32 - length);
            for (std::uint64_t i = 0; i < count; ++i) {
                MIB_IPADDRROW row{};
                // The arithmetic is done in host order, so each address is turned back to network
                // order for the row. The interface index stays 0, as these rows belong to no
                // adapter of the table.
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

// Unknown indexes and adapters marked luidFails end alike: the LUID is set to 0 and
// ERROR_FILE_NOT_FOUND returned, so the caller's variable never keeps an old value.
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

// Length 24 gives ~(0xFFFFFFFF >> 24) = 0xFFFFFF00, stored in network order as 255.255.255.0. A
// length above 32 fails, yet still sets all bits of the mask.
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
