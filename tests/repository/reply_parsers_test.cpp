// The reply parsers on small JSON texts: the frame every parser shares (empty body, parse
// errors, the error check), the conversions of each field type, and the particulars of
// the server list, the country lists, the translations and the sign-in answer.
#include "WebTestSupport.h"
#include "repository/LoginInfoParser.h"
#include "repository/LogoutException.h"
#include "repository/ReplyError.h"
#include "repository/ReplyParsers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using webtest::errorOf;

// The tests feed literal JSON to the parsers and check the returned record or the error, with no
// simulator or network involved. A table pairs each parser that follows the common frame with its
// name, so one loop can put them all through the same replies. The frame works in a fixed order:
// an empty body gives the default record, then the text is parsed, then the error flag is checked,
// and only then are fields read. Later tests cover where parsers differ, above all in how strictly
// they treat null, wrong types and roots that are not objects. parseLoginInfo and passThroughText
// stay out of the table because they do not follow the frame.
struct NamedParser {
    const char* name;
    std::function<void(const std::string&)> parse;
};

// The names must match the functions exactly, since they are compared with the prefix each parser
// puts in its error text. The wrappers drop the results because the shared test looks only at
// errors. The table is built on the first call and returned by reference.
const std::vector<NamedParser>& jsonParsers() {
    static const std::vector<NamedParser> all = {
        {"parseAccountInfo", [](const std::string& b) { parseAccountInfo(b); }},
        {"parseWebTokenResponse", [](const std::string& b) { parseWebTokenResponse(b); }},
        {"parsePromoInfo", [](const std::string& b) { parsePromoInfo(b); }},
        {"parseFBRegisterUnregisterReply", [](const std::string& b) { parseFBRegisterUnregisterReply(b); }},
        {"parseGeoResponse", [](const std::string& b) { parseGeoResponse(b); }},
        {"parseTranslationsResponse", [](const std::string& b) { parseTranslationsResponse(b); }},
        {"parseHostsResponse", [](const std::string& b) { parseHostsResponse(b); }},
        {"parseWgResponse", [](const std::string& b) { parseWgResponse(b); }},
        {"parseAWgResponse", [](const std::string& b) { parseAWgResponse(b); }},
        {"parseObfsXrayPorts", [](const std::string& b) { parseObfsXrayPorts(b); }},
        {"parseObfsT2SFunc", [](const std::string& b) { parseObfsT2SFunc(b); }},
    };
    return all;
}

TEST(ReplyParsers, TheSharedFrame) {
    for (const auto& p : jsonParsers()) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(errorOf([&] { p.parse(""); }), "<no error>");
        // A single space is not an empty body: it goes to the JSON parser and fails there.
        // Comparing rfind(text, 0) with 0 tests for a prefix, as the rest of the message comes
        // from the JSON library.
        EXPECT_EQ(errorOf([&] { p.parse(" "); }).rfind("JSON parse error: ", 0), 0u);
        EXPECT_EQ(errorOf([&] { p.parse("{} trailing"); }).rfind("JSON parse error: ", 0), 0u);
        EXPECT_THROW(p.parse("{cut"), ReplyNotUnderstood);
        // An error with "logged" explicitly false means the session has ended, which gets its own
        // exception type. With "logged" true or absent, the same reply is an ordinary service
        // error.
        EXPECT_THROW(p.parse(R"({"error": true, "logged": false, "message": "m"})"), LogoutException);
        for (const char* reply : {R"({"error": true, "logged": true, "message": "went wrong"})",
                                  R"({"error": true, "message": "went wrong"})"}) {
            try {
                p.parse(reply);
                ADD_FAILURE() << "no error for " << reply;
            } catch (const ReplyError& e) {
                // what() names the parser for the log, while serverMessage() holds only the text
                // meant for the user.
                EXPECT_EQ(std::string(e.what()), std::string(p.name) + " got the error message = went wrong");
                EXPECT_EQ(e.serverMessage(), "went wrong");
            }
        }
        // A missing or non-text message is the service's error without a text of its own; a
        // non-boolean flag is the library's type error.
        for (const char* reply : {R"({"error": true})", R"({"error": true, "message": 5})"}) {
            try {
                p.parse(reply);
                ADD_FAILURE() << "no error for " << reply;
            } catch (const ReplyError& e) {
                EXPECT_EQ(e.serverMessage(), "") << reply;
            }
        }
        for (const char* reply : {R"({"error": "yes"})", R"({"error": true, "logged": "no", "message": "m"})"})
            EXPECT_NE(errorOf([&] { p.parse(reply); }).find("type_error"), std::string::npos) << reply;
        // With the error flag false, "logged" is not looked at, so its wrong type does no harm.
        EXPECT_EQ(errorOf([&] { p.parse(R"({"error": false, "logged": "ignored"})"); }), "<no error>");
    }
}

TEST(ReplyParsers, DefaultsOfEmptyAndMemberlessReplies) {
    EXPECT_EQ(parseAccountInfo("").paid_till, 0);
    // An empty body returns the untouched default, where success is false. The next line parses a
    // real document without an error, and that alone sets success.
    EXPECT_FALSE(parsePromoInfo("").success);
    EXPECT_TRUE(parsePromoInfo("[]").success);  // passes the error check: nothing to look up
    EXPECT_TRUE(parseGeoResponse("").networks.empty());
    EXPECT_FALSE(parseFBRegisterUnregisterReply(""));
    // Roots without members, including arrays, strings and numbers, are accepted and leave each
    // field at its default.
    for (const char* body : {"", "{}", "[1]", "\"text\"", "7"}) {
        SCOPED_TRACE(body);
        const auto h = parseHostsResponse(body);
        EXPECT_TRUE(h.locations.empty());
        // An absent port is -1, which keeps it apart from a port the service sent as 0.
        EXPECT_EQ(h.recommended_port, -1);
        EXPECT_EQ(h.awg_port, -1);
        EXPECT_EQ(h.split_ru_updated_at, 0u);
        EXPECT_FALSE(h.shadow_xray);
        EXPECT_TRUE(parseTranslationsResponse(body).translations.empty());
        EXPECT_EQ(parseObfsT2SFunc(body).mtu, 0);
    }
}

TEST(ReplyParsers, NumberConversions) {
    // One JSON value is read into three field types, because each converts by its own rules. The
    // texts hold either the printed number or the beginning of the error.
    struct Case {
        const char* value;
        std::string paidTill;  // the result, or the start of the error
        std::string port;      // read as an int field (recommended_port)
        std::string stamp;     // read as an unsigned 64-bit field
    };
    // Fractions are cut toward zero, so -12.7 gives -12, and the unsigned field clamps it to 0.
    // Null is accepted only by paid_till, and true only by the int field. Values too large are
    // held at the top of the range: 1e300 gives 2147483647 for the int, and for the 64-bit fields
    // the largest double that still fits, 2^63 - 1024 when signed and 2^64 - 2048 when unsigned.
    const std::vector<Case> cases = {
        {"1700000000", "1700000000", "1700000000", "1700000000"},
        {"1700000000.9", "1700000000", "1700000000", "1700000000"},
        {"-12.7", "-12", "-12", "0"},
        {"null", "0", "[json.exception.type_error", "[json.exception.type_error"},
        {"true", "[json.exception.type_error", "1", "[json.exception.type_error"},
        {"\"1\"", "[json.exception.type_error", "[json.exception.type_error", "[json.exception.type_error"},
        {"1e300", "9223372036854774784", "2147483647", "18446744073709549568"},
    };
    // Turns a result or an exception into text, so that one comparison serves both outcomes.
    auto attempt = [](const std::function<std::string()>& f) {
        try {
            return f();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string v = c.value;
        const auto paid =
            attempt([&] { return std::to_string(parseAccountInfo(R"({"paid_till": )" + v + "}").paid_till); });
        const auto port = attempt(
            [&] { return std::to_string(parseHostsResponse(R"({"recommended_port": )" + v + "}").recommended_port); });
        const auto stamp = attempt([&] {
            return std::to_string(parseHostsResponse(R"({"split_ru_updated_at": )" + v + "}").split_ru_updated_at);
        });
        // Only the start is compared, because an error's text goes on after "type_error" with
        // details from the library.
        EXPECT_EQ(paid.rfind(c.paidTill, 0), 0u) << paid;
        EXPECT_EQ(port.rfind(c.port, 0), 0u) << port;
        EXPECT_EQ(stamp.rfind(c.stamp, 0), 0u) << stamp;
    }
    // Strings are strict: null is refused outside the translations.
    EXPECT_NE(errorOf([] { parseAccountInfo(R"({"pay_domain": null})"); }).find("type_error"), std::string::npos);
}

TEST(ReplyParsers, AccountSiteLosesOneLeadingDoubleSlash) {
    EXPECT_EQ(parseAccountInfo(R"({"site": "//tkx.test"})").site, "tkx.test");
    EXPECT_EQ(parseAccountInfo(R"({"site": "tkx.test"})").site, "tkx.test");
    // One pair of slashes is removed and the result is not looked at again, so four slashes leave
    // two.
    EXPECT_EQ(parseAccountInfo(R"({"site": "////tkx.test"})").site, "//tkx.test");
}

TEST(ReplyParsers, ServerLocations) {
    const auto h = parseHostsResponse(R"({
        "recommended_ovpn_proto": "UDP\u00c4",
        "locations": [
            {"code": "DE\u00c4", "hosts": ["a", "b"], "port_wg": 0, "port_awg": 51820.7, "xray_port": true,
             "shadow": false, "shadow_awg": true},
            {"shadow_awg": true, "shadow_xray": true},
            {"shadow_xray": false},
            {},
            "not an object"
        ]})");
    // Only ASCII letters are lowered: "UDP" becomes "udp", while the capital letter after it,
    // outside ASCII, stays as it was.
    EXPECT_EQ(h.recommended_ovpn_proto, "udp\u00c4");
    // The entry that is not an object still takes a place in the list, so positions match those in
    // the reply.
    ASSERT_EQ(h.locations.size(), 5u);
    const auto& de = h.locations[0];
    EXPECT_EQ(de.code, "de\u00c4");
    EXPECT_EQ(de.hosts, (std::vector<std::string>{"a", "b"}));
    // A port sent as 0 reads as no port.
    EXPECT_FALSE(de.port_wg);
    // Ports go through the int conversion, so 51820.7 is cut to 51820, and true becomes 1 on the
    // next line.
    EXPECT_EQ(de.port_awg, 51820);
    EXPECT_EQ(de.xray_port, 1);
    // Expected values in the order of the locations. A true shadow_xray gives 3, even beside
    // shadow_awg. The first and third locations have shadow keys but no true shadow_xray and give
    // 4, although the third holds only a false flag. With no such key, or no object at all, the
    // result is 0.
    const std::vector<int> shadow = {4, 3, 4, 0, 0};
    for (std::size_t i = 0; i < shadow.size(); ++i) EXPECT_EQ(h.locations[i].shadow_protocol, shadow[i]) << i;
    EXPECT_EQ(h.locations[4], ServerLocation());
    EXPECT_NE(errorOf([] { parseHostsResponse(R"({"locations": [{"hosts": [1]}]})"); }).find("type_error"),
              std::string::npos);
}

TEST(ReplyParsers, PortProtocolParams) {
    // Here the port is text, unlike the numeric ports elsewhere. Leading blanks are skipped and
    // reading stops at the first character that is not a digit, so "80abc" gives 80. The entry
    // without "proto" and the bare 5 are left out, which is why two of four remain.
    const auto h = parseHostsResponse(
        R"({"params": [{"port": " 443", "proto": "tcp"}, {"port": "80abc", "proto": "udp"}, {"port": "1"}, 5]})");
    ASSERT_EQ(h.params.size(), 2u);
    EXPECT_EQ(h.params[0].port, 443);
    EXPECT_EQ(h.params[0].proto, "tcp");
    EXPECT_EQ(h.params[1].port, 80);
    // Text with no leading number fails the whole reply instead of dropping one entry, and so does
    // a number beyond the int range, such as 99999999999. Both arrive as the standard library's
    // exceptions, not as ReplyError.
    EXPECT_THROW(parseHostsResponse(R"({"params": [{"port": "abc", "proto": "x"}]})"), std::invalid_argument);
    EXPECT_THROW(parseHostsResponse(R"({"params": [{"port": "99999999999", "proto": "x"}]})"), std::out_of_range);
    EXPECT_NE(errorOf([] { parseHostsResponse(R"({"params": [{"port": 443, "proto": "x"}]})"); }).find("type_error"),
              std::string::npos);
}

TEST(ReplyParsers, TemplatesAndPorts) {
    // The text comes back unchanged with no parsing and no error check, so even a reply that looks
    // like an ended session passes through.
    EXPECT_EQ(passThroughText(R"({"error": true, "logged": false} not json)"),
              R"({"error": true, "logged": false} not json)");
    // Elements are converted like single int fields: 8443.5 becomes 8443 and true becomes 1.
    EXPECT_EQ(parseObfsXrayPorts(R"({"ports": [443, 8443.5, true]})"), (std::vector<int>{443, 8443, 1}));
    // A "ports" value that is not an array counts as an empty list, not as an error.
    EXPECT_TRUE(parseObfsXrayPorts(R"({"ports": null})").empty());
    EXPECT_TRUE(parseObfsXrayPorts(R"({"ports": {"a": 1}})").empty());
    const auto wg = parseWgResponse(R"({"template": "Endpoint = {ENDPOINT}", "ports": [51820, 53], "port": 7})");
    EXPECT_EQ(wg.config_template, "Endpoint = {ENDPOINT}");
    // "ports" and "port" are separate fields, and neither is derived from the other.
    EXPECT_EQ(wg.ports, (std::vector<int>{51820, 53}));
    EXPECT_EQ(wg.port, 7);
    const auto t2s = parseObfsT2SFunc(R"({"enable_ipv6": true, "mtu": 1420, "dns1": "10.0.0.1"})");
    EXPECT_TRUE(t2s.enable_ipv6);
    EXPECT_EQ(t2s.mtu, 1420);
    EXPECT_EQ(t2s.dns1, "10.0.0.1");
}

TEST(ReplyParsers, PushAndPromoReplies) {
    EXPECT_TRUE(parseFBRegisterUnregisterReply(R"({"ok": true})"));
    EXPECT_FALSE(parseFBRegisterUnregisterReply(R"({"ok": false})"));
    // A missing member, or a root that is not an object, means false. A member that is present
    // must be a boolean, so the number 1 further down is a type error and is not taken as true.
    EXPECT_FALSE(parseFBRegisterUnregisterReply(R"({})"));
    EXPECT_FALSE(parseFBRegisterUnregisterReply(R"([true])"));
    EXPECT_NE(errorOf([] { parseFBRegisterUnregisterReply(R"({"ok": 1})"); }).find("type_error"), std::string::npos);
    const auto promo = parsePromoInfo(R"({"error": false, "message": "applied", "paid_till": 1800000000.5})");
    // The reply has no "success" member: the value follows from having passed the error check.
    EXPECT_TRUE(promo.success);
    EXPECT_EQ(promo.message, "applied");
    EXPECT_EQ(promo.paid_till, 1800000000);
}

TEST(ReplyParsers, CountryListLines) {
    EXPECT_EQ(parseGeoResponse(R"({"networks": "1.0.0.0/8\r\n\n  2.0.0.0/8 \t\n\n1.0.0.0/8"})").networks,
              (std::vector<std::string>{"1.0.0.0/8", "2.0.0.0/8", "1.0.0.0/8"}));
    EXPECT_TRUE(parseGeoResponse("{}").networks.empty());
    // Unlike the server list, this parser refuses an array as the root. A missing "networks" gives
    // an empty list, but a null one is an error.
    EXPECT_NE(errorOf([] { parseGeoResponse("[]"); }).find("type_error"), std::string::npos);
    EXPECT_NE(errorOf([] { parseGeoResponse(R"({"networks": null})"); }).find("type_error"), std::string::npos);
}

TEST(ReplyParsers, TranslationsAreLenientInside) {
    // Null texts become empty strings here, though other parsers refuse them. A language whose
    // value is not an object keeps its key with a default record; at() would throw if the entry
    // had been dropped.
    const auto t = parseTranslationsResponse(R"({
        "langs": {"en": {"emoji": "e", "code": "en", "name": null}, "xx": 5},
        "translations": {"en": {"about-text": null, "support-popup": "hi"}, "ru": 5}})");
    EXPECT_EQ(t.langs.at("en").code, "en");
    EXPECT_EQ(t.langs.at("en").name, "");
    EXPECT_EQ(t.langs.at("xx").code, "");
    EXPECT_EQ(t.translations.at("en").about_text, "");
    EXPECT_EQ(t.translations.at("en").support_popup, "hi");
    EXPECT_EQ(t.translations.at("ru").support_popup, "");
    // When the containers themselves have the wrong type, they are read as empty maps.
    EXPECT_TRUE(parseTranslationsResponse(R"({"langs": [], "translations": "x"})").langs.empty());
    // The leniency covers null, not other types: a number in place of a text is still a type
    // error.
    EXPECT_NE(
        errorOf([] { parseTranslationsResponse(R"({"translations": {"en": {"about-text": 1}}})"); }).find("type_error"),
        std::string::npos);
}

TEST(ReplyParsers, SignInAnswers) {
    const auto ok = parseLoginInfo(R"({"error": false, "logged": true, "token": "t1", "env": "prod"})");
    EXPECT_TRUE(ok.logged);
    EXPECT_EQ(ok.token, "t1");
    EXPECT_EQ(ok.env, "prod");
    EXPECT_FALSE(ok.max_logins_reached);

    // The error flag is set, yet this particular message is returned as an answer instead of
    // thrown, so the caller can show the devices. The second client is not an object and keeps its
    // place with default fields.
    const auto limit = parseLoginInfo(R"({"error": true, "message": "max_logins_reached", "clients_url": "u",
        "clients": [{"id": "a", "is_tv": true, "name": "n", "platform_code": "T_WIN", "platform": "Windows",
                     "last_activity": 12.9}, 5]})");
    EXPECT_TRUE(limit.max_logins_reached);
    EXPECT_EQ(limit.clients_url, "u");
    ASSERT_EQ(limit.clients.size(), 2u);
    EXPECT_EQ(limit.clients[0].id, "a");
    EXPECT_TRUE(limit.clients[0].is_tv);
    EXPECT_EQ(limit.clients[0].platform_code, "T_WIN");
    // The fraction is cut, so 12.9 seconds gives 12.
    EXPECT_EQ(limit.clients[0].last_activity, 12u);
    EXPECT_EQ(limit.clients[1].id, "");
    EXPECT_EQ(limit.clients[1].last_activity, 0u);
    EXPECT_EQ(limit.token, "");

    EXPECT_EQ(errorOf([] { parseLoginInfo(R"({"error": true, "message": "Wrong password"})"); }),
              "parseLoginInfo got the error message = Wrong password");
    // A missing message leaves the text after the prefix empty.
    EXPECT_EQ(errorOf([] { parseLoginInfo(R"({"error": true})"); }), "parseLoginInfo got the error message = ");
    // Sign-in needs an object as the root. An empty body, which the other parsers turn into a
    // default record, is an error here, and the message repeats the whole body, as the next line
    // shows with an array.
    EXPECT_EQ(errorOf([] { parseLoginInfo(""); }), "parseLoginInfo, root is not an object, full data = ");
    EXPECT_EQ(errorOf([] { parseLoginInfo("[1]"); }), "parseLoginInfo, root is not an object, full data = [1]");
    // The kinds the sign-in pages tell apart: the service's answer, a reply that cannot be read.
    EXPECT_THROW(parseLoginInfo(R"({"error": true, "message": "Wrong password"})"), ReplyError);
    EXPECT_THROW(parseLoginInfo("{cut"), ReplyNotUnderstood);
    // Only a JSON boolean counts.
    EXPECT_FALSE(parseLoginInfo(R"({"error": 1, "logged": "yes"})").logged);
    // The text "true" is not a boolean, so the flag counts as unset and the message is ignored.
    // The shared frame would raise a type error for the same reply.
    EXPECT_EQ(errorOf([] { parseLoginInfo(R"({"error": "true", "message": "x"})"); }), "<no error>");
    // The field is unsigned, so -5 is clamped to 0 and does not wrap round to a huge time.
    EXPECT_EQ(parseLoginInfo(R"({"clients": [{"last_activity": -5}], "error": true, "message": "max_logins_reached"})")
                  .clients.at(0)
                  .last_activity,
              0u);
}

}  // namespace
