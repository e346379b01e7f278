// The adapter inventory: three views merged by interface index in the order of the
// adapter-info view, the address lookup, and the tunnel address picker.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "common/network_interface_info.h"
#include "testsupport/TempDir.h"
#include "winshim/testing.h"

using namespace winshim::testing;

namespace {

// Four adapters registered in the order 7, 4, 12, 9, so that sorting by index would show as a
// wrong order. They differ in which views know them, and 7 and 9 hold the same address.
class NetworkInterfaceInfoTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", dir.path().c_str(), 1);
        // Injected failures live outside the fixture object, so they are dropped both before and
        // after a test; otherwise one test's failing call could reach the next.
        clearFailures();
        TestAdapter wired;
        wired.index = 7;
        wired.adapterName = "{7E1A0000-0000-4000-8000-000000000007}";
        wired.friendlyName = "Ethernet \xc3\xa9";
        wired.description = "Intel(R) Ethernet";
        wired.dhcpEnabled = true;
        // The second address is also the tunnel's, under another mask, so a lookup for it has two
        // holders to choose between.
        wired.ipv4 = {{"192.168.1.10", "255.255.255.0"}, {"10.9.8.7", "255.0.0.0"}};
        wired.gateways = {"192.168.1.1"};
        wired.dnsServers = {"192.168.1.1", "2001:db8::53"};
        wired.mtu = 1400;
        // Only the IPv6 automatic flag is turned off and the two metrics differ, so values swapped
        // between the families would be noticed.
        wired.ipv4Metric = 35;
        wired.ipv6AutoMetric = false;
        wired.ipv6Metric = 40;
        wired.inOctets = 1000;
        wired.outOctets = 2000;
        // Four different counts, so that each expected sum can come only from the right pair.
        wired.inUcast = 10;
        wired.inNUcast = 2;
        wired.outUcast = 20;
        wired.outNUcast = 3;

        TestAdapter unconfigured;  // only in the adapter-info view, without an address
        unconfigured.index = 4;
        unconfigured.description = "Unplugged";
        unconfigured.inAddresses = false;
        unconfigured.inIfTable = false;
        unconfigured.inIpInterface = false;

        TestAdapter hidden;  // known to the other views only: not listed
        hidden.index = 12;
        hidden.friendlyName = "Loopback";
        hidden.inInfo = false;

        TestAdapter tunnel;
        tunnel.index = 9;
        tunnel.friendlyName = "vexlinkab12cd34";
        tunnel.description = "VexLink Tunnel";
        tunnel.ipv4 = {{"10.9.8.7", "255.255.255.255"}};
        setAdapters({wired, unconfigured, hidden, tunnel});
    }
    void TearDown() override {
        clearFailures();
        ::unsetenv("WINSHIM_ROOT");
    }
    tkxtest::TempDir dir;
};

}  // namespace

TEST_F(NetworkInterfaceInfoTest, MergesTheViewsByIndexInAdapterInfoOrder) {
    const auto adapters = NetworkInterfaceInfo::listAdapters();
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end.
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].interfaceIndex, 7u);
    EXPECT_EQ(adapters[1].interfaceIndex, 4u);
    EXPECT_EQ(adapters[2].interfaceIndex, 9u);

    const auto& wired = adapters[0];
    EXPECT_EQ(wired.adapterName, "{7E1A0000-0000-4000-8000-000000000007}");
    EXPECT_EQ(wired.friendlyName, "Ethernet \xc3\xa9");
    EXPECT_EQ(wired.description, "Intel(R) Ethernet");
    EXPECT_TRUE(wired.dhcpEnabled);
    EXPECT_EQ(wired.ipv4Addresses, (std::vector<std::string>{"192.168.1.10", "10.9.8.7"}));
    EXPECT_EQ(wired.ipv4Masks, (std::vector<std::string>{"255.255.255.0", "255.0.0.0"}));
    EXPECT_EQ(wired.gateways, std::vector<std::string>{"192.168.1.1"});
    EXPECT_EQ(wired.dnsServers, (std::vector<std::string>{"192.168.1.1", "2001:db8::53"}));
    EXPECT_EQ(wired.mtu, 1400u);
    EXPECT_TRUE(wired.operUp && wired.operUp2);
    EXPECT_EQ(wired.ipv4Metric, 35u);
    EXPECT_TRUE(wired.ipv4AutoMetric);
    EXPECT_EQ(wired.ipv6Metric, 40u);
    EXPECT_FALSE(wired.ipv6AutoMetric);
    EXPECT_EQ(wired.inOctets, 1000u);
    EXPECT_EQ(wired.outOctets, 2000u);
    // Packets are unicast plus non-unicast: 10 + 2 = 12 in, and 20 + 3 = 23 out below.
    EXPECT_EQ(wired.inPackets, 12u);
    EXPECT_EQ(wired.outPackets, 23u);
    // Taken from no other view: left as the merge found them.
    EXPECT_EQ(wired.linkSpeed, 0u);
    // The address view does hold a LUID and the family flags for this adapter, as the next test
    // shows; the merged record does not take them over.
    EXPECT_FALSE(wired.luid);
    EXPECT_FALSE(wired.ipv4Enabled);

    const auto& unconfigured = adapters[1];
    EXPECT_TRUE(unconfigured.ipv4Addresses.empty()) << "0.0.0.0 is no address";
    EXPECT_TRUE(unconfigured.ipv4Masks.empty());
    EXPECT_TRUE(unconfigured.friendlyName.empty());
    EXPECT_EQ(unconfigured.inOctets, 0u);
}

TEST_F(NetworkInterfaceInfoTest, TheAddressViewCarriesLuidsAndFamilies) {
    const auto addresses = NetworkInterfaceInfo::readAdapterAddresses();
    // Adapters 7, 12 and 9: this view includes the one hidden from the adapter-info view and lacks
    // the unconfigured one.
    ASSERT_EQ(addresses.size(), 3u);
    ASSERT_TRUE(addresses[0].luid);
    NET_LUID luid{};
    ConvertInterfaceIndexToLuid(7, &luid);
    EXPECT_EQ(addresses[0].luid->luid().Value, luid.Value);
    EXPECT_TRUE(addresses[0].ipv4Enabled && addresses[0].ipv6Enabled);
}

TEST_F(NetworkInterfaceInfoTest, FailingViewsGiveEmptyListsOrDefaults) {
    // Losing the address view costs only the fields it supplies, such as the friendly name; the
    // counters still arrive from the interface table.
    failCall("GetAdaptersAddresses", ERROR_NOT_SUPPORTED);
    auto adapters = NetworkInterfaceInfo::listAdapters();
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_TRUE(adapters[0].friendlyName.empty());
    EXPECT_EQ(adapters[0].inOctets, 1000u);

    // The adapter-info view decides which adapters are listed, so without it the list is empty
    // even though other views could name some.
    failCall("GetAdaptersInfo", ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(NetworkInterfaceInfo::listAdapters().empty());
}

TEST_F(NetworkInterfaceInfoTest, FindsTheFirstAdapterHoldingAnAddress) {
    auto shared = findAdapterByAddress("10.9.8.7");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->interfaceIndex, 7u) << "the first in adapter-info order";
    EXPECT_FALSE(findAdapterByAddress("10.9.8"));
    EXPECT_FALSE(findAdapterByAddress("0.0.0.0"));
}

namespace {

// The numbers of a dotted address, or nothing when the text is not four numbers.
bool parts(const std::string& text, int (&n)[4]) {
    char tail = 0;
    return std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &n[0], &n[1], &n[2], &n[3], &tail) == 4;
}

bool tunnelForm(const std::string& text) {
    int n[4];
    return parts(text, n) && n[0] == 198 && (n[1] == 18 || n[1] == 19) && n[2] >= 0 && n[2] <= 255 && n[3] >= 1 &&
           n[3] <= 254;
}

}  // namespace

TEST_F(NetworkInterfaceInfoTest, TunnelAddressesAvoidTakenOnesAndFallBack) {
    // The address is random, so one draw proves little; over 2000 draws a bound that is off by one
    // in the last number would very probably show.
    for (int i = 0; i < 2000; ++i) {
        const std::string a = randomTunnelAddress();
        ASSERT_TRUE(tunnelForm(a)) << a;
    }
    EXPECT_TRUE(tunnelForm(pickUnusedTunnelAddress()));

    // This range covers every address tunnelForm() accepts, so no candidate can be free and the
    // picker has to fall back to 10.99.x.1.
    setTakenAddressRange("198.18.0.0/15");
    const std::string picked = pickUnusedTunnelAddress();
    int n[4];
    ASSERT_TRUE(parts(picked, n)) << picked;
    EXPECT_TRUE(n[0] == 10 && n[1] == 99 && n[2] >= 1 && n[2] <= 254 && n[3] == 1) << picked;

    // The whole range is still marked as taken, so an answer inside it shows that the check was
    // passed over, not that a free address was found.
    failCall("GetIpAddrTable", ERROR_NOT_SUPPORTED, -1);
    EXPECT_TRUE(tunnelForm(pickUnusedTunnelAddress())) << "an unreadable table takes the candidate";
}

// The system's own adapters: a link made in a network namespace of its own (one end
// of a veth pair) appears in the inventory with its name, address and mask.
TEST(NetworkInterfaceInfoSystem, ReportsARealLink) {
    tkxtest::TempDir dir;
    ::setenv("WINSHIM_ROOT", dir.path().c_str(), 1);
    useSystemAdapters();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // unshare() moves the calling process into the new namespace, so a child does it and the test
    // process keeps its own network. The child reports one letter through the pipe and leaves by
    // _exit(), which skips the cleanup that belongs to the parent.
    pid_t child = ::fork();
    if (child == 0) {
        char verdict = 'S';  // skipped: no namespace or no link here
        if (::unshare(CLONE_NEWNET) == 0 &&
            std::system("ip link add vexlink0 type veth peer name vexpeer0 && ip addr add 10.77.0.2/24 dev vexlink0 && "
                        "ip link set vexpeer0 up && ip link set vexlink0 up") == 0) {
            // The kernel raises a veth pair's carrier a moment after both ends are up, so the
            // link may show as down at first: look again for a while before giving up.
            verdict = 'N';
            for (int attempt = 0; attempt < 100 && verdict != 'Y'; ++attempt) {
                // No wait before the first look; the other 99 add up to at most about five seconds
                // of sleep.
                if (attempt) ::usleep(50 * 1000);
                for (const auto& a : NetworkInterfaceInfo::listAdapters())
                    if (a.friendlyName == "vexlink0" && a.ipv4Addresses == std::vector<std::string>{"10.77.0.2"} &&
                        a.ipv4Masks == std::vector<std::string>{"255.255.255.0"} && a.mtu == 1500 && a.operUp)
                        verdict = 'Y';
            }
        }
        ::_exit(::write(fds[1], &verdict, 1) == 1 ? 0 : 1);
    }
    char verdict = 0;
    ASSERT_EQ(::read(fds[0], &verdict, 1), 1);
    ::waitpid(child, nullptr, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ::unsetenv("WINSHIM_ROOT");
    // GTEST_SKIP returns from the test, so the child is reaped and the pipe and environment are
    // put back before it.
    if (verdict == 'S') GTEST_SKIP() << "network namespaces are not available here";
    EXPECT_EQ(verdict, 'Y');
}
