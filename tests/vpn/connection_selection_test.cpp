// What an attempt chooses from a Config with the settings as they are: location, preset,
// server, the addresses left reachable, and the route-split mode. Also the protocol tables.
#include <climits>

#include "ControllerFixture.h"
#include "CoreTestEnvironment.h"
#include "records/ProtocolTables.h"
#include "settings/ProdSettingsRepository.h"
#include "vpn/control/ConnectionSelection.h"

namespace {

using namespace vpntest;

// The settings member is built before SetUp runs, so the reset comes after its construction and
// before each test body. Tests can therefore count on nothing being saved until they save it
// themselves.
class ConnectionSelectionTest : public ::testing::Test {
 protected:
    void SetUp() override { coretest::resetState(); }
    ProdSettingsRepository settings;
};

TEST_F(ConnectionSelectionTest, FindLocation) {
    struct Case {
        const char* saved;
        const char* recommended;
        bool preferSaved;
        const char* expected;
        bool warning;
    };
    const std::vector<Case> cases{
        {"nl", "", false, "nl", false},  {"xx", "", false, "de", false},    // not in the list: the first location
        {"", "", false, "de", false},    {"de", "nl", false, "nl", false},  // the recommended one wins
        {"de", "nl", true, "de", false},                                    // unless the user prefers the saved one
        {"de", "zz", false, "de", true},  // a recommended code that is not in the list
    };
    for (const auto& c : cases) {
        Config config = standardConfig();
        config.recommended_location = c.recommended;
        settings.setCurrentLocationCode(c.saved);
        // Drains warnings left by setup or an earlier row, so the check below sees only what this
        // findLocation call logs.
        coretest::takeWarnings();
        auto location = findLocation(config, settings, c.preferSaved);
        ASSERT_TRUE(location) << c.saved;
        EXPECT_EQ(location->code, c.expected) << c.saved << " / " << c.recommended;
        // Compared in both directions: rows marked false fail if the warning does appear. The text
        // names "zz", so only the last row can expect it.
        EXPECT_EQ(coretest::takeWarnings().join("").contains("cannot find recommended location with code = \"zz\""),
                  c.warning);
    }
    // With no locations there is nothing to fall back on, and the result is empty even though "de"
    // is still saved from the last row.
    EXPECT_FALSE(findLocation(Config{}, settings, false));
}

TEST_F(ConnectionSelectionTest, ResolvePreset) {
    const Config config = standardConfig();
    // Nothing saved: the first protocol of the list, Auto, under the location's protocol.
    settings.setCurrentLocationCode("de");
    EXPECT_EQ(resolvePreset(config, settings, true), (ConnectionPreset{1, 2, 51820, "udp", ""}));
    settings.setCurrentLocationCode("nl");
    EXPECT_EQ(resolvePreset(config, settings, true), (ConnectionPreset{3, 3, 4000, "", ""}));
    // Checked on its own because the expected preset above does not spell out this address.
    EXPECT_EQ(resolvePreset(config, settings, true)->dnsServer, "10.10.10.10");

    // Works on a copy in which key 3 is gone from the presets. "nl" is still current and resolves
    // to 3, so the lookup throws instead of returning an empty result. This has to run before a
    // protocol is saved below.
    Config withoutRandom = config;
    withoutRandom.presets.erase(3);
    EXPECT_THROW(resolvePreset(withoutRandom, settings, true), std::out_of_range);

    settings.setSavedProtocol(ConnectionPreset{2, 2, 443, "", ""});
    // The saved choice now beats the location's: "nl" gave 3 on port 4000 above, and now gives 2
    // on port 443.
    EXPECT_EQ(resolvePreset(config, settings, true), (ConnectionPreset{2, 2, 443, "", ""}));

    // The saved protocol 2 has lost its presets and the protocol list is empty, so no fallback
    // remains. That case yields an empty result, not an exception.
    Config nothingOffered = config;
    nothingOffered.protocols.clear();
    nothingOffered.presets.erase(2);
    EXPECT_FALSE(resolvePreset(nothingOffered, settings, true));
}

TEST_F(ConnectionSelectionTest, PickServer) {
    ServerLocation one;
    one.hosts = {"10.0.0.1"};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(pickServer(one), "10.0.0.1");
    ServerLocation two;
    two.hosts = {"a", "b"};
    std::set<std::string> seen;
    // If both hosts are equally likely, 200 draws miss one of them with a chance of 2 in 2^200, so
    // the test does not flicker.
    for (int i = 0; i < 200; ++i) seen.insert(pickServer(two));
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));
    // A plain try block lets the message be compared as well as the type. FAIL is reached only if
    // nothing was thrown.
    try {
        pickServer(ServerLocation{});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No server");
    }
}

TEST_F(ConnectionSelectionTest, AllowedAddresses) {
    Config config = standardConfig();
    // Hosts are given in reverse so that the expected lists prove the result is sorted.
    config.locations[0].hosts = {"b", "a"};
    for (auto& [id, list] : config.presets)
        for (auto& p : list) p.dnsServer = "10.254.254.254";
    using List = std::vector<std::string>;
    EXPECT_EQ(buildAllowedAddresses(config, settings, false, {}), (List{"10.254.254.254", "a", "b"}));
    // "a" is both a host and an extra address but appears once, while "c" is merged in order.
    EXPECT_EQ(buildAllowedAddresses(config, settings, false, {"c", "a"}), (List{"10.254.254.254", "a", "b", "c"}));
    for (auto& [id, list] : config.presets)
        for (auto& p : list) p.dnsServer.clear();
    config.locations.clear();
    EXPECT_EQ(buildAllowedAddresses(config, settings, false, {}), (List{"10.254.254.254"}));
}

TEST_F(ConnectionSelectionTest, RouteSplitMode) {
    struct Case {
        bool ruAllowed, cnAllowed, ruAsked, cnAsked;
        RouteSplitMode expected;
    };
    // A mode needs its own permission and its own request: in the third row CN is allowed but only
    // RU is asked for, giving none. When both qualify, CN wins.
    const std::vector<Case> cases{
        {true, true, true, true, ROUTE_SPLIT_CN},     {true, false, true, true, ROUTE_SPLIT_RU},
        {false, true, true, false, ROUTE_SPLIT_NONE}, {true, true, false, false, ROUTE_SPLIT_NONE},
        {false, false, true, true, ROUTE_SPLIT_NONE},
    };
    for (const auto& c : cases) {
        Config config;
        config.split_ru_allowed = c.ruAllowed;
        config.split_cn_allowed = c.cnAllowed;
        // The settings object outlives the row, so both flags are written every time.
        settings.setRuRouteSplit(c.ruAsked);
        settings.setCnRouteSplit(c.cnAsked);
        EXPECT_EQ(routeSplitModeFor(config, settings), c.expected)
            << c.ruAllowed << c.cnAllowed << c.ruAsked << c.cnAsked;
    }
}

TEST(ProtocolTablesTest, RankOrdersAndLookupsOfUnknownIdsThrow) {
    std::vector<int> ids{1, 2, 3, 4};
    // Sorting by rank moves 1 from first to last, which plain id order would not do.
    std::sort(ids.begin(), ids.end(), [](int a, int b) { return protocolRank.at(a) < protocolRank.at(b); });
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 1}));
    // 0 and 5 lie just outside the ids 1 to 4 ranked above.
    EXPECT_THROW(protocolNames.at(0), std::out_of_range);
    EXPECT_THROW(protocolNames.at(5), std::out_of_range);
    // Keys match exactly: the braced upper-case form is not found, while the bare lower-case form
    // maps to 0. A caller must convert a GUID to that form before looking it up.
    EXPECT_EQ(splitModeGuids.right.count("{3F295287-0DB7-4836-B526-E01DE7D21CEF}"), 0u);
    EXPECT_EQ(splitModeGuids.right.at("3f295287-0db7-4836-b526-e01de7d21cef"), 0);
}

}  // namespace
