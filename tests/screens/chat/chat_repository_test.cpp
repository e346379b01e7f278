// The chat repository's JSON requests through the real web transport to a scriptable HTTPS
// server: what each request carries, the history's cache and its fallback, the errors that
// reach the subscriber, and the main log sent as text.
#include "ChatTestSupport.h"
#include "data/ChatCacheDataSource.h"
#include "data/ChatRepository.h"

#include <QCoreApplication>

#include <cstring>

namespace {

using namespace chattest;

// Scripts a reply for a path, runs one of the repository's observables to its end, then compares
// what the server recorded, what the subscriber got and what the cache holds. A reply stays in
// force until the next one for its path replaces it, so the order of the reply and run calls
// decides what each request meets. A good history is stored under its token, and the later
// failures in a test lean on that stored text, so the seeding request has to complete first.
const std::string kHistory = R"({"history": [{"from":"support","id":2,"message":"Hello","time":1700000100},)"
                             R"({"from":"user","id":1,"message":"Help \"me\"","time":1700000000}]})";

class ChatRepositoryTest : public ChatFixture {
 protected:
    void SetUp() override {
        // The base fixture goes first because the repository is built on its executer.
        ChatFixture::SetUp();
        repo = std::make_unique<ChatRepository>(executer, logsFolderOfTest());
        // Saved conversations outlive the repository object, so they are wiped here; a leftover
        // would break the checks for a token with nothing saved.
        FlatIniCache().clearAll();
    }

    std::string cached(const std::string& token) {
        ChatCacheDataSource cache;
        Recorder<std::string> r(cache.read(token));
        const auto o = r.wait(5s);
        return o.values.empty() ? "<none>" : o.values[0];
    }

    // Subscribes anew on each call and blocks until the stream ends or 20 seconds pass; the
    // outcome keeps the values, the end state and the error text.
    template <class T>
    Outcome<T> run(const rx::observable<T>& o) {
        Recorder<T> r(o);
        return r.wait(20s);
    }

    std::unique_ptr<ChatRepository> repo;
};

TEST_F(ChatRepositoryTest, HistoryIsRequestedOncePerSubscriptionAndCachedAsReceived) {
    server.reply("POST", "/support-history", {200, {}, kHistory});
    settings->setDeviceCode("device-code-1");
    auto history = repo->chatHistory("token-1", 0);
    EXPECT_TRUE(logContains("ChatRepository::chatHistory request"));
    // Building the observable logs the request but sends nothing; the sending waits for a
    // subscriber.
    EXPECT_EQ(server.requestCount(), 0u);

    // The same observable is subscribed to twice and must ask the server twice. One value per run
    // also shows that the saved copy is not emitted ahead of a good reply.
    for (int i = 0; i < 2; ++i) {
        const auto o = run(history);
        ASSERT_TRUE(o.completed) << o.error;
        ASSERT_EQ(o.values.size(), 1u);
        // The order is the server's, newest first, not sorted by id or time. The backslashes in
        // kHistory belong to the JSON, so the parsed text has plain quotes.
        EXPECT_EQ(o.values[0],
                  (std::vector<Message>{{"support", 2, "Hello", 1700000100}, {"user", 1, "Help \"me\"", 1700000000}}));
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/support-history");
    EXPECT_EQ(requests[0].header("Content-Type"), "text/html; charset=UTF-8");
    const auto body = bodyOf(requests[0]);
    EXPECT_EQ(body["token"], "token-1");
    // The id is passed as an int but travels as a JSON string.
    EXPECT_EQ(body["id"], "0");
    EXPECT_EQ(body["platform"], "win");
    EXPECT_EQ(body["build"], "4.1.24");
    EXPECT_EQ(body["lang"], "en");
    for (const char* key : {"device_id", "subdomain"}) EXPECT_TRUE(body.contains(key)) << key;
    // Five fields checked by value and two by presence make seven, so an added field fails here.
    EXPECT_EQ(body.size(), 7u) << body.dump();
    // The cache holds the reply's own text, not a new serialisation of the parsed messages.
    EXPECT_EQ(cached("token-1"), kHistory);
    EXPECT_TRUE(logContains("ChatRepository::chatHistory data: " + kHistory));

    run(repo->chatHistory("token-1", -3));
    EXPECT_EQ(bodyOf(server.requests().back())["id"], "-3");
}

// A failed request gives the conversation saved for its token, then fails all the same: the
// page shows what it had and says that support cannot be reached. A saved conversation without
// a message is given too (it is what was read), and nothing saved gives the error alone.
TEST_F(ChatRepositoryTest, AFailedRequestGivesTheSavedConversationThenItsError) {
    // Two tokens are seeded while the server still answers: one with two messages, one with an
    // empty list.
    server.reply("POST", "/support-history", {200, {}, kHistory});
    ASSERT_TRUE(run(repo->chatHistory("token-1", 0)).completed);
    server.reply("POST", "/support-history", {200, {}, R"({"history": []})"});
    ASSERT_TRUE(run(repo->chatHistory("token-empty", 0)).completed);

    struct Fault {
        const char* name;
        tkxtest::ScriptedReply reply;
        const char* error;  // how the error begins
    };
    // The status stays 200, so the error can come from the broken transfer alone.
    tkxtest::ScriptedReply cut{200, {}, kHistory};
    cut.cutAfter = 10;
    const std::vector<Fault> faults = {
        {"status 500", {500, {}, "broken"}, "HTTP 500"},
        {"status 404", {404, {}, ""}, "HTTP 404"},
        {"dropped connection", cut, "Network error for URL: "},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // Without this the log check below could be met by a line from the previous fault.
        clearLog();
        server.reply("POST", "/support-history", f.reply);
        const auto o = run(repo->chatHistory("token-1", 0));
        ASSERT_TRUE(o.errored) << "a failure taken for a reply";
        // rfind with position 0 can match at the start only, so this is a "begins with" test.
        EXPECT_EQ(o.error.rfind(f.error, 0), 0u) << o.error;
        ASSERT_EQ(o.values.size(), 1u);
        EXPECT_EQ(o.values[0].size(), 2u);
        EXPECT_TRUE(logContains("ChatRepository::chatHistory error happened:"));
        EXPECT_EQ(cached("token-1"), kHistory);

        const auto empty = run(repo->chatHistory("token-empty", 0));
        EXPECT_TRUE(empty.errored);
        // One value that is an empty list, as opposed to no value, which is what token-2 gets
        // below.
        ASSERT_EQ(empty.values.size(), 1u);
        EXPECT_TRUE(empty.values[0].empty());
    }

    // Another token has nothing saved: the request's own error alone.
    const auto other = run(repo->chatHistory("token-2", 0));
    // The dropped connection, last in the fault list, is still the scripted reply, hence the
    // network error expected here.
    EXPECT_TRUE(other.errored);
    EXPECT_TRUE(other.values.empty());
    EXPECT_EQ(other.error.rfind("Network error for URL: ", 0), 0u) << other.error;
    EXPECT_EQ(cached("token-2"), "");
}

TEST_F(ChatRepositoryTest, RepliesThatDoNotParseReachTheSubscriberAndLeaveTheCache) {
    server.reply("POST", "/support-history", {200, {}, kHistory});
    ASSERT_TRUE(run(repo->chatHistory("token-1", 0)).completed);

    server.reply("POST", "/support-history", {200, {}, R"({"error": true, "logged": false})"});
    Recorder<std::vector<Message>> logout(repo->chatHistory("token-1", 0));
    const auto o = logout.wait(20s);
    ASSERT_TRUE(o.errored);
    // A conversation is saved for this token, yet none is given: the fallback is for a failed
    // request, not for a reply that arrived and was refused by the parser.
    EXPECT_TRUE(o.values.empty());
    EXPECT_EQ(cached("token-1"), kHistory);

    server.reply("POST", "/support-history", {200, {}, R"({"error": true, "message": "closed"})"});
    EXPECT_EQ(run(repo->chatHistory("token-1", 0)).error, "parseMessages got the error message = closed");
    server.reply("POST", "/support-history", {200, {}, "<html>"});
    EXPECT_EQ(run(repo->chatHistory("token-1", 0)).error.rfind("JSON parse error: ", 0), 0u);
    EXPECT_EQ(cached("token-1"), kHistory);

    // A cached text that no longer parses is the parser's error too.
    ChatCacheDataSource().write("token-3", "[1]");
    // The 500 sends the repository to the saved "[1]"; parsing that fails in turn, and its error
    // replaces the HTTP one.
    server.reply("POST", "/support-history", {500, {}, ""});
    EXPECT_EQ(run(repo->chatHistory("token-3", 0)).error, "parseMessages, root is not an object, full data = [1]");
}

TEST_F(ChatRepositoryTest, LogoutReplyIsALogoutException) {
    // The history, a message, the log and the logs' upload alike: the session is over, whichever
    // request heard it.
    writeLog(QCoreApplication::applicationName() + ".log", "a line\n");
    for (const char* path : {"/support-history", "/support-message", "/support-file"})
        server.reply("POST", path, {200, {}, R"({"error": true, "logged": false})"});
    // The history is mapped to a string so that all four requests share one type and one loop.
    const std::vector<std::pair<const char*, rx::observable<std::string>>> requests{
        {"history", repo->chatHistory("t", 0).map([](const std::vector<Message>&) { return std::string(); })},
        {"message", repo->sendMessage("t", "x")},
        {"log", repo->sendLogFile("t")},
        {"logs", repo->sendLogFiles("t")}};
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        // The exception itself is kept, since the check is on its type and an Outcome is compared
        // by its text here.
        std::exception_ptr error;
        request.subscribe([](const std::string&) {}, [&](rx::error_ptr e) { error = e; });
        ASSERT_TRUE(spinUntil([&] { return error != nullptr; }, 20s));
        EXPECT_THROW(std::rethrow_exception(error), LogoutException);
    }
}

TEST_F(ChatRepositoryTest, MessageIsSentAsJsonAndTheReplyPassedOnUnlessItRefuses) {
    server.reply("POST", "/support-message", {200, {}, "not json at all"});
    const std::string text = "Line \"one\"\nline\ttwo \xd0\xbf\xd1\x80\xd0\xb8";
    const auto o = run(repo->sendMessage("token-1", text));
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"not json at all"});
    const auto r = server.requests().at(0);
    EXPECT_EQ(r.path, "/support-message");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=UTF-8");
    // Searched in the raw body: the quotes, the newline and the tab must be escaped on the wire,
    // and the next check parses them back.
    EXPECT_NE(r.body.find(R"(Line \"one\"\nline\ttwo)"), std::string::npos) << r.body;
    EXPECT_EQ(bodyOf(r)["message"], text);
    EXPECT_EQ(bodyOf(r)["token"], "token-1");

    server.reply("POST", "/support-message", {500, {}, "down"});
    const auto failed = run(repo->sendMessage("token-1", "x"));
    EXPECT_TRUE(failed.errored);
    EXPECT_NE(failed.error.find("HTTP 500"), std::string::npos) << failed.error;
    // A sent message, delivered or failed, writes nothing to the history cache.
    EXPECT_EQ(cached("token-1"), "");

    // "error": true refuses the message, the log and the logs' upload alike; "error": false is a
    // send.
    struct Case {
        const char* reply;
        std::string error;  // empty: sent
    };
    // sendLogFile fails before any request when the main log is missing, so the log must exist for
    // the refusals to be reached.
    writeLog(QCoreApplication::applicationName() + ".log", "a line\n");
    for (const Case& c : std::vector<Case>{
             {R"({"error": true, "message": "Too many messages"})", "support-message refused: Too many messages"},
             {R"({"error": true})", "support-message refused: no reason given"},
             {R"({"error": false})", ""}}) {
        SCOPED_TRACE(c.reply);
        server.reply("POST", "/support-message", {200, {}, c.reply});
        server.reply("POST", "/support-file", {200, {}, c.reply});
        // The message and the log text both go to /support-message, so one expected error fits
        // both.
        for (const auto& o : {run(repo->sendMessage("token-1", "x")), run(repo->sendLogFile("token-1"))}) {
            EXPECT_EQ(o.errored, !c.error.empty());
            EXPECT_EQ(o.error, c.error);
        }
        const auto upload = run(repo->sendLogFiles("token-1"));
        EXPECT_EQ(upload.errored, !c.error.empty());
        // A sent case has an empty error, on which the substr below would throw std::out_of_range.
        if (!c.error.empty()) {
            // Swaps the path at the front: "support-message refused: no reason given" becomes
            // "support-file refused: no reason given".
            EXPECT_EQ(upload.error, "support-file" + c.error.substr(std::strlen("support-message")));
        }
    }
}

TEST_F(ChatRepositoryTest, MainLogIsSentWholeAndAnUnreadableOneIsAnError) {
    server.reply("POST", "/support-message", {200, {}, "{}"});
    const QString mainLog = QCoreApplication::applicationName() + ".log";
    // The length is given because a NUL would end the text early: 11 bytes up to the first
    // newline, then 1 for the NUL, 12 of text, 2 for the UTF-8 letter and 1 newline make 27.
    const QByteArray bytes("first line\n\0after a NUL \xd1\x8f\n", 27);
    writeLog(mainLog, bytes);
    writeLog("older.1.log", "not sent");
    const auto o = run(repo->sendLogFile("token-1"));
    ASSERT_TRUE(o.completed) << o.error;
    const auto body = bodyOf(server.requests().at(0));
    EXPECT_EQ(body["file"], std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    EXPECT_EQ(body["token"], "token-1");

    clearLog();
    QFile::remove(logsFolder() + "/" + mainLog);
    const auto missing = run(repo->sendLogFile("token-1"));
    EXPECT_TRUE(missing.errored);
    EXPECT_TRUE(logContains("TKXRepository::sendLogFile: Can't read log file!"));
    // Still the one request from the first half: an unreadable log ends the call before anything
    // is sent.
    EXPECT_EQ(server.requestCount(), 1u);
}

}  // namespace
