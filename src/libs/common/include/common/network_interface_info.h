// The machine's network adapters, read from the IP Helper views and merged by interface
// index, and a local tunnel address that no adapter holds yet.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "winshim/adapters.h"

class NetworkInterfaceInfo {
 public:
    // Owns one heap-allocated NET_LUID, freed with the last shared owner.
    class NetLuidHolder {
     public:
        explicit NetLuidHolder(const NET_LUID& luid) : luid_(std::make_unique<NET_LUID>(luid)) {}
        const NET_LUID& luid() const { return *luid_; }

     private:
        std::unique_ptr<NET_LUID> luid_;
    };

    struct Adapter {
        std::string adapterName;   // the adapter's GUID name
        std::string friendlyName;  // UTF-8
        std::string description;   // bytes as the system gives them
        std::uint32_t interfaceIndex = 0;
        std::uint32_t interfaceType = 0;
        std::uint32_t mtu = 0;
        std::uint64_t linkSpeed = 0;
        bool operUp = false;
        bool operUp2 = false;
        bool dhcpEnabled = false;
        std::vector<std::string> ipv4Addresses;
        std::vector<std::string> ipv4Masks;  // one per address, same order
        std::vector<std::string> gateways;
        std::vector<std::string> dnsServers;  // IPv4 or IPv6 text
        std::vector<std::string> otherAddresses;
        std::uint32_t ipv4Metric = 0;
        std::uint32_t ipv6Metric = 0;
        bool ipv4Enabled = false;
        bool ipv6Enabled = false;
        bool ipv4AutoMetric = false;
        bool ipv6AutoMetric = false;
        std::uint64_t inOctets = 0;
        std::uint64_t outOctets = 0;
        std::uint64_t inPackets = 0;
        std::uint64_t outPackets = 0;
        std::shared_ptr<NetLuidHolder> luid;  // empty when not known
    };

    // One record per adapter of GetAdaptersInfo, in its order, completed by index from
    // GetAdaptersAddresses (friendly name, MTU, link speed, state, DNS servers) and from
    // GetIfTable (traffic counters). Empty when GetAdaptersInfo fails; never throws
    // except on memory exhaustion.
    static std::vector<Adapter> listAdapters();

    static std::vector<Adapter> readAdaptersInfo();
    static std::vector<Adapter> readAdapterAddresses();
    static std::vector<Adapter> readIfTable();
};

// A copy of the first adapter of listAdapters() whose IPv4 addresses hold exactly `address`.
std::optional<NetworkInterfaceInfo::Adapter> findAdapterByAddress(const std::string& address);

// "198." + a + "." + b + "." + c: a in 18..19, b in 0..255, c in 1..254 (198.18.0.0/15).
std::string randomTunnelAddress();

// A random address of randomTunnelAddress() that no local interface holds (up to ten
// tries against the IPv4 address table), else "10.99.<1..254>.1". Never fails.
std::string pickUnusedTunnelAddress();
