// One network adapter as the IP Helper facility keeps it: every view (adapters info, adapter
// addresses, interface table, IP interface entries, address table) is built from a list of
// these, read from the Linux system or from the table tests set (winshim/testing/adapters.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "winshim/adapters.h"

namespace winshim {

struct NetworkAdapter {
    DWORD index = 0;
    std::uint64_t luid = 0;    // 0: made from the type and the index
    bool luidFails = false;    // ConvertInterfaceIndexToLuid fails for this index
    std::string adapterName;   // empty: "{<GUID made from the index>}"
    std::string friendlyName;  // UTF-8
    std::string description;
    DWORD type = IF_TYPE_ETHERNET_CSMACD;
    DWORD mtu = 1500;
    std::uint64_t speed = 1000000000;
    bool operUp = true;
    bool dhcpEnabled = false;
    std::vector<std::pair<std::string, std::string>> ipv4;  // address, mask
    std::vector<std::string> gateways;
    std::vector<std::string> dnsServers;  // IPv4 or IPv6 text
    DWORD ipv4Metric = 25, ipv6Metric = 25;
    bool ipv4AutoMetric = true, ipv6AutoMetric = true;
    bool ipv4Enabled = true, ipv6Enabled = true;
    DWORD inOctets = 0, outOctets = 0;
    DWORD inUcast = 0, inNUcast = 0, outUcast = 0, outNUcast = 0;
    // Which views list the adapter.
    bool inInfo = true, inAddresses = true, inIfTable = true, inIpInterface = true;
};

}  // namespace winshim
