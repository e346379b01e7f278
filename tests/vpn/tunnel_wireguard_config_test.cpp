// The WireGuard configuration text: the template cases (endpoint and port rule, DNS,
// routed ranges with and without local networks, trimming), the tunnel addresses, the
// public address blocks proven by Python's ipaddress, masked keys, and what wg-quick
// makes of a generated file.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <sys/stat.h>
#include <fstream>
#include <random>

#include "WgQuickStrip.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"
#include "vpn/backends/WireguardConfigFile.h"
#include "vpn/backends/WireguardToolReport.h"

namespace {

using namespace std::chrono_literals;

// Cuts line ends off the end only: "key\r\n" becomes "key". Text that is empty or nothing but line
// ends finds no other character and gives an empty string.
std::string trimmedOutput(const std::string& text) {
    auto end = text.find_last_not_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// A key pair made by wg itself.
std::pair<std::string, std::string> wgKeys() {
    // wg pubkey reads the private key from standard input, so the output of genkey is handed on as
    // it came, line feed included.
    auto priv = tkxtest::runProcess("wg", {"genkey"}, 10s);
    EXPECT_EQ(priv.exitCode, 0) << priv.err;
    auto pub = tkxtest::runProcess("wg", {"pubkey"}, 10s, {}, priv.out);
    EXPECT_EQ(pub.exitCode, 0) << pub.err;
    // Both keys are trimmed because they are set into the middle of a template, where a line feed
    // would break the line they stand on.
    return {trimmedOutput(priv.out), trimmedOutput(pub.out)};
}

// Uses one number for both ids: 2 takes the location's port_wg and 3 its port_awg, as PortRule
// shows. An empty dns leaves the template's DNS line in force.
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
    // The location's port for the preset's own implementation wins over the preset's. With only
    // port_awg = 53 known, implementation 2 keeps 51820 and implementation 3 takes 53. The
    // preset's -1 does no harm there, since the range check falls on the port finally chosen; 1
    // and 65535 are the ends of that range.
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

    // A location port that is present but out of range is an error; the preset's valid 51820 is
    // not used in its place, and the message names -1.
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
            // Reached only when nothing was thrown; without it a port wrongly accepted would pass
            // the test silently.
            ADD_FAILURE() << "no error for " << b.what;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "VexLink: no valid server port for the endpoint " + b.what);
        }
    }
}

TEST(WireguardConfig, TemplateCases) {
    // The Address line is indented with blanks, the Endpoint line with a tab, and the last line
    // has no line feed. In the expected text the indents are gone and every line is ended.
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
        // The addresses are handed back without their prefix lengths, although the file keeps /32
        // and /128.
        EXPECT_EQ(out.addresses.ipv4, "10.8.0.2");
        EXPECT_EQ(out.addresses.ipv6, "fd00::2");
    }
}

// With local networks allowed, each DNS entry that is an address is routed into the tunnel as
// that one host; a search domain is no address and gets no route.
TEST(WireguardConfig, EachDnsAddressIsRoutedAsOneHost) {
    struct Case {
        QString dns;
        QStringList routes;
    } cases[] = {
        {"10.0.0.1, corp.example", {"10.0.0.1/32"}},
        {"2606:4700::1111", {"2606:4700::1111/128"}},
        {"1.1.1.1,8.8.8.8 ,\tfd00::53", {"1.1.1.1/32", "8.8.8.8/32", "fd00::53/128"}},
        {"corp.example, vpn.example", {}},
        {"10.1, 010.0.0.1, 256.0.0.1, 1.2.3.4.5", {}},  // names to the file's reader, not addresses
        {"", {}},
    };
    const QString tmpl = "[Interface]\nDNS = 9.9.9.9\n[Peer]\nAllowedIPs = 0.0.0.0/0\nEndpoint = {ENDPOINT}";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dns.toStdString());
        EXPECT_EQ(dnsRoutes(c.dns), c.routes);
        if (c.dns.isEmpty()) continue;
        const WireguardConfigText out = buildWireguardConfig({tmpl, "203.0.113.7:51820", c.dns, true, {"1.0.0.0/8"}});
        EXPECT_EQ(out.text.split('\n')[3], "AllowedIPs = " + (QStringList{"1.0.0.0/8"} + c.routes).join(", "));
    }
}

// The template is the web API's: it is taken only with the sections and keys the tunnel tool
// takes, and never with the keys that make the tool run a command when the tunnel goes up or
// down. Anything else fails the connection with an error that names the key.
TEST(WireguardConfig, TheTemplateIsTakenOnlyWithTheKeysTheTunnelTakes) {
    // Begins with a line feed so that it also ends the unfinished line it is appended to, as in
    // "PostUp = calc.exe" + peer.
    const QString peer = "\n[Peer]\nPublicKey = ppp\nAllowedIPs = 0.0.0.0/0\nEndpoint = {ENDPOINT}\n";
    // Several of these keys have no value after the equals sign. That is accepted, whereas a line
    // without any equals sign is refused.
    const QString awg =
        "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nS3 = 0\nS4 = 0\nH1 = 1\nH2 = 2\nH3 = 3\n"
        "H4 = 4\nI1 = <b 0x01>\nI2 = \nI3 = \nI4 = \nI5 = \nJ1 = \nJ2 = \nJ3 = \nItime = 0\n";
    // Keys are compared without regard to case, but the error repeats the template's spelling, as
    // with predown. Command keys are refused in both sections and for both protocols. The key with
    // U+017F, which Unicode case folding makes equal to s, is not taken for PostUp, and its
    // characters are kept out of the message.
    struct Case {
        const char* name;
        QString tmpl;
        bool amnezia;
        std::string error;  // empty: taken
    } cases[] = {
        {"WireGuard's keys, comments and blank lines",
         "# the service's template\n[Interface]\nPrivateKey = kkk\nListenPort = 51820\nMTU = 1280\n"
         "Address = 10.8.0.2/32\nDNS = 1.1.1.1\nTable = auto\n\n[Peer]\nPublicKey = ppp\nPresharedKey = sss\n"
         "AllowedIPs = 0.0.0.0/0\nEndpoint = {ENDPOINT}  # the server\nPersistentKeepalive = 25\n",
         false, ""},
        {"keys in any case", "[INTERFACE]\nprivatekey = kkk\n[peer]\nALLOWEDIPS = 0.0.0.0/0\n", false, ""},
        {"AmneziaWG's keys in an AmneziaWG template", "[Interface]\nPrivateKey = kkk\n" + awg + peer, true, ""},
        {"PostUp", "[Interface]\nPrivateKey = kkk\nPostUp = calc.exe" + peer, false,
         "VexLink: the service's template asks the tunnel to run a command (PostUp); such a template is not used"},
        {"PreUp in an AmneziaWG template", "[Interface]\nPreUp=cmd /c whoami" + peer, true,
         "VexLink: the service's template asks the tunnel to run a command (PreUp); such a template is not used"},
        {"predown in lower case", "[Interface]\npredown = x" + peer, false,
         "VexLink: the service's template asks the tunnel to run a command (predown); such a template is not used"},
        {"PostDown in [Peer]", "[Interface]\n[Peer]\n  PostDown = x", false,
         "VexLink: the service's template asks the tunnel to run a command (PostDown); such a template is not used"},
        {"AmneziaWG's keys in a WireGuard template", "[Interface]\nJc = 4" + peer, false,
         "VexLink: the service's template has a key the tunnel does not take (Jc in [Interface])"},
        {"an interface key in [Peer]", "[Interface]\n[Peer]\nDNS = 1.1.1.1\n", false,
         "VexLink: the service's template has a key the tunnel does not take (DNS in [Peer])"},
        {"an unknown key", "[Interface]\nSaveConfig = true" + peer, true,
         "VexLink: the service's template has a key the tunnel does not take (SaveConfig in [Interface])"},
        {"a key spelt with another alphabet", "[Interface]\nPo\u017ftUp = x" + peer, false,
         "VexLink: the service's template has a key the tunnel does not take (a key of other characters in "
         "[Interface])"},
        {"a key before any section", "PrivateKey = kkk\n[Interface]" + peer, false,
         "VexLink: the service's template has a key before its [Interface] section"},
        {"another section", "[Interface]\n[Hooks]\n" + peer, false,
         "VexLink: the service's template has a section the tunnel does not take"},
        {"a line without a value", "[Interface]\nPrivateKey" + peer, false,
         "VexLink: the service's template has a line that is no key and value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last member says whether the template is an AmneziaWG one; it decides whether Jc and
        // its companions are accepted or refused.
        const WireguardConfigInput input{c.tmpl, "203.0.113.7:51820", "", false, {}, c.amnezia};
        if (c.error.empty()) {
            EXPECT_NO_THROW(buildWireguardConfig(input));
            continue;
        }
        try {
            buildWireguardConfig(input);
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(WireguardConfig, DnsAndAddressReaders) {
    // The value is what stands between the first and the second equals sign, so " = x" is dropped.
    // Of several DNS lines the last one wins, and a line holding just DNS gives an empty text.
    EXPECT_EQ(dnsFromConfig("DNS = 1.1.1.1\n"), "1.1.1.1");
    EXPECT_EQ(dnsFromConfig("DNS = 1.1.1.1, 8.8.8.8 = x\n"), "1.1.1.1, 8.8.8.8");
    EXPECT_EQ(dnsFromConfig("  DNS = 1.1.1.1\nDNS = 9.9.9.9\n"), "9.9.9.9");  // not trimmed before its test
    EXPECT_EQ(dnsFromConfig("[Interface]\nAddress = 10.0.0.1/32\n"), "");
    EXPECT_EQ(dnsFromConfig("DNS\n"), "");

    // An indented DNS line is found by neither reader but still replaced once trimmed.
    WireguardConfigText indented = buildWireguardConfig({"[Interface]\n  DNS = 1.1.1.1", "", "", false, {}});
    EXPECT_EQ(indented.dnsAddress, "");
    EXPECT_EQ(indented.text, "[Interface]\nDNS = \n");
    // An empty template still counts as one empty line and gets its line feed.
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
    // 74 IPv4 blocks and two IPv6 ones. A fatal check, because last() on an empty list is not
    // allowed.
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
    // The blocks go in on standard input, one per line, and the script splits them at white space.
    // A failed assert ends Python with an error, so neither the exit status nor the "ok" would
    // fit.
    auto r = tkxtest::runProcess(TKX_PYTHON3, {"-c", script}, 30s, {}, blocks.join("\n").toStdString());
    EXPECT_TRUE(r.succeeded()) << "python3 " << r.describe();
    EXPECT_EQ(r.out, "ok\n");
}

TEST(WireguardConfig, KeysAreMaskedForTheLog) {
    // The second secret has a lower-case key and no blanks around its equals sign, a form the
    // tunnel's case-blind key names allow and the masking must therefore catch. The public key and
    // the endpoint stay readable.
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
    // The preshared key is filled with a public key: both are 32 bytes in base64, so the form
    // fits. The Jc, Jmin and Jmax lines are accepted only because the input below is marked as
    // AmneziaWG.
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
            {tmpl, "203.0.113.7:51820", "10.254.254.254", local, local ? publicAddressBlocks() : QStringList(), true});
        const std::string path = dir.file("vexlinkab12cd34.conf");  // 15 characters: the longest name allowed
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before its mode is set and it is read.
        std::ofstream(path, std::ios::trunc) << out.text.toStdString();
        ::chmod(path.c_str(), 0600);
        auto r = vpntest::wgQuickStrip(path);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Depends on the mode 0600 set above: wg-quick warns on standard error about a
        // configuration that others can read.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.find("Address"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("DNS"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Endpoint = 203.0.113.7:51820\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("PrivateKey = " + priv + "\n"), std::string::npos) << r.out;
        // The two spellings, AllowedIPs and AllowedIps, are as the builder writes them.
        // WireGuard's tools ignore the case of keys, but this search does not.
        EXPECT_NE(r.out.find(local ? "AllowedIPs = 1.0.0.0/8, 2.0.0.0/7" : "AllowedIps = 0.0.0.0/1, 128.0.0.0/1"),
                  std::string::npos)
            << r.out;
        if (local) {
            // The DNS server's host route follows the last public block, the same order as in
            // TemplateCases.
            EXPECT_NE(r.out.find("2001:0000:0000:0000::/64, 10.254.254.254/32\n"), std::string::npos);
        }
    }
}

// The service's values fill the file only in the form their keys take: anything that could
// end a line, start a comment or add words is refused with the connection's error.
TEST(WireguardConfig, ValuesTakeTheFormOfTheirKeys) {
    // An IPv6 address is put in brackets so that its colons stay apart from the port's. Refused
    // are a server that brings its own port or a zone such as %eth0, a name starting with a
    // hyphen, an empty one, and one of 254 characters, one more than a DNS name may have.
    struct Endpoint {
        QString server, endpoint;  // endpoint empty: refused
    } endpoints[] = {
        {"203.0.113.7", "203.0.113.7:51820"},
        {"vpn-1.example.net", "vpn-1.example.net:51820"},
        {"2001:db8::7", "[2001:db8::7]:51820"},
        {"203.0.113.7\nPostUp = calc", ""},
        {"203.0.113.7\r", ""},
        {"203.0.113.7 # note", ""},
        {"203.0.113.7:1", ""},
        {"fe80::1%eth0", ""},
        {"-bad.example", ""},
        {"", ""},
        {QString(254, 'a'), ""},
    };
    for (const auto& e : endpoints) {
        SCOPED_TRACE(e.server.toStdString());
        if (e.endpoint.isEmpty()) {
            EXPECT_THROW(wireguardEndpoint(e.server, 51820), std::runtime_error);
        } else {
            EXPECT_EQ(wireguardEndpoint(e.server, 51820), e.endpoint);
        }
    }

    const QString tmpl = "[Interface]\nDNS = 9.9.9.9\n[Peer]\nEndpoint = {ENDPOINT}";
    // Entries are separated by a comma, with blanks or tabs allowed around it. A blank alone does
    // not separate, a trailing comma leaves an empty entry, and a line end is refused even as the
    // last character.
    struct Dns {
        QString value;
        bool accepted;
    } settings[] = {
        {"10.254.254.254", true},
        {"1.1.1.1, 8.8.8.8", true},
        {"10.0.0.1,fd00::1 ,\tcorp.example", true},
        {"1.1.1.1\nPostUp = calc", false},
        {"1.1.1.1\r", false},
        {"1.1.1.1 # note", false},
        {"1.1.1.1,", false},
        {"1.1.1.1 8.8.8.8", false},
        {"1.1.1.1=", false},
    };
    for (const auto& d : settings) {
        SCOPED_TRACE(d.value.toStdString());
        EXPECT_EQ(isDnsList(d.value), d.accepted);
        if (d.accepted) {
            // The template has four lines and the builder ends each, hence four line feeds; a
            // fifth would mean that the value had added a line.
            EXPECT_EQ(buildWireguardConfig({tmpl, "203.0.113.7:51820", d.value, true, {}}).text.count('\n'), 4);
        } else {
            // Local networks are off here, so the refusal does not hang on the routes made from
            // the DNS entries.
            EXPECT_THROW(buildWireguardConfig({tmpl, "203.0.113.7:51820", d.value, false, {}}), std::runtime_error);
        }
    }
    // The template's own DNS line is held to the same form.
    EXPECT_THROW(buildWireguardConfig({"DNS = 1.1.1.1 # note", "", "", false, {}}), std::runtime_error);
    // The builder checks the endpoint itself, port included, and does not count on the caller
    // having made it with wireguardEndpoint.
    EXPECT_THROW(buildWireguardConfig({tmpl, "203.0.113.7:51820\nPostUp = calc", "", false, {}}), std::runtime_error);
    EXPECT_THROW(buildWireguardConfig({tmpl, "203.0.113.7:0", "", false, {}}), std::runtime_error);
}

// The key masking and the handshake test read the whole text in one pass; on short texts they
// find exactly what their patterns find (Qt's regular expressions, the reference here).
TEST(WireguardConfig, MaskingAndHandshakeAgreeWithTheirPatterns) {
    // The reference's \s also matches line feeds, so blank lines before a key, or a line break
    // between the key and its equals sign, still belong to the match. The masking has to follow it
    // there, or a key split in this way would reach the log.
    static const QRegularExpression keyLine(
        "^(\\s*(?:PrivateKey|PresharedKey)\\s*=).*$",
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression handshake("latest handshake:(.*)ago");
    // Whole keys, parts of keys, blanks and line breaks, so that random joins give both matches
    // and near misses. U+212A and U+017F equal k and s under Unicode case folding, and U+2028 is a
    // line separator; whatever the patterns make of them is what the functions must do.
    const QStringList fragments = {"PrivateKey",
                                   "presharedKEY",
                                   "Pre",
                                   "key",
                                   " ",
                                   "\t",
                                   "\n",
                                   "\r",
                                   "\v",
                                   "=",
                                   "x",
                                   "latest handshake:",
                                   "ago",
                                   "a",
                                   QString(QChar(0x212A)),
                                   QString(QChar(0x017F)),
                                   QString(QChar(0x2028)),
                                   "#"};
    // The seed is fixed and the standard defines this generator's sequence, so each run tests the
    // same texts and a failure can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        // Joins 0 to 11 fragments; the empty text is among the cases.
        for (int n = random() % 12; n > 0; --n) text += fragments[random() % fragments.size()];
        QString expected = text;
        // Keeps the line up to and including its equals sign and writes one blank and the stars,
        // so "PrivateKey=x" becomes "PrivateKey= ********".
        expected.replace(keyLine, "\\1 ********");
        ASSERT_EQ(maskTunnelKeys(text), expected) << text.toStdString();
        // The first line names the tunnel asked about. No fragment can begin another interface's
        // section, so every later line counts as this tunnel's.
        const QString report = "interface: vexlinkab12cd34\n" + text;
        bool found = false;
        // Matched line by line: "latest handshake:" with "ago" on the next line is no handshake,
        // while "latest handshake:ago" is one.
        for (const QString& line : report.split('\n')) found = found || handshake.match(line).hasMatch();
        ASSERT_EQ(toolReportsHandshake(report, "vexlinkab12cd34"), found) << text.toStdString();
    }

    // Long texts take one pass, not one per start.
    const QString blanks = QString("\n").repeated(200000) + "PrivateKey = secret\n";
    EXPECT_EQ(maskTunnelKeys(blanks), QString("\n").repeated(200000) + "PrivateKey = ********\n");
    // 1.7 million characters on one line without an "ago": a search for it from each of the 100000
    // starts would run to the end of the line every time.
    EXPECT_FALSE(toolReportsHandshake("interface: t\n" + QString("latest handshake:").repeated(100000), "t"));
}
