// IP Helper: network strings, masks, the size protocols of the adapter views, and one
// adapter table with stable LUIDs for every process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

using namespace winshim::testing;

namespace {

// Gives each test its own folder as the shim's root, where the adapter table is kept as a file.
// The path travels in the environment, so a forked child finds the same table.
class AdaptersTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", dir.path().c_str(), 1);
        // Failures set with failCall stay in the process, so they are cleared on both sides of a
        // test: one left over would make a call in another test fail.
        clearFailures();
    }
    void TearDown() override {
        clearFailures();
        ::unsetenv("WINSHIM_ROOT");
    }
    tkxtest::TempDir dir;
};

// Builds an adapter whose index is also the last part of its address: index 5 gets 192.168.7.5.
// The IPv4 DNS server stands before the IPv6 one, and the address view is checked for that order.
TestAdapter adapter(DWORD index, const std::string& name) {
    TestAdapter a;
    a.index = index;
    a.friendlyName = name;
    a.description = name + " adapter";
    a.ipv4 = {{"192.168.7." + std::to_string(index), "255.255.255.0"}};
    a.dnsServers = {"192.168.7.1", "2001:db8::53"};
    return a;
}

}  // namespace

TEST(ParseNetworkString, KindsAreAcceptedOnlyWhenAskedFor) {
    // All ten NET_STRING kinds at once, bits 0x001 to 0x200.
    const DWORD all = 0x3FF;
    struct Case {
        const wchar_t* text;
        DWORD types;
        DWORD result;
        NET_ADDRESS_FORMAT format;
        USHORT port;
        int prefix;  // -1: left as it was
    };
    // The first rows allow every kind, so the text alone decides the format. Two rows then allow a
    // single kind that the text does not fit: an IPv4 address where only IPv6 is allowed, and a
    // scoped address where no scope is. The rest break a limit, such as prefix 33 over 32, or 129
    // over 128, and port 70000 over 65535.
    const std::vector<Case> cases = {
        {L"198.51.100.7", all, ERROR_SUCCESS, NET_ADDRESS_IPV4, 0, -1},
        {L"198.51.100.0/24", all, ERROR_SUCCESS, NET_ADDRESS_IPV4, 0, 24},
        {L"198.51.100.7:8443", all, ERROR_SUCCESS, NET_ADDRESS_IPV4, 8443, -1},
        {L"::ffff:0:0:0/96", all, ERROR_SUCCESS, NET_ADDRESS_IPV6, 0, 96},
        {L"64:ff9b::/96", all, ERROR_SUCCESS, NET_ADDRESS_IPV6, 0, 96},
        {L"fe80::1%12", all, ERROR_SUCCESS, NET_ADDRESS_IPV6, 0, -1},
        {L"[2001:db8::1]:53", all, ERROR_SUCCESS, NET_ADDRESS_IPV6, 53, -1},
        {L"dns.example.net", all, ERROR_SUCCESS, NET_ADDRESS_DNS_NAME, 0, -1},
        {L"dns.example.net:853", all, ERROR_SUCCESS, NET_ADDRESS_DNS_NAME, 853, -1},
        {L"198.51.100.7", NET_STRING_IPV6_ADDRESS, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"fe80::1%12", NET_STRING_IPV6_ADDRESS_NO_SCOPE, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0,
         -1},
        {L"10.0.0.0/33", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"::/129", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"1.2.3.4:70000", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"not an address", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"256.1.1.1", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        // Port texts longer than the five-character port field are refused, not cut.
        {L"r:053447", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"dns.example.net:0000853", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"198.51.100.7:008443", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"[2001:db8::1]:000053", all, ERROR_INVALID_PARAMETER, NET_ADDRESS_FORMAT_UNSPECIFIED, 0, -1},
        {L"r:05344", all, ERROR_SUCCESS, NET_ADDRESS_DNS_NAME, 5344, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(winshim::toUtf8(c.text));
        NET_ADDRESS_INFO info{};
        // Start values that no row expects, so it shows whether the call wrote to them. A text
        // without a port must set the port to 0, while a text without a prefix must leave the 77
        // alone.
        USHORT port = 7;
        BYTE prefix = 77;
        EXPECT_EQ(ParseNetworkString(c.text, c.types, &info, &port, &prefix), c.result);
        // For a refused text only the return code is checked; the other columns of such a row are
        // fillers.
        if (c.result != ERROR_SUCCESS) continue;
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(prefix, c.prefix < 0 ? 77 : c.prefix);
    }
    NET_ADDRESS_INFO info{};
    // The port and prefix outputs are optional: null is passed for both. The number was 5344 in
    // the table above, but the name's port text keeps its leading zero.
    ASSERT_EQ(ParseNetworkString(L"r:05344", all, &info, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(info.NamedAddress.Port), L"05344") << "the port text as given";
    ASSERT_EQ(ParseNetworkString(L"198.51.100.7", all, &info, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(info.Ipv4Address.sin_family, AF_INET);
    // Byte by byte, 198 is C6, 51 is 33, 100 is 64 and 7 is 07. ntohl brings the stored value into
    // host order for the comparison.
    EXPECT_EQ(ntohl(info.Ipv4Address.sin_addr.s_addr), 0xC6336407u) << "the address in network order";
}

TEST(ConvertLengthToIpv4Mask, AllLengths) {
    struct Case {
        ULONG length;
        DWORD result;
        std::uint32_t hostMask;
    };
    // The length counts the leading one bits: 10 gives 0xFFC00000, which is 255.192.0.0. Length 33
    // is refused, yet the mask is still written, with all bits set.
    for (const Case& c :
         {Case{0, ERROR_SUCCESS, 0}, Case{8, ERROR_SUCCESS, 0xFF000000}, Case{10, ERROR_SUCCESS, 0xFFC00000},
          Case{32, ERROR_SUCCESS, 0xFFFFFFFF}, Case{33, ERROR_INVALID_PARAMETER, 0xFFFFFFFF}}) {
        ULONG mask = 0;
        EXPECT_EQ(ConvertLengthToIpv4Mask(c.length, &mask), c.result) << c.length;
        // The mask comes back in network order, so it is turned round before it is compared.
        EXPECT_EQ(ntohl(mask), c.hostMask) << c.length;
    }
}

TEST_F(AdaptersTest, ViewsFollowTheirSizeProtocolsAndVisibility) {
    std::vector<TestAdapter> table;
    // Indexes start at 1 and the vector at 0, so table[1] below is adapter 2, table[2] is adapter
    // 3 and table[3] is adapter 4.
    for (DWORD i = 1; i <= 6; ++i) table.push_back(adapter(i, "eth" + std::to_string(i)));
    table[1].inAddresses = false;
    table[2].inInfo = false;
    table[3].ipv6Enabled = false;
    setAdapters(table);

    // Room for one record is too little for five. The refused call writes the size it needs into
    // size, and the second buffer is made from that.
    ULONG size = sizeof(IP_ADAPTER_INFO);
    std::vector<unsigned char> small(size);
    EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(small.data()), &size), ERROR_BUFFER_OVERFLOW);
    std::vector<unsigned char> buffer(size);
    ASSERT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size), ERROR_SUCCESS);
    std::vector<DWORD> indexes;
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next) indexes.push_back(a->Index);
    // Adapter 3 is hidden from this view only. Adapter 2 is listed, since its flag concerns the
    // other view.
    EXPECT_EQ(indexes, (std::vector<DWORD>{1, 2, 4, 5, 6}));

    // The same two steps, this time starting from no buffer at all.
    size = 0;
    ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    std::vector<unsigned char> addresses(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(addresses.data());
    ASSERT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, first, &size), ERROR_SUCCESS);
    int listed = 0;
    // Adapter 2 is left out, which makes five of six. Adapter 4 has IPv6 turned off but still
    // lists its IPv6 DNS server, because the check covers each listed adapter.
    for (auto* a = first; a; a = a->Next, ++listed) {
        EXPECT_NE(a->IfIndex, 2u);
        ASSERT_NE(a->FirstDnsServerAddress, nullptr);
        EXPECT_EQ(a->FirstDnsServerAddress->Address.lpSockaddr->sa_family, AF_INET);
        ASSERT_NE(a->FirstDnsServerAddress->Next, nullptr);
        EXPECT_EQ(a->FirstDnsServerAddress->Next->Address.lpSockaddr->sa_family, AF_INET6);
    }
    EXPECT_EQ(listed, 5);

    size = 0;
    // This call reports a short buffer with another code than the two views above, and a caller
    // that loops until the size fits has to know which one to expect.
    EXPECT_EQ(GetIfTable(nullptr, &size, FALSE), ERROR_INSUFFICIENT_BUFFER);
    MIB_IPINTERFACE_ROW row;
    // The row is initialized first, then family and index select the interface. Adapter 4 has no
    // IPv6 side, so the same index is found only under AF_INET.
    InitializeIpInterfaceEntry(&row);
    row.Family = AF_INET6;
    row.InterfaceIndex = 4;
    EXPECT_EQ(GetIpInterfaceEntry(&row), ERROR_NOT_FOUND);
    row.Family = AF_INET;
    EXPECT_EQ(GetIpInterfaceEntry(&row), ERROR_SUCCESS);
    EXPECT_EQ(row.Metric, 25u);

    setAdapters({});
    size = 0;
    // With no adapters the answer is "no data", not a request for a larger buffer, even though no
    // buffer was given.
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_NO_DATA);
    // The set failure goes before the table's own answer, which would again be ERROR_NO_DATA.
    failCall("GetAdaptersInfo", ERROR_NOT_SUPPORTED);
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_NOT_SUPPORTED);
}

TEST_F(AdaptersTest, EveryProcessSeesTheSameTableAndLuids) {
    setAdapters({adapter(5, "Ethernet")});
    NET_LUID luid{};
    ASSERT_EQ(ConvertInterfaceIndexToLuid(5, &luid), ERROR_SUCCESS);
    EXPECT_EQ(luid.Info.NetLuidIndex, 5u);
    EXPECT_EQ(luid.Info.IfType, IF_TYPE_ETHERNET_CSMACD);

    // The pipe brings the LUID that the child sees back to the parent.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    // The child leaves through _exit, so the copied fixture is not torn down and gtest does not go
    // on running in a second process.
    if (child == 0) {
        TestAdapter tunnel = adapter(9, "vexlink1");
        addAdapter(tunnel);  // written by the child, seen by the parent
        NET_LUID seen{};
        ConvertInterfaceIndexToLuid(5, &seen);
        ::_exit(::write(fds[1], &seen.Value, sizeof seen.Value) == sizeof seen.Value ? 0 : 1);
    }
    UINT64 childLuid = 0;
    // Waits for the child's value. The child adds adapter 9 before it writes, so once this returns
    // the new adapter is already in the table.
    ASSERT_EQ(::read(fds[0], &childLuid, sizeof childLuid), static_cast<ssize_t>(sizeof childLuid));
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(childLuid, luid.Value);
    NET_LUID tunnel{};
    EXPECT_EQ(ConvertInterfaceIndexToLuid(9, &tunnel), ERROR_SUCCESS);
    ::close(fds[0]);
    ::close(fds[1]);

    removeAdapter(9);
    EXPECT_EQ(ConvertInterfaceIndexToLuid(9, &tunnel), ERROR_FILE_NOT_FOUND);
    TestAdapter broken = adapter(11, "x");
    // The adapter is in the table but has no LUID to give. The caller gets the same code as for an
    // index that does not exist.
    broken.luidFails = true;
    addAdapter(broken);
    EXPECT_EQ(ConvertInterfaceIndexToLuid(11, &tunnel), ERROR_FILE_NOT_FOUND);
}

// Any process of the user can write the table: an entry with a field of the wrong type or
// range is left out, and the calls go on with the others.
TEST_F(AdaptersTest, DamagedTableEntriesAreLeftOut) {
    // The shim writes a sound table first, and the test then extends its text, so the good entry
    // is in the shim's own format.
    setAdapters({adapter(5, "Ethernet")});
    const std::string file = dir.file("adapters/table.json");
    std::ifstream in(file);
    std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The closing bracket is taken off, each entry is added behind a comma, and the bracket is put
    // back on writing. The file stays valid JSON, so only single entries are bad.
    ASSERT_EQ(table.back(), ']');
    table.pop_back();
    // Among them are an index too large for a DWORD, negative numbers, an address without its
    // mask, a number among the view flags, and items that are no objects at all.
    for (const char* entry :
         {R"({"index":1e+30})", R"({"index":7,"mtu":"big"})", R"({"index":8,"ipv4":[["10.0.0.1"]]})",
          R"({"index":9,"counters":[1,2,3,4,5,-1]})", R"({"index":10,"views":[true,1,true,true]})", R"({"index":-1})",
          R"({"index":12,"dnsServers":"1.1.1.1"})", "5", R"("text")"})
        table += std::string(",") + entry;
    // The stream is a temporary, so the file is closed at the end of this statement and complete
    // before the table is read.
    std::ofstream(file, std::ios::trunc) << table << "]";

    const auto held = adapterTable();
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().index, 5u);
    ULONG size = 0;
    // Asking for a larger buffer, not answering ERROR_NO_DATA, shows that the good adapter is
    // still listed.
    EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
    NET_LUID luid{};
    EXPECT_EQ(ConvertInterfaceIndexToLuid(5, &luid), ERROR_SUCCESS);
}

// Ties the shim's names to fixed numbers. Code that stores or compares the plain numbers would go
// wrong without a compile error if one of them changed.
TEST(AdapterValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(IF_TYPE_OTHER, 1),
        TKX_PIN(IF_TYPE_ETHERNET_CSMACD, 6),
        TKX_PIN(IF_TYPE_SOFTWARE_LOOPBACK, 24),
        TKX_PIN(IF_TYPE_PROP_VIRTUAL, 53),
        TKX_PIN(IF_TYPE_TUNNEL, 131),
        TKX_PIN(ERROR_NOT_FOUND, 1168),
        TKX_PIN(MAX_ADAPTER_NAME_LENGTH, 256),
        TKX_PIN(MAX_ADAPTER_DESCRIPTION_LENGTH, 128),
        TKX_PIN(MAX_ADAPTER_ADDRESS_LENGTH, 8),
        TKX_PIN(IfOperStatusUp, 1),
        TKX_PIN(IfOperStatusDown, 2),
        TKX_PIN(IfOperStatusTesting, 3),
        TKX_PIN(IfOperStatusUnknown, 4),
        TKX_PIN(IfOperStatusDormant, 5),
        TKX_PIN(IfOperStatusNotPresent, 6),
        TKX_PIN(IfOperStatusLowerLayerDown, 7),
        TKX_PIN(IP_ADAPTER_DHCP_ENABLED, 0x4),
        TKX_PIN(IP_ADAPTER_IPV4_ENABLED, 0x80),
        TKX_PIN(IP_ADAPTER_IPV6_ENABLED, 0x100),
        TKX_PIN(NET_STRING_IPV4_ADDRESS, 0x00000001),
        TKX_PIN(NET_STRING_IPV4_SERVICE, 0x00000002),
        TKX_PIN(NET_STRING_IPV4_NETWORK, 0x00000004),
        TKX_PIN(NET_STRING_IPV6_ADDRESS, 0x00000008),
        TKX_PIN(NET_STRING_IPV6_ADDRESS_NO_SCOPE, 0x00000010),
        TKX_PIN(NET_STRING_IPV6_SERVICE, 0x00000020),
        TKX_PIN(NET_STRING_IPV6_SERVICE_NO_SCOPE, 0x00000040),
        TKX_PIN(NET_STRING_IPV6_NETWORK, 0x00000080),
        TKX_PIN(NET_STRING_NAMED_ADDRESS, 0x00000100),
        TKX_PIN(NET_STRING_NAMED_SERVICE, 0x00000200),
        TKX_PIN(NET_ADDRESS_FORMAT_UNSPECIFIED, 0),
        TKX_PIN(NET_ADDRESS_DNS_NAME, 1),
        TKX_PIN(NET_ADDRESS_IPV4, 2),
        TKX_PIN(NET_ADDRESS_IPV6, 3),
        TKX_PIN(DNS_MAX_NAME_BUFFER_LENGTH, 256),
    });
}
