// The support history parser (a table of replies and what each gives) and the chat cache
// over the real INI file, read back as the file holds it.
#include "WebTestSupport.h"
#include "data/ChatCacheDataSource.h"
#include "models/ParseMessages.h"
#include "repository/LogoutException.h"
#include "settings/FlatIniCache.h"

#include <gtest/gtest.h>
#include <QSettings>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using namespace webtest;

// What parsing gives: the messages, or the kind and text of the error.
struct Parsed {
    std::vector<Message> messages;
    std::string kind;  // "", "runtime", "logout", "json-type", "json-other", "other"
    std::string error;
};

Parsed parse(const std::string& text) {
    Parsed p;
    // Handlers are tried from top to bottom, so type_error must stand before json::exception, its
    // base class; the other way round a wrong type would be reported as "json-other".
    try {
        // If the parser throws, this assignment never happens and the list stays empty, which
        // RepliesThatFail checks for each row.
        p.messages = parseMessages(text);
    } catch (const LogoutException&) {
        p.kind = "logout";
    } catch (const nlohmann::json::type_error& e) {
        p.kind = "json-type";
        p.error = e.what();
    } catch (const nlohmann::json::exception& e) {
        p.kind = "json-other";
        p.error = e.what();
    } catch (const std::runtime_error& e) {
        p.kind = "runtime";
        p.error = e.what();
    } catch (...) {
        p.kind = "other";
    }
    return p;
}

Message msg(std::string from, int id, std::string text, std::int64_t time) {
    return Message{std::move(from), id, std::move(text), time};
}

TEST(ParseMessages, RepliesThatGiveAList) {
    // A "history" that is absent, null or no array gives an empty list, not an error. Fractions
    // are cut toward zero (7.9 gives 7, -5.7 gives -5), true counts as 1 for an id, and an id too
    // wide for 32 bits keeps its low bits: 4294967298 is 2^32 + 2, so it becomes 2. The last time
    // is the smallest signed 64-bit value and must come through unchanged.
    const std::vector<std::pair<std::string, std::vector<Message>>> cases = {
        {"{}", {}},
        {R"({"history": []})", {}},
        {R"({"history": null})", {}},
        {R"({"history": {}})", {}},
        {R"({"history": "text"})", {}},
        {R"({"error": false, "history": [{"from":"user","id":3,"message":"hi\nthere","time":1700000000}]})",
         {msg("user", 3, "hi\nthere", 1700000000)}},
        // Array order is kept; ids and times convert as the reader's numbers do.
        {R"({"history": [{"from":"support","id":7.9,"message":"a","time":1700000000.9},
                         {"from":"user","id":true,"message":"b","time":-5.7},
                         {"from":"x","id":4294967298,"message":"c","time":0},
                         {"from":"y","id":-2,"message":"d","time":-9223372036854775808}]})",
         {msg("support", 7, "a", 1700000000), msg("user", 1, "b", -5), msg("x", 2, "c", 0),
          msg("y", -2, "d", INT64_MIN)}},
    };
    for (const auto& [text, expected] : cases) {
        const Parsed p = parse(text);
        EXPECT_EQ(p.kind, "") << text << ": " << p.error;
        EXPECT_EQ(p.messages, expected) << text;
    }
}

TEST(ParseMessages, RepliesThatFail) {
    struct Case {
        // An empty error means that only the kind is compared, as in the logout rows.
        std::string text, kind, error;  // error: the exact text, or a part of it after '~'
    };
    // With "error" true, a reply is a logout only when "logged" is false, whatever else it holds;
    // with "logged" true or absent it is a runtime error carrying "message", and a message that is
    // no string counts as empty. The number rows differ in who refuses: 1e300 and -1e19 fit a
    // double and 18446744073709551615 an unsigned 64-bit integer, so they parse and then fail the
    // range check, while 1e400 fits no double and the JSON library itself rejects it.
    const std::vector<Case> cases = {
        {"", "runtime", "~JSON parse error: "},
        {"{\"history\": [] // note\n}", "runtime", "~JSON parse error: "},
        {"[]", "runtime", "parseMessages, root is not an object, full data = []"},
        {"\"text\"", "runtime", "parseMessages, root is not an object, full data = \"text\""},
        {R"({"error": true, "logged": false})", "logout", ""},
        {R"({"error": true, "logged": false, "message": "x", "history": []})", "logout", ""},
        {R"({"error": true, "logged": true, "message": "x"})", "runtime", "parseMessages got the error message = x"},
        {R"({"error": true, "message": "x"})", "runtime", "parseMessages got the error message = x"},
        // Without a text of its own: the service's error all the same, with no message to show.
        {R"({"error": true})", "runtime", "parseMessages got the error message = "},
        {R"({"error": true, "message": 5})", "runtime", "parseMessages got the error message = "},
        {R"({"error": "yes"})", "json-type", "~must be boolean"},
        {R"({"error": true, "logged": "no", "message": "x"})", "json-type", "~must be boolean"},
        {R"({"history": [5]})", "json-type", ""},
        {R"({"history": [{"from":1,"id":1,"message":"a","time":1}]})", "json-type", "~must be string"},
        {R"({"history": [{"from":"a","id":"1","message":"a","time":1}]})", "json-type",
         "~type must be number, but is string"},
        {R"({"history": [{"from":"a","id":null,"message":"a","time":1}]})", "json-type",
         "~type must be number, but is null"},
        {R"({"history": [{"from":"a","id":1,"message":"a","time":true}]})", "json-type",
         "~type must be number, but is boolean"},
        // A missing member fails the whole list, good elements before it included.
        {R"({"history": [{"from":"a","id":1,"message":"a","time":1}, {"from":"a","id":2,"message":"b"}]})",
         "json-other", "~time"},
        // Numbers no 64-bit integer holds are refused, never converted.
        {R"({"history": [{"from":"a","id":1,"message":"a","time":1e300}]})", "runtime", "~out of range"},
        {R"({"history": [{"from":"a","id":-1e19,"message":"a","time":1}]})", "runtime", "~out of range"},
        {R"({"history": [{"from":"a","id":1,"message":"a","time":1e400}]})", "json-other", "~overflow"},
        {R"({"history": [{"from":"a","id":1,"message":"a","time":18446744073709551615}]})", "runtime", "~out of range"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.kind, c.kind) << c.text << ": " << p.error;
        EXPECT_TRUE(p.messages.empty()) << c.text;
        if (!c.error.empty() && c.error[0] == '~') {
            EXPECT_NE(p.error.find(c.error.substr(1)), std::string::npos) << c.text << ": " << p.error;
        } else if (!c.error.empty()) {
            EXPECT_EQ(p.error, c.error) << c.text;
        }
    }
}

// Collects what one read emits, waiting 5 seconds at most. An ASSERT would need a function
// returning void, so a read that does not complete fails the test through EXPECT and the recorded
// values still go back to the caller.
std::vector<std::string> readAll(IChatDataSource& cache, const std::string& key) {
    Recorder<std::string> r(cache.read(key));
    const auto o = r.wait(5s);
    EXPECT_TRUE(o.completed) << o.error;
    return o.values;
}

// The tool prints the digest, then a space and the input's name, so cutting at the first space
// leaves the digest alone. This lets groupOf be compared with a result that the program's own code
// did not make.
std::string runSha256(const std::string& text) {
    const std::string out = runTool("sha256sum", {}, text);
    return out.substr(0, out.find(' '));
}

TEST(ChatCache, EntriesLiveUnderTheDigestOfTheirKeyAndNeverShowTheKey) {
    FlatIniCache ini;
    ASSERT_FALSE(ini.path().isEmpty());
    ini.clearAll();
    const std::string tokenA = "session-token-A";
    const std::string tokenB = "session-token-B";
    const std::string reply = R"({"history": [{"from":"user","id":1,"message":"a = b; c\n","time":5}]})";

    ChatCacheDataSource cache;
    // A key without an entry reads as one empty string followed by completion, not as an error or
    // a sequence without values.
    EXPECT_EQ(readAll(cache, tokenA), std::vector<std::string>{""});
    cache.write(tokenA, reply);
    cache.write(tokenB, "other");
    EXPECT_EQ(readAll(cache, tokenA), std::vector<std::string>{reply});
    EXPECT_EQ(readAll(cache, tokenB), std::vector<std::string>{"other"});

    const std::string group = runSha256(tokenA);
    // SHA-256 has 256 bits, hence 64 hex digits; stopping here keeps a failed run of the tool from
    // looking like a fault of the cache.
    ASSERT_EQ(group.size(), 64u);
    EXPECT_EQ(ChatCacheDataSource::groupOf(tokenA), group);
    QSettings file(ini.path(), QSettings::IniFormat);
    EXPECT_EQ(file.value(QString::fromStdString(group + "/Chats")).toString().toStdString(), reply);
    // Reads the raw bytes without QSettings, so the search below sees only what has reached the
    // disk.
    std::ifstream in(ini.path().toStdString());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("session-token"), std::string::npos) << text.str();
    // Without this check the one above would also pass on an empty or unreadable file.
    EXPECT_NE(text.str().find(group), std::string::npos);

    // A second cache object over the same file sees the entry; removing it leaves the other.
    ChatCacheDataSource second;
    second.remove(tokenA);
    // This reads through the first object, so it passes only if that object keeps no copy of its
    // own from its earlier reads.
    EXPECT_EQ(readAll(cache, tokenA), std::vector<std::string>{""});
    EXPECT_EQ(readAll(cache, tokenB), std::vector<std::string>{"other"});
}

}  // namespace
