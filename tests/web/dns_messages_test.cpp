// DNS queries and the three answer readers, against replies built the way resolvers send them.
#include "DnsWire.h"
#include "WebTestSupport.h"
#include "web/DnsMessages.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using webtest::errorOf;

// Compares query bytes from buildDnsQuery and buildDotQuery, then feeds simulator-built replies to
// parseWireTxtResponse, parseJsonTxtResponse and parseDotTxtReply. The helpers here supply the
// question that a reply is built around, and damaged replies are made by cutting or patching good
// ones. The readers deliberately differ: the wire reader joins strings and strips blanks and
// quotes, while the DoT reader hands back the first string untouched and gives an empty value
// where the wire reader throws.
websim::DnsQuestion question(const std::string& name, uint16_t qtype = 16) {
    websim::DnsQuestion q;
    q.id = 0x1234;
    q.name = name;
    q.qtype = qtype;
    q.valid = true;
    return q;
}

// The outer vector lists TXT records and the inner one the character-strings of a single record,
// so {{"pay", "load"}} is one record and {{"a"}, {"b"}} is two.
std::string txtReply(const std::vector<std::vector<std::string>>& records) {
    return websim::buildTxtReply(question("label.disco.tkx.test"), records);
}

TEST(DnsQueries, WireQueryHasHeaderQuestionAndNothingElse) {
    const auto q = buildDnsQuery("abc.tkx.test", 16);
    // Everything after the ID: flags with only recursion desired set, one question, three zero
    // counts, then length-prefixed labels closed by a zero byte, type 16 and class 1. With the ID
    // that makes 30 bytes.
    const std::vector<uint8_t> expectedTail = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                               3,    'a',  'b',  'c',  3,    't',  'k',  'x',  4,    't',
                                               'e',  's',  't',  0,    0x00, 0x10, 0x00, 0x01};
    // Must stop the test on a mismatch, because the lines below step two bytes into the vector.
    ASSERT_EQ(q.size(), 2 + expectedTail.size());
    EXPECT_EQ(std::vector<uint8_t>(q.begin() + 2, q.end()), expectedTail);
    EXPECT_NE((q[0] << 8) | q[1], 0);

    // The ID is cut off before comparing, since separate calls need not pick the same one.
    auto withoutId = [](std::vector<uint8_t> v) { return std::vector<uint8_t>(v.begin() + 2, v.end()); };
    EXPECT_EQ(withoutId(buildDnsQuery("abc.tkx.test.", 16)), withoutId(q));
    // Empty labels are dropped wherever they occur; a zero length byte in the middle would end the
    // name early.
    EXPECT_EQ(withoutId(buildDnsQuery(".abc..tkx.test", 16)), withoutId(q));
    // 63 is the longest label DNS allows, as the top two bits of a length byte are reserved; 64
    // would set one of them.
    EXPECT_THROW(buildDnsQuery(std::string(64, 'a') + ".test", 16), std::invalid_argument);
    EXPECT_NO_THROW(buildDnsQuery(std::string(63, 'a') + ".test", 16));
}

TEST(DnsQueries, DotQueryTakesTheGivenIdAndRejectsLongLabels) {
    const QByteArray q = buildDotQuery("abc.tkx.test.", 0);
    EXPECT_EQ(q.left(2), QByteArray(2, '\0'));
    const auto wire = buildDnsQuery("abc.tkx.test", 16);
    // Equality from the third byte on also shows that the DoT query carries no TCP length prefix;
    // the framing is not part of what this builder returns.
    EXPECT_EQ(q.mid(2), QByteArray(reinterpret_cast<const char*>(wire.data()) + 2, int(wire.size()) - 2));
    EXPECT_EQ(errorOf([] { buildDotQuery(QString(64, 'x') + ".test", 7); }), "Bad domain label length");
}

TEST(WireTxtReader, ReadsTxtAnswers) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> records;
        std::string expected;
    } cases[] = {
        {"one string", {{"payload"}}, "payload"},
        {"strings are concatenated", {{"pay", "load"}}, "payload"},
        {"blanks and quotes removed", {{" \"abc\" "}}, "abc"},
        {"empty first record skipped", {{" \"\" "}, {"second"}}, "second"},
        // A valid DNS message is never refused for its content, even when its text spells an error word.
        {"error word inside a TXT record", {{"ErrorBase64+Text"}}, "ErrorBase64+Text"},
        {"refusal phrase inside a TXT record", {{"dns query not allowed"}}, "dns query not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseWireTxtResponse(txtReply(c.records)), c.expected);
    }
}

TEST(WireTxtReader, RejectsBadReplies) {
    const std::string good = txtReply({{"payload"}});
    // Cuts into the text: the record still announces 8 bytes (a length byte and "payload") but
    // only 5 remain. The wire reader then reports no valid TXT record, not a truncation.
    const std::string truncated = good.substr(0, good.size() - 3);
    // The first two bodies are longer than a 12-byte DNS header, so they must be recognised as
    // text before any header field is read.
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"text error page", "upstream Error: timeout", "Received error response: 'upstream Error: timeout'"},
        {"no downstream", "No Downstream Server Available",
         "Received error response: 'No Downstream Server Available'"},
        {"short", "abc", "Response too short for DNS header: 3 bytes"},
        {"name error", websim::buildEmptyReply(question("x.tkx.test"), 3), "DNS response error, RCODE: 3"},
        {"no answers", websim::buildEmptyReply(question("x.tkx.test"), 0), "No answers in DNS response"},
        {"A answer only", websim::buildAReply(question("x.tkx.test", 1), {"127.0.0.1"}),
         "No valid TXT records found in DNS response"},
        {"truncated record", truncated, "No valid TXT records found in DNS response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { parseWireTxtResponse(c.body); }), c.error);
    }
}

TEST(JsonTxtReader, ReadsFirstAnswerAndReportsEachFault) {
    EXPECT_EQ(parseJsonTxtResponse(R"({"Status":0,"Answer":[{"data":" \"abc\" "},{"data":"other"}]})"), "abc");
    // A quoted empty string is a valid empty value, not a fault, and the Status field may be
    // absent.
    EXPECT_EQ(parseJsonTxtResponse(R"({"Answer":[{"data":"\"\""}]})"), "");
    // A non-zero Status is not reported by itself; the missing Answer is what gets named. An
    // object in place of the array counts as empty.
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {"[1]", "json parsing failed - top level is not an object"},
        {R"({"Status":3})", "json parsing failed - do not have answer field"},
        {R"({"Answer":[]})", "json parsing failed - answer is empty"},
        {R"({"Answer":{}})", "json parsing failed - answer is empty"},
        {R"({"Answer":[5]})", "json parsing failed - do not contain first object"},
        {R"({"Answer":[{"type":16}]})", "json parsing failed - no data exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(errorOf([&] { parseJsonTxtResponse(c.body); }), c.error);
    }
    // For malformed JSON and for non-string data only the throw is checked, not its text.
    EXPECT_ANY_THROW(parseJsonTxtResponse("not json"));
    EXPECT_ANY_THROW(parseJsonTxtResponse(R"({"Answer":[{"data":5}]})"));
}

TEST(DotTxtReader, TakesFirstStringOfFirstTxtAnswer) {
    // Converts by length, so the zero bytes found throughout a DNS message do not end the copy.
    auto reply = [](const std::string& s) { return QByteArray::fromStdString(s); };
    EXPECT_EQ(parseDotTxtReply(reply(txtReply({{"pay", "load"}}))), "pay");
    EXPECT_EQ(parseDotTxtReply(reply(txtReply({{" \"abc\" "}}))), " \"abc\" ");
    // A reply without TXT is an empty result here, whereas the wire reader throws for the same two
    // replies.
    EXPECT_EQ(parseDotTxtReply(reply(websim::buildAReply(question("x", 1), {"127.0.0.1"}))), "");
    EXPECT_EQ(parseDotTxtReply(reply(websim::buildEmptyReply(question("x"), 0))), "");

    // RDATA announcing 10 bytes in a 5-byte record.
    std::string bad = txtReply({{"abcd"}});
    // The message ends with the string's length byte and "abcd", so the fifth byte from the end is
    // that length. The record length stays 5, which makes the two disagree.
    bad[bad.size() - 5] = 10;
    EXPECT_EQ(errorOf([&] { parseDotTxtReply(reply(bad)); }), "Bad TXT length");
    const std::string good = txtReply({{"abcd"}});
    // Here the record length itself runs past the end of the message: 5 bytes announced, 3 left.
    EXPECT_EQ(errorOf([&] { parseDotTxtReply(reply(good.substr(0, good.size() - 2))); }), "DNS packet truncated");
    EXPECT_EQ(errorOf([&] { parseDotTxtReply("short"); }), "DNS header too small");
}

}  // namespace
