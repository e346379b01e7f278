// The shared rule routines: address ranges, the tunnel-adapter name test, the loopback
// and range permits, and the session's teardown.
#include <sstream>

#include "AddressRange.h"
#include "FirewallFixture.h"
#include "FirewallSession.h"
#include "LoopbackPermits.h"
#include "TunnelAdapters.h"

using namespace winshim::testing;

TEST(AddressRange, ParsesRangesAndReportsWhatIsNoAddress) {
    struct Case {
        std::wstring text;
        bool ok;
        std::uint32_t family;
        std::uint32_t v4, mask;
        int prefix;
        std::uint16_t port;
        std::wstring printed;
    };
    // The last three cases are refused in two ways: a host name prints nothing, while the others
    // print the routine's name directly followed by the text, with its runs of blanks shortened to
    // one. 33 is refused because an IPv4 prefix ends at 32.
    const std::vector<Case> cases = {
        {L"", true, 0, 0, 0, 0, 0, L""},
        {L"   ", true, 0, 0, 0, 0, 0, L""},
        {L"  *  ", true, 0, 0, 0, 0, 0, L""},
        {L"10.0.0.0/8", true, 2, 0x0A000000, 0xFF000000, 0, 0, L""},
        {L" 255.255.255.255/32 ", true, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, L""},
        {L"0.0.0.0/8", true, 2, 0, 0xFF000000, 0, 0, L""},
        {L"192.0.2.7:8080", true, 2, 0xC0000207, 0, 0, 8080, L""},
        {L"::/0", true, 3, 0, 0, 0, 0, L""},
        {L"fe80::/10", true, 3, 0, 0, 10, 0, L""},
        {L"[2001:db8::1]:53", true, 3, 0, 0, 0, 53, L""},
        {L"vpn.example.com", false, 0, 0, 0, 0, 0, L""},
        {L"not an   address!", false, 0, 0, 0, 0, 0, L"ParseNetworkStringnot an address!\n"},
        {L"10.0.0.0/33", false, 0, 0, 0, 0, 0, L"ParseNetworkString10.0.0.0/33\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdWString(c.text).toStdString());
        // Made anew for each case, so that a field left from the case before cannot pass for a
        // parsed one.
        AddressRange range;
        std::wostringstream printed;
        EXPECT_EQ(parseAddressRange(c.text, range, &printed), c.ok);
        EXPECT_EQ(range.family, c.family);
        EXPECT_EQ(range.ipv4Address, c.v4);
        EXPECT_EQ(range.ipv4Mask, c.mask);
        // The prefix column counts for IPv6 only; the 0 in the IPv4 rows is a filler, since their
        // prefix is checked through the mask.
        if (c.family == 3) {
            EXPECT_EQ(range.ipv6PrefixLength, c.prefix);
        }
        EXPECT_EQ(range.port, c.port);
        EXPECT_EQ(printed.str(), c.printed);
    }
}

// The two family counts must add up to the whole list, 16 + 14 = 30, so a range added to the list
// or taken from it changes the numbers here too.
TEST(AddressRange, EverySpecialUseRangeParses) {
    ASSERT_EQ(specialUseRanges().size(), 30u);
    int v4 = 0, v6 = 0;
    for (const auto& text : specialUseRanges()) {
        AddressRange range;
        std::wostringstream printed;
        ASSERT_TRUE(parseAddressRange(text, range, &printed)) << QString::fromStdWString(text).toStdString();
        (range.family == 2 ? v4 : v6)++;
    }
    EXPECT_EQ(v4, 16);
    EXPECT_EQ(v6, 14);
}

// The name must begin with the word, in upper or lower case, and anything may follow. One letter
// short, a prefix before it or an accented e in UTF-8 is no match.
TEST(TunnelAdapters, NameTest) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"vexlink", true},         {"VEXLINK", true},     {"VexLink Random 2", true},
        {"vexlinkk1a2b3c4", true}, {"vexlin", false},     {"", false},
        {"xvexlink", false},       {"my vexlink", false}, {"v\xc3\xa9xlink", false},
    };
    for (const auto& [name, match] : cases) EXPECT_EQ(isTunnelAdapterName(name), match) << name;
}

class RulesTest : public FirewallFixture {};

// The adapter without a LUID stands between two good ones, which shows that the search goes on
// after skipping it. The three names differ in case, and the description is read apart from the
// name.
TEST_F(RulesTest, FindsTunnelAdaptersInListOrderAndSkipsThoseWithoutALuid) {
    addTunnelAdapter(21, "vexlinkA");
    TestAdapter broken;
    broken.index = 22;
    broken.friendlyName = "VexLinkB";
    broken.luidFails = true;
    addAdapter(broken);
    addTunnelAdapter(23, "VEXLINKC");
    const auto found = findTunnelAdapters();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].luid, luidOf(21));
    EXPECT_EQ(found[1].luid, luidOf(23));
    EXPECT_EQ(found[0].description, "VexLink Tunnel");
}

// The engine is opened first and the sublayer added next, so the permits have a place to go. Both
// streams must stay empty, so that the 128 recorded ids come without any complaint.
TEST_F(RulesTest, LoopbackAndRangePermitsAreAllRecorded) {
    std::ostringstream errors;
    FirewallSession session(errors);
    ASSERT_TRUE(session.openDynamicEngine());
    ASSERT_TRUE(session.addSublayer(L"rules", 0x100));
    std::wostringstream printed;
    permitLoopbackAndRanges(session, &printed);
    EXPECT_EQ(session.filterIds().size(), 128u);
    EXPECT_TRUE(printed.str().empty());
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST_F(RulesTest, TeardownWithNothingRecordedStillRemovesTheSublayerAndClosesTheEngine) {
    std::ostringstream errors;
    FirewallSession session(errors);
    ASSERT_TRUE(session.openDynamicEngine());
    ASSERT_TRUE(session.addSublayer(L"rules", 0x100));
    // The test process holds the session itself, hence its own pid. Seeing the sublayer here gives
    // the zero sessions after the teardown their meaning.
    ASSERT_EQ(snapshot(::getpid()).subLayers.size(), 1u);
    session.teardownFirewall();
    EXPECT_EQ(session.engine(), nullptr);
    EXPECT_EQ(session.sublayerKey(), GUID{});
    EXPECT_EQ(snapshot(::getpid()).sessions, 0);
    session.teardownFirewall();  // a second teardown does nothing
}

TEST_F(RulesTest, BlockPairHoldsOnlyWithBothFilters) {
    std::ostringstream errors;
    FirewallSession session(errors);
    ASSERT_TRUE(session.openDynamicEngine());
    ASSERT_TRUE(session.addSublayer(L"rules", 0x100));
    // The failure is tied to one layer, so only the second filter of the pair is refused, and it
    // is used up by that one call.
    failCall("FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4", FWP_E_INVALID_PARAMETER, 1);
    EXPECT_FALSE(session.addBlockPair(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4));
    // The filter added before the failure stays recorded. The next call adds a full pair beside
    // it, hence 1 + 2 = 3 below.
    EXPECT_EQ(session.filterIds().size(), 1u);
    EXPECT_NE(errors.str().find("cannot add the filter"), std::string::npos);
    EXPECT_TRUE(session.addBlockPair(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4));
    EXPECT_EQ(session.filterIds().size(), 3u);
}
