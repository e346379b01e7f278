// The records of GetAdaptersInfo and GetAdaptersAddresses laid out in the caller's buffer,
// every list pointer pointing inside it.
#include "adapters_layout.h"

#include <algorithm>
#include <cstring>

#include "adapter_table.h"
#include "winshim/support/widetext.h"

namespace winshim::detail {

namespace {

void copyText(char* out, size_t capacity, const std::string& text) {
    size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

// Runs once to measure and once to write, so both passes must make the same take calls in the same
// order. Whether there is a buffer may change only what is written, never what is taken; otherwise
// the measured size would not match the records.
void layoutAdaptersInfo(Bump& bump, const std::vector<NetworkAdapter>& adapters) {
    IP_ADAPTER_INFO* previous = nullptr;
    for (const auto& a : adapters) {
        auto* info = bump.take<IP_ADAPTER_INFO>();
        // Address and gateway entries beyond the first live behind the record.
        std::vector<IP_ADDR_STRING*> extraAddresses, extraGateways;
        // The first entry sits inside the record, so three addresses take two extra entries. In
        // the measuring pass these vectors hold null pointers, which are not followed.
        for (size_t i = 1; i < a.ipv4.size(); ++i) extraAddresses.push_back(bump.take<IP_ADDR_STRING>());
        for (size_t i = 1; i < a.gateways.size(); ++i) extraGateways.push_back(bump.take<IP_ADDR_STRING>());
        // The measuring pass stops here, after every take for this adapter. A take added below
        // this line would be missing from the measured size.
        if (!info) continue;
        // Links the records in table order. The last one's Next stays null because take zeroes the
        // memory it hands out.
        if (previous) previous->Next = info;
        previous = info;
        info->ComboIndex = a.index;
        copyText(info->AdapterName, sizeof info->AdapterName, adapterNameOf(a));
        copyText(info->Description, sizeof info->Description, a.description);
        // No hardware address is written, so its six bytes stay as take zeroed them.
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
        // Gateways come without a mask, so each is paired with a host mask to fit the same helper.
        for (const auto& g : a.gateways) gateways.emplace_back(g, "255.255.255.255");
        fill(info->GatewayList, extraGateways, gateways);
    }
}

// Like layoutAdaptersInfo, it must take the same memory in both passes. Behind each record come
// its name, description and friendly name, then a pair of entry and socket address for each name
// server.
void layoutAdapterAddresses(Bump& bump, const std::vector<NetworkAdapter>& adapters) {
    IP_ADAPTER_ADDRESSES* previous = nullptr;
    for (const auto& a : adapters) {
        auto* rec = bump.take<IP_ADAPTER_ADDRESSES>();
        std::string name = adapterNameOf(a);
        char* nameChars = bump.take<char>(name.size() + 1);
        // Converted before taking memory because the wide length can differ from the byte length:
        // a two-byte UTF-8 "é" becomes one character.
        std::wstring description = winshim::fromUtf8(a.description);
        std::wstring friendly = winshim::fromUtf8(a.friendlyName);
        WCHAR* descriptionChars = bump.take<WCHAR>(description.size() + 1);
        WCHAR* friendlyChars = bump.take<WCHAR>(friendly.size() + 1);
        IP_ADAPTER_DNS_SERVER_ADDRESS* previousDns = nullptr;
        IP_ADAPTER_DNS_SERVER_ADDRESS* firstDns = nullptr;
        for (const auto& server : a.dnsServers) {
            auto* dns = bump.take<IP_ADAPTER_DNS_SERVER_ADDRESS>();
            // Takes the larger IPv6 form for either family, so the size does not depend on how the
            // server's text parses. The length set below tells the reader which form is in use.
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
            // The chain is built in the writing pass only, so firstDns stays null for an adapter
            // without name servers and the record then points to no list.
            if (previousDns) previousDns->Next = dns;
            else firstDns = dns;
            previousDns = dns;
        }
        // End of the measuring pass for this adapter; all of its memory has been taken by now.
        if (!rec) continue;
        if (previous) previous->Next = rec;
        previous = rec;
        std::memcpy(nameChars, name.c_str(), name.size() + 1);
        // Only the characters are copied. The terminator is the extra zeroed element taken above,
        // whereas the narrow name copies its own.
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

}  // namespace winshim::detail
