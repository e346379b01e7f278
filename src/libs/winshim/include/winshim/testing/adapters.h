// Test control of the adapter table: a list of adapters that every process under the
// same state root sees in place of the system's own, changeable while programs run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "winshim/adapters.h"

namespace winshim::testing {

struct TestAdapter {
    DWORD index = 0;
    std::uint64_t luid = 0;  // 0: made from the type and the index
    bool luidFails = false;  // ConvertInterfaceIndexToLuid fails for this index
    std::string adapterName;  // empty: "{<GUID made from the index>}"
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

// Replaces the system's adapters by `adapters` (in this order) for every process.
void setAdapters(const std::vector<TestAdapter>& adapters);
void addAdapter(const TestAdapter& adapter);
void removeAdapter(DWORD index);
// Back to the system's own adapters.
void useSystemAdapters();
std::optional<std::vector<TestAdapter>> adapterTable();

// GetIpAddrTable reports, besides the adapters' addresses, every address of this range
// (e.g. "198.18.0.0/15") as taken; empty clears it.
void setTakenAddressRange(const std::string& cidr);

}  // namespace winshim::testing
