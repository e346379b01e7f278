// Assembly of the account record and the Config from parsed replies, and the checks of the
// country lists, with the settings and the current API domain they read.
#include "WebTestSupport.h"
#include "repository/AccountInfoBuilder.h"
#include "repository/ConfigBuilder.h"
#include "repository/CountryLists.h"
#include "repository/ReplyParsers.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/TempDir.h"
#include "web/WebExecuter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

namespace {

// Builds records straight from reply structures, without the simulator. Each test gets cleared
// settings and a new executer, so blocking flags, theme or domain set by one test do not carry
// over to the next.
class AssemblyTest : public ::testing::Test {
 protected:
    void SetUp() override {
        webtest::clearLog();
        settings = std::make_shared<ProdSettingsRepository>();
        settings->clear();
        executer = std::make_shared<WebExecuter>(webtest::testWebServices(settings));
    }

    // The Config with the fixture's settings and the executer's current domain.
    Config build(const HostResponse& h, const WgResponse& wg, const AWgResponse& awg, const std::string& xray,
                 const std::vector<int>& ports, const ObfsT2sResponse& t2s) const {
        // Settings and domain are read at each call, so a test can change either between two
        // builds and compare the results.
        return buildConfig(h, wg, awg, xray, ports, t2s, settings.get(), executer->currentDomain());
    }

    std::shared_ptr<ProdSettingsRepository> settings;
    std::shared_ptr<WebExecuter> executer;
};

// Keeps the presets in their order and leaves out transport and DNS server, which other tests
// check. at() throws when the protocol has no entry, so absence is tested with count() instead.
std::vector<std::tuple<int, int, int>> presetsOf(const Config& c, int protocol) {
    std::vector<std::tuple<int, int, int>> out;
    for (const auto& p : c.presets.at(protocol)) out.emplace_back(p.protocolId, p.implementationId, p.port);
    return out;
}

constexpr int kAuto = ConnectionPreset::automaticPort;

// Each WireGuard port becomes one preset under 2, in reply order, while the list under 4 starts
// with an automatic port and then takes the given ones. AWG without ports has no entry at all.
// Protocol 2 has presets here and still does not appear in the offered protocols.
TEST_F(AssemblyTest, PresetsAndTheProtocolsOffered) {
    WgResponse wg;
    wg.ports = {51820, 53};
    AWgResponse awg;
    Config c = build(HostResponse(), wg, awg, "{}", {443, 8443}, ObfsT2sResponse());
    EXPECT_EQ(presetsOf(c, 2), (std::vector<std::tuple<int, int, int>>{{2, 2, 51820}, {2, 2, 53}}));
    EXPECT_EQ(presetsOf(c, 4), (std::vector<std::tuple<int, int, int>>{{4, 4, kAuto}, {4, 4, 443}, {4, 4, 8443}}));
    EXPECT_EQ(c.presets.count(3), 0u);
    EXPECT_EQ(c.protocols, (std::vector<int>{1, 4}));
    // An AWG port is enough to offer protocol 3, which is appended after 4. With no ports passed
    // for 4, its automatic preset remains.
    awg.ports = {3478};
    c = build(HostResponse(), wg, awg, "{}", {}, ObfsT2sResponse());
    EXPECT_EQ(c.protocols, (std::vector<int>{1, 4, 3}));
    EXPECT_EQ(presetsOf(c, 4), (std::vector<std::tuple<int, int, int>>{{4, 4, kAuto}}));
}

// Covers how the single preset under protocol 1 picks its implementation and port. shadow_xray
// wins over shadow_awg, and either wins over the recommended protocol; shadow alone also leads to
// 4. Without these flags, exactly "wireguard" gives 2, and the differently cased "WireGuard" gives
// 4.
TEST_F(AssemblyTest, TheAutoPreset) {
    struct Case {
        bool shadowXray, shadowAwg, shadow;
        std::string protocol;
        int recommendedPort, awgPort;
        std::vector<int> wgPorts, awgPorts;
        int implementation, port;
    };
    // Implementation 4 takes the automatic port even when the reply recommends 51820. For 2 and 3
    // a port of 0 or -1 counts as unusable: recommended -1 with listed ports {53, 51820} gives 53,
    // and recommended 0 with an empty list gives the automatic port.
    const std::vector<Case> cases = {
        {true, true, false, "wireguard", 51820, 3478, {}, {}, 4, kAuto},
        {false, true, false, "", -1, 3478, {}, {}, 3, 3478},
        {false, false, true, "wireguard", 51820, -1, {}, {}, 4, kAuto},
        {false, false, false, "wireguard", 51820, -1, {}, {}, 2, 51820},
        {false, false, false, "WireGuard", 51820, -1, {}, {}, 4, kAuto},
        // No usable port in the reply: the back-end's first listed port, else an automatic one.
        {false, true, false, "", -1, -1, {}, {3478, 443}, 3, 3478},
        {false, true, false, "", -1, 0, {}, {}, 3, kAuto},
        {false, false, false, "wireguard", -1, -1, {53, 51820}, {}, 2, 53},
        {false, false, false, "wireguard", 0, -1, {}, {}, 2, kAuto},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.protocol + " " + std::to_string(k.recommendedPort) + " " + std::to_string(k.awgPort));
        HostResponse h;
        h.shadow_xray = k.shadowXray;
        h.shadow_awg = k.shadowAwg;
        h.shadow = k.shadow;
        h.recommended_protocol = k.protocol;
        h.recommended_port = k.recommendedPort;
        h.awg_port = k.awgPort;
        h.recommended_ovpn_proto = "udp";
        WgResponse wg;
        wg.ports = k.wgPorts;
        AWgResponse awg;
        awg.ports = k.awgPorts;
        const Config c = build(h, wg, awg, "", {}, ObfsT2sResponse());
        ASSERT_EQ(c.presets.at(1).size(), 1u);
        const auto& p = c.presets.at(1)[0];
        EXPECT_EQ(p.protocolId, 1);
        EXPECT_EQ(p.implementationId, k.implementation);
        EXPECT_EQ(p.port, k.port);
        EXPECT_EQ(p.transport, "udp");
        // The recommended transport belongs to the auto preset alone; presets of the other
        // protocols must leave it empty.
        for (const auto& [protocol, list] : c.presets)
            for (const auto& other : list)
                if (protocol != 1) {
                    EXPECT_EQ(other.transport, "");
                }
    }
}

// The three low bits of index stand for ads, trackers and malware, and expected is ordered by that
// number. Index 6 is binary 110, trackers and malware without ads, hence "tm". Index 0 blocks
// nothing and gives the fixed default address. At index 5 the reply holds an empty address, which
// is passed on as it is and not replaced by the default.
TEST_F(AssemblyTest, TheDnsFilterAddressFollowsTheBlockingSettings) {
    const auto h = parseHostsResponse(R"({"dns_ad_block": "a", "dns_tracker_block": "t", "dns_ad_tracker_block": "at",
        "dns_malware_block": "m", "dns_ad_malware_block": "", "dns_tracker_malware_block": "tm",
        "dns_ad_tracker_malware_block": "atm"})");
    const std::vector<std::string> expected = {"10.254.254.254", "a", "t", "at", "m", "", "tm", "atm"};
    for (int index = 0; index < 8; ++index) {
        settings->setAdsBlocked(index & 1);
        settings->setTrackersBlocked(index & 2);
        settings->setMalwareBlocked(index & 4);
        EXPECT_EQ(dnsFilterAddress(h, settings.get()), expected[std::size_t(index)]) << index;
        // A WireGuard port makes the build produce a preset besides the auto one, so the address
        // is checked across protocols.
        WgResponse wg;
        wg.ports = {1};
        for (const auto& [protocol, list] : build(h, wg, AWgResponse(), "", {2}, ObfsT2sResponse()).presets)
            for (const auto& p : list) EXPECT_EQ(p.dnsServer, expected[std::size_t(index)]);
    }
}

// Equality of configs ignores the DNS server, so a changed blocking setting alone does not make a
// config count as different. The inequality check comes first to prove that the two servers really
// differ; without it the equality could hold for two identical configs.
TEST_F(AssemblyTest, ConfigsDifferingOnlyInTheDnsServerAreEqual) {
    const auto h = parseHostsResponse(R"({"dns_ad_block": "a", "locations": [{"code": "de"}]})");
    const Config plain = build(h, WgResponse(), AWgResponse(), "", {}, ObfsT2sResponse());
    settings->setAdsBlocked(true);
    const Config blocking = build(h, WgResponse(), AWgResponse(), "", {}, ObfsT2sResponse());
    EXPECT_NE(plain.presets.at(1)[0].dnsServer, blocking.presets.at(1)[0].dnsServer);
    EXPECT_EQ(plain, blocking);
}

// An empty reply, a zero and a negative MTU all end as 1280, while a positive 1420 is kept.
TEST_F(AssemblyTest, TunnelSettingsKeepAUsableMtu) {
    for (const auto& [reply, mtu] : std::vector<std::pair<std::string, int>>{
             {"", 1280}, {R"({"mtu": 0})", 1280}, {R"({"mtu": -5})", 1280}, {R"({"mtu": 1420})", 1420}}) {
        const Config c = build(HostResponse(), WgResponse(), AWgResponse(), "", {}, parseObfsT2SFunc(reply));
        EXPECT_EQ(c.mtu, mtu) << reply;
    }
}

TEST_F(AssemblyTest, FlagAddressesUseTheCurrentDomain) {
    const auto h = parseHostsResponse(R"({"locations": [{"code": "de", "flagpath": "/flags/de.svg"}]})");
    EXPECT_EQ(build(h, {}, {}, "", {}, {}).locations.at(0).flagpath, "/flags/de.svg");
    executer->setDomain("api.tkx.test:8443");
    EXPECT_EQ(build(h, {}, {}, "", {}, {}).locations.at(0).flagpath, "https://api.tkx.test:8443/flags/de.svg");
}

// Paid means that paid_till lies in the future; 0 is simply a time long past. The case exactly at
// now is left out because the clock may tick before the builder reads it, and the hour's margin
// keeps the paid case stable. The timestamp itself passes through unchanged.
TEST_F(AssemblyTest, AccountPaidStateByTheLocalClock) {
    const std::int64_t now = std::time(nullptr);
    for (const auto& [paidTill, paid] : std::vector<std::pair<std::int64_t, bool>>{
             {0, false}, {now + 3600, true}, {now - 1, false}, {now - 3600, false}}) {
        AccountInfoResponse a;
        a.paid_till = paidTill;
        const auto info = buildAccountInfo(a, WebTokenResponse(), settings->themeIndex());
        EXPECT_EQ(info.paid, paid) << paidTill - now;
        EXPECT_EQ(info.paid_till, paidTill);
    }
}

TEST_F(AssemblyTest, AccountLinks) {
    struct Case {
        int theme;
        std::string lk, site;
        std::string lkUrl, giftUrl, stUrl, faqUrl;
    };
    // In the first case the token joins the existing query with "&" and goes before "#top"; the
    // gift link keeps only scheme and host and gets its own path. The second shows that user info
    // and port survive in both links, and that a site works with or without leading slashes. Theme
    // 0 adds no parameter, 1 adds light and 2 adds dark. The FAQ and st links get the theme but no
    // token. The third pins the results for empty addresses.
    const std::vector<Case> cases = {
        {0, "https://lk.tkx.test/account?from=app#top", "//tkx.test",
         "https://lk.tkx.test/account?from=app&token=w#top", "https://lk.tkx.test/gift?token=w", "https://tkx.test/st",
         "https://tkx.test/faq"},
        {2, "https://user:pw@lk.tkx.test:8443/a/b", "tkx.test",
         "https://user:pw@lk.tkx.test:8443/a/b?token=w&theme=dark",
         "https://user:pw@lk.tkx.test:8443/gift?token=w&theme=dark", "https://tkx.test/st?theme=dark",
         "https://tkx.test/faq?theme=dark"},
        {1, "", "", "?token=w&theme=light", "https:/gift?token=w&theme=light", "https:///st?theme=light",
         "https://tkx.test/faq?theme=light"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lk);
        settings->setThemeIndex(c.theme);
        // The values are pasted into the JSON text unescaped, so a new case must not contain
        // quotes or backslashes.
        const std::string body = R"({"lk_url": ")" + c.lk + R"(", "site": ")" + c.site +
                                 R"(", "faq_url": "https://tkx.test/faq", "clients_url": "https://lk.tkx.test/c",
                                 "updates_url": "https://u.tkx.test/feed"})";
        const auto info = buildAccountInfo(parseAccountInfo(body), parseWebTokenResponse(R"({"token": "w"})"),
                                           settings->themeIndex());
        EXPECT_EQ(info.lk_url, c.lkUrl);
        EXPECT_EQ(info.gift_url, c.giftUrl);
        EXPECT_EQ(info.st_url, c.stUrl);
        EXPECT_EQ(info.faq_url, c.faqUrl);
        EXPECT_EQ(info.updates_url, "https://u.tkx.test/feed");
        EXPECT_NE(info.clients_url.find("token=w"), std::string::npos);
    }
}

// The accepted texts include both ends of the prefix range, 0 and 32 for IPv4 or 0 and 128 for
// IPv6, and an IPv4 tail inside an IPv6 address.
TEST(CountryLists, OnlyWellFormedCidrTexts) {
    for (const char* good : {"10.0.0.0/8", "0.0.0.0/0", "255.255.255.255/32", "2a02:6b8::/32", "::/0",
                             "2001:db8:0:0:0:0:0:1/128", "::ffff:1.2.3.4/96"})
        EXPECT_TRUE(isWellFormedCidr(good)) << good;
    // The whole text has to match: nothing is trimmed, and host names, zone names, brackets and
    // trailing commands are refused. A prefix with padding zeros fails too, although "0008" would
    // read as 8.
    for (const char* bad : {"",
                            "10.0.0.0",
                            "10.0.0.0/33",
                            "10.0.0/8",
                            "10.0.0.256/8",
                            "10.0.0.0/-1",
                            "10.0.0.0/8 ",
                            " 10.0.0.0/8",
                            "10.0.0.0/8/8",
                            "1.2.3.4.5/8",
                            "a.b.c.d/8",
                            "2a02::/129",
                            "fe80::1%eth0/64",
                            "[::1]/128",
                            "10.0.0.0/8; rm -rf /",
                            "-o/8",
                            "example.com/24",
                            "10.0.0.0/0008",
                            "::ffff:1\t.3.4/96",
                            "2a02:: /32"})
        EXPECT_FALSE(isWellFormedCidr(bad)) << bad;
    // Built from a plain C string, the text would end at the NUL and become "::ffff:1", which
    // fails merely for lacking a prefix. Passing the size keeps the NUL and what follows; the 1
    // taken off is the literal's own terminator.
    const char withNul[] = "::ffff:1\0.3.4/96";
    EXPECT_FALSE(isWellFormedCidr(std::string(withNul, sizeof withNul - 1)));
    // "x" and the address without a prefix are dropped, hence 2; the remaining entries keep their
    // order.
    std::size_t dropped = 0;
    EXPECT_EQ(wellFormedCidrs({"1.0.0.0/8", "x", "2.0.0.0/8", "3.0.0.0"}, &dropped),
              (std::vector<std::string>{"1.0.0.0/8", "2.0.0.0/8"}));
    EXPECT_EQ(dropped, 2u);
}

TEST(CountryLists, BaselineFiles) {
    tkxtest::TempDir dir;
    detail::setBaselineFolderForTesting(dir.path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load. It mixes comments, a blank line, outer spaces and tabs, a CRLF ending and a last line
    // without a line feed.
    std::ofstream(dir.file("ru.txt")) << "# comment\n\n  1.0.0.0/8  \r\n\t2.0.0.0/8\n   # indented comment\n3.0.0.0/8";
    EXPECT_EQ(loadBaselineCidrs("ru"), (std::vector<std::string>{"1.0.0.0/8", "2.0.0.0/8", "3.0.0.0/8"}));
    EXPECT_TRUE(webtest::logContains("[vpn.geo] loadBaselineCidrs: 3 cidrs from ru.txt"));
    // A missing file yields an empty list and a log entry, not an exception.
    EXPECT_TRUE(loadBaselineCidrs("cn").empty());
    EXPECT_TRUE(webtest::logContains("[vpn.geo] loadBaselineCidrs: cannot open " + dir.file("cn.txt")));
    // The folder setting outlasts this test while dir does not, so it must not go on naming that
    // folder.
    detail::setBaselineFolderForTesting("");
}

}  // namespace
