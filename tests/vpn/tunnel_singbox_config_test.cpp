// The TLS tunnel core's configuration: each edit of the template read back with jq
// (member order included), the port rule, TCP fast open on older systems, the local
// networks, and the JSON library's error for each malformed part.
#include <gtest/gtest.h>

#include "testsupport/Process.h"
#include "vpn/backends/SingBoxConfig.h"

namespace {

using namespace std::chrono_literals;

// jq's compact answer to `filter` on `json`, without the final line feed.
std::string jq(const std::string& filter, const std::string& json) {
    // The JSON reaches jq on standard input, so it needs neither quoting nor a file. A failing jq
    // is a non-fatal expectation: the caller's comparison still runs, on whatever jq printed.
    auto r = tkxtest::runProcess("jq", {"-c", filter}, 30s, {}, json);
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << json;
    // back() on an empty string is undefined, so emptiness is tested first; jq prints nothing to
    // standard output when it rejects its input.
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// Several parts occur twice: the tun inbound, the outbound tagged proxy and the <local_networks>
// rule. An edit that ran past the first match would show in the second one. The fast-open member
// is spelt with a blank in the inbound and without one in the outbound, which
// ServerNameLocalNetworksAndFastOpen relies on.
const char* const kTemplate = R"({
  "log": {"level": "warn"},
  "dns": {"servers": [{"tag": "remote", "address": "<DNS>"}], "rules": [{"server": "remote", "domain": "<DNS>"}]},
  "inbounds": [
    {"type": "mixed", "tag": "socks"},
    {"type": "tun", "tag": "tun-in", "interface_name": "old", "mtu": 1280, "tcp_fast_open": true},
    {"type": "tun", "tag": "second-tun"}
  ],
  "outbounds": [
    {"type": "direct", "tag": "direct"},
    {"type": "vless", "tag": "proxy", "server": "<server>", "server_port": 443,
     "tls": {"enabled": true, "server_name": "template.example"}, "tcp_fast_open":true},
    {"type": "vless", "tag": "proxy", "server": "second"}
  ],
  "route": {"rules": [
    {"ip_cidr": ["1.1.1.1/32"], "outbound": "direct"},
    {"ip_cidr": "<other>", "outbound": "direct"},
    {"ip_cidr": "<local_networks>", "outbound": "direct"},
    {"ip_cidr": "<local_networks>", "outbound": "block"}
  ], "final": "proxy"},
  "experimental": {"note": "Grüße"}
})";

// The base case: no server name and no location port are set, and the preset's port is automatic,
// so the template's own 443 and server_name stand unless a test sets more.
SingBoxInput input() {
    SingBoxInput in;
    in.templateText = kTemplate;
    in.interfaceName = "vexlinkab12cd34";
    in.tunnelAddress = "198.18.4.5";
    in.tunnelDns = "10.254.254.254";
    in.endpointHost = "203.0.113.9";
    in.preset.protocolId = 4;
    in.preset.implementationId = 4;
    in.preset.port = ConnectionPreset::automaticPort;
    return in;
}

// Turns the outcome into text. A build that does not throw gives "(no error)", which begins with
// none of the expected prefixes and so fails the comparison instead of passing unnoticed.
std::string errorOf(const SingBoxInput& in) {
    try {
        buildSingBoxConfig(in);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(SingBoxConfig, EditsTheTemplateInPlace) {
    SingBoxInput in = input();
    in.serverName = "sni.example";
    const std::string out = buildSingBoxConfig(in);

    // Both <DNS> places are filled, the server's address and the rule's domain. The comparison is
    // on text, so a changed member order fails as well.
    EXPECT_EQ(jq(".dns", out), R"({"servers":[{"tag":"remote","address":"10.254.254.254"}],)"
                               R"("rules":[{"server":"remote","domain":"10.254.254.254"}]})");
    // The first tun inbound only; a member it had keeps its place, a new one comes last.
    EXPECT_EQ(jq(".inbounds", out),
              R"([{"type":"mixed","tag":"socks"},{"type":"tun","tag":"tun-in","interface_name":"vexlinkab12cd34",)"
              R"("mtu":1280,"tcp_fast_open":true,"address":["198.18.4.5/32"]},{"type":"tun","tag":"second-tun"}])");
    // The port stays 443 because neither preset nor location gives one. The server name replaces
    // the one inside the existing tls object without moving it.
    EXPECT_EQ(jq(".outbounds[1]", out), R"({"type":"vless","tag":"proxy","server":"203.0.113.9","server_port":443,)"
                                        R"("tls":{"enabled":true,"server_name":"sni.example"},"tcp_fast_open":true})");
    EXPECT_EQ(jq(".outbounds[2]", out), R"({"type":"vless","tag":"proxy","server":"second"})");
    // With local networks not allowed, the first <local_networks> rule shrinks to the loopback
    // host alone. The unknown placeholder <other> and the second <local_networks> rule are left as
    // they were.
    EXPECT_EQ(jq(".route.rules | map(.ip_cidr)", out),
              R"([["1.1.1.1/32"],"<other>",["127.0.0.1/32"],"<local_networks>"])");
    // jq's keys would sort the names; keys_unsorted gives them in document order, which is what
    // has to survive the edit.
    EXPECT_EQ(jq("keys_unsorted", out), R"(["log","dns","inbounds","outbounds","route","experimental"])");
    // Two-blank indentation, UTF-8 kept as it is.
    EXPECT_NE(out.find("\n  \"log\": {\n    \"level\": \"warn\"\n  },"), std::string::npos) << out;
    EXPECT_NE(out.find("\"note\": \"Grüße\""), std::string::npos);
}

TEST(SingBoxConfig, PortRule) {
    // The order of preference is the preset's port, then the location's, then the template's 443.
    // The preset's port counts here with protocolId 4 but is passed over with protocolId 1: {4,
    // 443, 8443} gives 443, while {1, 8080, 8443} gives 8443 and {1, 8080, none} falls through to
    // 443.
    struct Case {
        int protocolId, port;
        std::optional<int> locationPort;
        std::string expected;
    } cases[] = {
        {4, 443, 8443, "443"},
        {4, 8080, std::nullopt, "8080"},
        {1, 8080, 8443, "8443"},
        {4, ConnectionPreset::automaticPort, 8443, "8443"},
        {4, ConnectionPreset::automaticPort, std::nullopt, "443"},  // the template's
        {1, 8080, std::nullopt, "443"},
    };
    for (const auto& c : cases) {
        SingBoxInput in = input();
        in.preset.protocolId = c.protocolId;
        in.preset.port = c.port;
        in.locationPort = c.locationPort;
        EXPECT_EQ(jq(".outbounds[1].server_port", buildSingBoxConfig(in)), c.expected) << c.protocolId << "/" << c.port;
    }
}

TEST(SingBoxConfig, ServerNameLocalNetworksAndFastOpen) {
    SingBoxInput in = input();
    std::string out = buildSingBoxConfig(in);
    EXPECT_EQ(jq(".outbounds[1].tls", out), R"({"enabled":true,"server_name":"template.example"})");

    in.localNetworksAllowed = true;
    in.serverName = "sni.example";
    in.templateText = R"({"outbounds": [{"tag": "proxy"}], "route": {"rules": [{"ip_cidr": "<local_networks>"}]}})";
    out = buildSingBoxConfig(in);
    // A server name is set, but this proxy has no tls object, and none may be created for it: that
    // would turn TLS on for an outbound whose template does not ask for it.
    EXPECT_EQ(jq(".outbounds[0] | has(\"tls\")", out), "false");
    // The loopback host stays first whatever the setting; allowing local networks appends the
    // ranges to it.
    EXPECT_EQ(jq(".route.rules[0].ip_cidr", out),
              R"(["127.0.0.1/32","10.0.0.0/8","100.64.0.0/10","127.0.0.0/8","169.254.0.0/16","172.16.0.0/12",)"
              R"("192.168.0.0/16","224.0.0.0/24","239.0.0.0/8"])");

    // Only the exact spelling with one blank is switched off, and only before Windows 10.
    in.templateText = kTemplate;
    // Once parsed, both spellings are the same value. That the outbound's one survives shows the
    // switch works on the template's text, before the JSON library reads it.
    in.windows10OrLater = false;
    out = buildSingBoxConfig(in);
    EXPECT_EQ(jq(".inbounds[1].tcp_fast_open", out), "false");
    EXPECT_EQ(jq(".outbounds[1].tcp_fast_open", out), "true");
    in.windows10OrLater = true;
    EXPECT_EQ(jq(".inbounds[1].tcp_fast_open", buildSingBoxConfig(in)), "true");
}

TEST(SingBoxConfig, MissingMembersAreAddedAsTheLibraryDoes) {
    SingBoxInput in = input();
    // The library's operator[] adds a missing member as null when the object can be changed, so
    // looking up inbounds, outbounds and route.rules leaves them behind. No dns member appears,
    // since its placeholder is replaced without such a lookup.
    in.templateText = R"({"log": {}})";
    EXPECT_EQ(jq(".", buildSingBoxConfig(in)), R"({"log":{},"inbounds":null,"outbounds":null,"route":{"rules":null}})");
    // The same operator turns a null document into an object, so this is no error, unlike the
    // array in the next test.
    in.templateText = "null";
    EXPECT_EQ(jq(".", buildSingBoxConfig(in)), R"({"inbounds":null,"outbounds":null,"route":{"rules":null}})");
}

TEST(SingBoxConfig, EachMalformedPartFailsWithTheLibrarysError) {
    // The number tells which access failed: 101 parsing, 305 operator[] on a value that is no
    // object, 306 value() on one, 302 a conversion to string. A plain "tun" in place of the list
    // fails like ["tun"], because iterating over a single JSON value yields that value itself.
    struct Case {
        const char* tmpl;
        const char* prefix;
    } cases[] = {
        {"", "[json.exception.parse_error.101]"},
        {"{\"inbounds\": [] /* no comments */}", "[json.exception.parse_error.101]"},
        {"[1, 2]", "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
        {R"({"inbounds": ["tun"]})", "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"inbounds": "tun"})", "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"outbounds": 5})", "[json.exception.type_error.306] cannot use value() with number"},
        {R"({"inbounds": [{"type": 1}]})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"outbounds": [{"tag": null}]})", "[json.exception.type_error.302] type must be string, but is null"},
        {R"({"outbounds": [{"tag": "proxy", "tls": "on"}]})",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
        {R"({"route": "x"})",
         "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
    };
    for (const auto& c : cases) {
        SingBoxInput in = input();
        in.templateText = c.tmpl;
        // Without a server name the tls member would not be written to, and the case with "tls":
        // "on" would not reach its error.
        in.serverName = "sni.example";
        // rfind from position 0 can match only at the start, so this tests for a prefix; the rest
        // of the message, such as a parse position, is left open.
        EXPECT_EQ(errorOf(in).rfind(c.prefix, 0), 0u) << c.tmpl << " -> " << errorOf(in);
    }
}

// The DNS server comes from the service: whatever it holds stays the text of the members that
// name it, written by the JSON library, and adds no member of its own.
TEST(SingBoxConfig, TheDnsValueStaysText) {
    // Put into the text unescaped, the first value would end its string and add a detour member,
    // and the second would close the surrounding objects.
    for (const std::string& dns : {std::string(R"(1.1.1.1", "detour": "direct)"), std::string("1.1.1.1\n\"}]}, {\"x"),
                                   std::string("back\\slash\ttab"), std::string("10.254.254.254")}) {
        SCOPED_TRACE(dns);
        SingBoxInput in = input();
        in.tunnelDns = dns;
        in.templateText = R"({"dns": {"servers": [{"tag": "remote", "address": "<DNS>"}],)"
                          R"( "rules": [{"server": "remote", "domain": "udp://<DNS>:53"}]}, "<DNS>": 1})";
        // The ordered type keeps members in document order; the default one sorts them by name,
        // and the checks on begin() and its successor would then mean nothing.
        const auto out = nlohmann::ordered_json::parse(buildSingBoxConfig(in));
        // The whole array is compared, so an extra member in the server or a second server fails
        // here.
        EXPECT_EQ(out["dns"]["servers"], nlohmann::ordered_json::array({{{"tag", "remote"}, {"address", dns}}}));
        EXPECT_EQ(out["dns"]["rules"][0]["domain"], "udp://" + dns + ":53");
        EXPECT_EQ(out.size(), 5u);  // dns, the renamed member, and the three the builder adds
        EXPECT_EQ(out.begin().key(), "dns");
        EXPECT_EQ(std::next(out.begin()).key(), dns);
    }
}
