// The WireGuard configuration text: the template cases (endpoint and port rule, DNS,
// routed ranges with and without local networks, trimming), the tunnel addresses, the
// public address blocks proven by Python's ipaddress, masked keys, and what wg-quick
// makes of a generated file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>

#include "testsupport/Process.h"
#include "testsupport/TempDir.h"
#include "vpn/WireguardConfigFile.h"

namespace {

using namespace std::chrono_literals;

std::string trimmedOutput(const std::string& text) {
    auto end = text.find_last_not_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A key pair made by wg itself.
std::pair<std::string, std::string> wgKeys() {
    auto priv = tkxtest::runProcess("wg", {"genkey"}, 10s);
    EXPECT_EQ(priv.exitCode, 0) << priv.err;
    auto pub = tkxtest::runProcess("wg", {"pubkey"}, 10s, {}, priv.out);
    EXPECT_EQ(pub.exitCode, 0) << pub.err;
    return {trimmedOutput(priv.out), trimmedOutput(pub.out)};
}

ConnectionPreset preset(int implementation, int port, std::string dns = {}) {
    ConnectionPreset p;
    p.protocolId = implementation;
    p.implementationId = implementation;
    p.port = port;
    p.dnsServer = std::move(dns);
    return p;
}

}  // namespace

TEST(WireguardConfig, PortRule) {
    ServerLocation none, both;
    both.port_wg = 443;
    both.port_awg = 4443;
    ServerLocation awgOnly;
    awgOnly.port_awg = 53;
    struct Case {
        ConnectionPreset preset;
        ServerLocation location;
        int port;
    } cases[] = {
        {preset(2, 51820), none, 51820}, {preset(2, 51820), both, 443},  {preset(2, 51820), awgOnly, 51820},
        {preset(3, 51820), none, 51820}, {preset(3, 51820), both, 4443}, {preset(3, 51820), awgOnly, 53},
        {preset(3, -1), awgOnly, 53},    {preset(3, 1), none, 1},        {preset(2, 65535), none, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.preset.implementationId) + ":" + std::to_string(c.preset.port));
        EXPECT_EQ(wireguardServerPort(c.preset, c.location), c.port);
    }

    ServerLocation badAwg;
    badAwg.port_awg = -1;
    struct Bad {
        ConnectionPreset preset;
        ServerLocation location;
        std::string what;
    } bad[] = {
        {preset(2, -1), none, "(-1)"},       {preset(2, 0), none, "(0)"},
        {preset(2, 65536), none, "(65536)"}, {preset(3, ConnectionPreset::automaticPort), none, "(none given)"},
        {preset(3, 51820), badAwg, "(-1)"},
    };
    for (const auto& b : bad) {
        try {
            wireguardServerPort(b.preset, b.location);
            ADD_FAILURE() << "no error for " << b.what;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "VexLink: no valid server port for the endpoint " + b.what);
        }
    }
}

TEST(WireguardConfig, TemplateCases) {
    const QString tmpl =
        "[Interface]\n"
        "PrivateKey = kkk\n"
        "  Address = 10.8.0.2/32, fd00::2/128\n"
        "DNS = 1.1.1.1, 8.8.8.8\n"
        "\n"
        "[Peer]\n"
        "PublicKey = ppp\n"
        "AllowedIPs = 0.0.0.0/0, ::/0\n"
        "AllowedIPs = 10.0.0.0/8\n"
        "\tEndpoint = {ENDPOINT}";

    struct Case {
        const char* name;
        QString presetDns;
        bool local;
        QStringList allowed;
        QString dns, allowed1, allowed2;
    } cases[] = {
        {"template DNS, local networks outside the tunnel",
         "",
         false,
         {},
         "1.1.1.1, 8.8.8.8",
         "AllowedIps = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1",
         "AllowedIPs = 10.0.0.0/8"},
        {"preset DNS, local networks allowed", "10.254.254.254", true, publicAddressBlocks(), "10.254.254.254",
         "AllowedIPs = " + (publicAddressBlocks() << "10.254.254.254/32").join(", "),
         "AllowedIPs = " + (publicAddressBlocks() << "10.254.254.254/32").join(", ")},
        {"allowed without a list still routes the DNS server",
         "10.0.0.53",
         true,
         {},
         "10.0.0.53",
         "AllowedIPs = 10.0.0.53/32",
         "AllowedIPs = 10.0.0.53/32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireguardConfigText out = buildWireguardConfig({tmpl, "203.0.113.7:51820", c.presetDns, c.local, c.allowed});
        EXPECT_EQ(out.dnsAddress, c.dns);
        EXPECT_EQ(out.text,
                  "[Interface]\n"
                  "PrivateKey = kkk\n"
                  "Address = 10.8.0.2/32, fd00::2/128\n"
                  "DNS = " +
                      c.dns +
                      "\n"
                      "\n"
                      "[Peer]\n"
                      "PublicKey = ppp\n" +
                      c.allowed1 + "\n" + c.allowed2 +
                      "\n"
                      "Endpoint = 203.0.113.7:51820\n");
        EXPECT_EQ(out.addresses.ipv4, "10.8.0.2");
        EXPECT_EQ(out.addresses.ipv6, "fd00::2");
    }
}

TEST(WireguardConfig, DnsAndAddressReaders) {
    EXPECT_EQ(dnsFromConfig("DNS = 1.1.1.1\n"), "1.1.1.1");
    EXPECT_EQ(dnsFromConfig("DNS = 1.1.1.1, 8.8.8.8 = x\n"), "1.1.1.1, 8.8.8.8");
    EXPECT_EQ(dnsFromConfig("  DNS = 1.1.1.1\nDNS = 9.9.9.9\n"), "9.9.9.9");  // not trimmed before its test
    EXPECT_EQ(dnsFromConfig("[Interface]\nAddress = 10.0.0.1/32\n"), "");
    EXPECT_EQ(dnsFromConfig("DNS\n"), "");

    // An indented DNS line is found by neither reader but still replaced once trimmed.
    WireguardConfigText indented = buildWireguardConfig({"  DNS = 1.1.1.1", "", "", false, {}});
    EXPECT_EQ(indented.dnsAddress, "");
    EXPECT_EQ(indented.text, "DNS = \n");
    EXPECT_EQ(buildWireguardConfig({"", "", "", false, {}}).text, "\n");

    struct Case {
        QString text, ipv4, ipv6;
    } cases[] = {
        {"Address = 10.8.0.2/32, fd00::2/128", "10.8.0.2", "fd00::2"},
        {"Address = nonsense, 10.1.0.1, 10.2.0.2/24, 10.3.0.3/40", "10.2.0.2", ""},
        {"Address = fd00::1\nAddress = 10.0.0.1/32", "", "fd00::1"},  // only the first line counts
        {"address = 10.0.0.1/32", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        TunnelAddresses a = parseTunnelAddresses(c.text);
        EXPECT_EQ(a.ipv4, c.ipv4);
        EXPECT_EQ(a.ipv6, c.ipv6);
    }
}

TEST(WireguardConfig, PublicBlocksTileIpv4WithoutTheLocalRanges) {
    QStringList blocks = publicAddressBlocks();
    ASSERT_EQ(blocks.size(), 76);
    EXPECT_EQ(blocks.last(), "2001:0000:0000:0000::/64");
    const char* script = R"(
import ipaddress, sys
blocks = [ipaddress.ip_network(b) for b in sys.stdin.read().split()]
v4 = [b for b in blocks if b.version == 4]
v6 = [b for b in blocks if b.version == 6]
assert len(v4) == 74 and len(v6) == 2, (len(v4), len(v6))
excluded = [ipaddress.ip_network(n) for n in ("0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8",
            "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/24", "239.0.0.0/8")]
rest = [ipaddress.ip_network("0.0.0.0/0")]
for e in excluded:
    rest = [part for r in rest for part in ((r,) if not r.overlaps(e) else r.address_exclude(e) if e != r else ())]
assert sum(b.num_addresses for b in v4) == sum(r.num_addresses for r in rest), "overlap or gap"
assert list(ipaddress.collapse_addresses(v4)) == list(ipaddress.collapse_addresses(rest)), "not the same space"
assert all(not a.overlaps(b) for i, a in enumerate(v4) for b in v4[i + 1:]), "overlap"
print("ok")
)";
    auto r = tkxtest::runProcess(TKX_PYTHON3, {"-c", script}, 30s, {}, blocks.join("\n").toStdString());
    EXPECT_TRUE(r.succeeded()) << "python3 " << r.describe();
    EXPECT_EQ(r.out, "ok\n");
}

TEST(WireguardConfig, KeysAreMaskedForTheLog) {
    QString masked = maskTunnelKeys(
        "[Interface]\nPrivateKey = secret1\n[Peer]\nPublicKey = pub\n"
        "presharedkey=secret2\nEndpoint = 1.2.3.4:5\n");
    EXPECT_FALSE(masked.contains("secret1"));
    EXPECT_FALSE(masked.contains("secret2"));
    EXPECT_TRUE(masked.contains("PrivateKey = ********\n"));
    EXPECT_TRUE(masked.contains("PublicKey = pub\n"));
    EXPECT_TRUE(masked.contains("Endpoint = 1.2.3.4:5\n"));
}

// wg-quick reads the generated files as WireGuard configurations: the name is a valid
// interface name, its own keys (Address, DNS) are taken out, the rest is passed to wg.
TEST(WireguardConfig, GeneratedFilesPassWgQuickStrip) {
    auto [priv, pub] = wgKeys();
    auto [peerPriv, peerPub] = wgKeys();
    const QString tmpl =
        QString(
            "[Interface]\nPrivateKey = %1\nAddress = 10.8.0.2/32, fd00::2/128\nDNS = 1.1.1.1\n"
            "MTU = 1280\nJc = 4\nJmin = 40\nJmax = 70\n\n[Peer]\nPublicKey = %2\n"
            "PresharedKey = %3\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = {ENDPOINT}\n"
            "PersistentKeepalive = 25\n")
            .arg(QString::fromStdString(priv), QString::fromStdString(peerPub), QString::fromStdString(pub));
    tkxtest::TempDir dir;
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "local networks allowed" : "local networks outside");
        WireguardConfigText out = buildWireguardConfig(
            {tmpl, "203.0.113.7:51820", "10.254.254.254", local, local ? publicAddressBlocks() : QStringList()});
        const std::string path = dir.file("vexlinkab12cd34.conf");  // 15 characters: the longest name allowed
        std::ofstream(path, std::ios::trunc) << out.text.toStdString();
        ::chmod(path.c_str(), 0600);
        auto r = tkxtest::runProcess("wg-quick", {"strip", path}, 30s);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Address"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("DNS"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Endpoint = 203.0.113.7:51820\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("PrivateKey = " + priv + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(local ? "AllowedIPs = 1.0.0.0/8, 2.0.0.0/7" : "AllowedIps = 0.0.0.0/1, 128.0.0.0/1"),
                  std::string::npos)
            << r.out;
        if (local) {
            EXPECT_NE(r.out.find("2001:0000:0000:0000::/64, 10.254.254.254/32\n"), std::string::npos);
        }
    }
}
