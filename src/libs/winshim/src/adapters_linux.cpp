// The Linux system's own links as adapters: getifaddrs for the links and their IPv4
// addresses and counters, the link itself for its MTU, /sys/class/net for the speed, and
// /proc/net/route and /etc/resolv.conf for gateways and name servers.
#include <ifaddrs.h>
#include <linux/if_link.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "adapter_table.h"

namespace winshim::detail {

namespace {

// Gives an empty text when the file is missing or cannot be read, as for a link that reports no
// speed; the caller then reads that as 0.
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

}  // namespace

// Builds the list in two steps: links and addresses first, then gateways and name servers matched
// to those links by name. If the links cannot be listed, the result is empty.
std::vector<NetworkAdapter> systemAdapters() {
    std::vector<NetworkAdapter> adapters;
    // getifaddrs gives an entry per address, so one link can appear several times. The map holds
    // positions, not pointers, because the vector may move its elements as it grows.
    std::map<std::string, size_t> byName;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_name) continue;
        std::string name = i->ifa_name;
        // The size before the push is the position the new adapter will get. For a name already
        // seen, nothing is inserted and the iterator leads to the existing adapter.
        auto [it, inserted] = byName.emplace(name, adapters.size());
        if (inserted) {
            NetworkAdapter a;
            a.index = ::if_nametoindex(i->ifa_name);
            a.friendlyName = name;
            a.description = name;
            // Asked of the link itself, which answers in the caller's network namespace
            // (sysfs shows the namespace it was mounted in).
            a.type = (i->ifa_flags & IFF_LOOPBACK) ? IF_TYPE_SOFTWARE_LOOPBACK : IF_TYPE_OTHER;
            // The socket only serves as a handle for the request; nothing is sent. If it cannot be
            // opened or the request fails, the MTU keeps its default.
            if (int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); fd >= 0) {
                ifreq request{};
                // The request starts zeroed and its last byte is never copied over, so the name is
                // always terminated.
                std::strncpy(request.ifr_name, i->ifa_name, IFNAMSIZ - 1);
                if (::ioctl(fd, SIOCGIFMTU, &request) == 0) a.mtu = static_cast<DWORD>(request.ifr_mtu);
                ::close(fd);
            }
            long speed = std::atol(readLine("/sys/class/net/" + name + "/speed").c_str());
            // The file gives megabits per second, so 1000 becomes 1000000000. Links of unknown
            // speed may read -1, which becomes 0 here.
            a.speed = speed > 0 ? static_cast<std::uint64_t>(speed) * 1000000u : 0;
            a.operUp = (i->ifa_flags & IFF_UP) && (i->ifa_flags & IFF_RUNNING);
            // The adapter-info view has no loopback adapter.
            a.inInfo = a.type != IF_TYPE_SOFTWARE_LOOPBACK;
            adapters.push_back(a);
        }
        // Taken only after the push above, which could have invalidated an earlier reference.
        NetworkAdapter& a = adapters[it->second];
        if (!i->ifa_addr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
            a.ipv4.emplace_back(text, maskText(i->ifa_netmask));
        } else if (i->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
            // The hardware type replaces the first guess made from the flags, so inInfo has to be
            // worked out again below.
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
            // Multicast packets are taken out of the total, capped so the unsigned result cannot
            // wrap: 100 received with 20 multicast gives 80, and 5 with 9 gives 0.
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
    // Skips the column headings.
    std::getline(route, line);
    while (std::getline(route, line)) {
        std::istringstream words(line);
        std::string iface, dest, gw;
        // An all-zero destination marks a default route; other routes name no gateway of interest
        // here.
        if (!(words >> iface >> dest >> gw) || dest != "00000000") continue;
        auto it = byName.find(iface);
        in_addr addr{};
        // The file prints the address as the number held in memory, already in network order, so
        // it is not swapped. On a little-endian machine "0100A8C0" is 192.168.0.1.
        addr.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));
        if (it == byName.end() || addr.s_addr == 0) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &addr, text, sizeof text);
        adapters[it->second].gateways.push_back(text);
        // The name servers are system-wide, so each link with a default gateway gets the full
        // list. Assigning instead of appending avoids duplicates when a link has two default
        // routes.
        adapters[it->second].dnsServers = resolvers;
    }
    return adapters;
}

}  // namespace winshim::detail
