// The fetch pipeline against the simulator process: every request mode with every kind of
// failure the service can show, what reaches the subscriber, what the cache keeps and
// what the log says.
#include "RepositoryFixture.h"
#include "repository/FetchPipeline.h"
#include "repository/ReplyParsers.h"
#include "web/CacheDataSource.h"
#include "web/RequestParams.h"
#include "web/WebDataSource.h"

#include <sys/stat.h>

namespace repotest {
namespace {

// Each test builds a reply stream with account(), subscribes to it through run(), then compares
// what the subscriber got with the cached text, the simulator's request list and the log. The
// stream is cold: asking for it sends nothing, and each subscription makes its own request. Faults
// and scripted replies set on the simulator therefore have to be in place before run(). The stored
// sample carries paid_till 42, far below the 1000000000 a live reply must exceed, so the two
// sources cannot be mistaken for each other.
const std::string kCached = R"({"paid_till": 42, "app_id": "from-cache"})";

class FetchPipelineTest : public RepositoryFixture {
 protected:
    // The order matters: the domain is discovered first, then the session is opened, and only then
    // is the body built, because the token is copied out of the settings at that moment.
    void SetUp() override {
        RepositoryFixture::SetUp();
        discover();
        signIn();
        body = RequestParams(settings->token()).addClientInfo(*executer).toJson();
        // The web source and the pipeline share the fixture's executer, so a domain chosen on it
        // later in a test also applies to requests made here.
        pipeline = std::make_unique<FetchPipeline>(std::make_shared<WebDataSource>(executer),
                                                   std::make_shared<CacheDataSource>(), executer);
    }

    // The mode is a plain int rather than a RequestMode so that tests can pass values outside the
    // enum. Both "account" arguments are the same, so the endpoint and the cache entry go by one
    // name.
    rx::observable<AccountInfoResponse> account(int mode) {
        return pipeline->getFromSource<AccountInfoResponse>(body, "account", "account", parseAccountInfo, mode);
    }

    // Counts the entries for /account in the simulator's request list. The list has other paths
    // too, such as /auth, so its total length would not do.
    int accountRequests() {
        return std::stoi(WebSimProcess::jq(R"(map(select(.path == "/account")) | length)", sim.requestsJson()));
    }

    std::string body;
    std::unique_ptr<FetchPipeline> pipeline;
};

struct Row {
    std::string fault;  // "" for none
    RequestMode mode;
    std::string expect;             // "web", "cache", "default", or a text the error contains
    std::vector<std::string> logs;  // warning lines expected, in part
};

TEST_F(FetchPipelineTest, EveryModeWithEveryKindOfFailure) {
    using M = RequestMode;
    // The rows show one rule for errors. RemoteOnly and RemoteAndStore pass the failure to the
    // subscriber, while RemoteOrLocal turns it into the cached record. Logout is the exception:
    // RemoteOrLocal rethrows it, so an ended session is not hidden behind old data.
    const std::vector<Row> rows = {
        {"", M::LocalOnly, "cache", {}},
        {"", M::RemoteOnly, "web", {}},
        {"", M::RemoteAndStore, "web", {}},
        {"", M::RemoteOrLocal, "web", {}},
        {"500", M::RemoteOnly, "HTTP 500", {"[tkx.web] account error: HTTP 500"}},
        {"500", M::RemoteAndStore, "HTTP 500", {"[tkx.web] account error occured: HTTP 500"}},
        {"500",
         M::RemoteOrLocal,
         "cache",
         {"[tkx.web] account error occured: HTTP 500", "[tkx.web] /account std::exception: HTTP 500",
          "[tkx.web] /account error occured: HTTP 500"}},
        {"drop", M::RemoteAndStore, "", {"[tkx.web] account error occured:"}},
        {"drop", M::RemoteOrLocal, "cache", {"switching to the local data source."}},
        {"logout", M::RemoteOnly, "std::exception", {"[tkx.web] /account LogoutException in remoteGetter"}},
        {"logout", M::RemoteAndStore, "std::exception", {"[tkx.web] account error occured: std::exception"}},
        {"logout",
         M::RemoteOrLocal,
         "std::exception",
         {"[tkx.web] account error occured: std::exception", "[tkx.web] /account caused LogoutException — rethrowing"}},
        {"error", M::RemoteAndStore, "parseAccountInfo got the error message = simulated failure", {}},
        {"error", M::RemoteOrLocal, "cache", {"parseAccountInfo got the error message = simulated failure"}},
        {"invalid", M::RemoteAndStore, "JSON parse error: ", {}},
        {"invalid", M::RemoteOrLocal, "cache", {"JSON parse error: "}},
        {"wrongtype", M::RemoteAndStore, "type must be", {}},
        {"wrongtype", M::RemoteOrLocal, "cache", {"type must be"}},
        // An empty answer never replaces a stored one; with a fallback the cache answers.
        {"empty", M::RemoteAndStore, "default", {}},
        {"empty", M::RemoteOrLocal, "cache", {"[tkx.web] account error occured: empty reply"}},
        {"stall", M::RemoteOrLocal, "cache", {"switching to the local data source."}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("fault " + row.fault + ", mode " + std::to_string(int(row.mode)));
        // Without the reset, a fault or a request count from the previous row would carry over.
        // The log is cleared for the same reason, as the expected lines repeat between rows.
        sim.reset();
        webtest::clearLog();
        pipeline->cache().write("account", "account", kCached);
        // The text is read back through the same helper used after the request, so the later
        // comparison does not depend on how the cache lays out what it stores.
        const auto before = cachedText("account");
        ASSERT_TRUE(before);
        if (!row.fault.empty()) sim.fault("account", row.fault);

        const auto o = run(account(int(row.mode)), 30s);
        ASSERT_TRUE(o.ended());
        if (row.expect == "web" || row.expect == "cache" || row.expect == "default") {
            // These three words mean the stream must complete with exactly one value. With any
            // other text the stream must end in an error that contains it.
            ASSERT_TRUE(o.completed) << o.error;
            ASSERT_EQ(o.values.size(), 1u);
            const auto& v = o.values[0];
            if (row.expect == "cache") {
                EXPECT_EQ(v.app_id, "from-cache");
            } else if (row.expect == "default") {
                EXPECT_EQ(v.app_id, "");
            } else {
                // A live expiry is a time in seconds well above 1000000000, while the seeded entry
                // holds 42.
                EXPECT_GT(v.paid_till, 1000000000);
            }
        } else {
            ASSERT_TRUE(o.errored);
            EXPECT_NE(o.error.find(row.expect), std::string::npos) << o.error;
        }
        // Storing needs both a good reply and a mode that writes. The "empty" fault with
        // RemoteAndStore completes without an error and still leaves the entry as it was.
        const bool stored = row.fault.empty() && (row.mode == M::RemoteAndStore || row.mode == M::RemoteOrLocal);
        if (stored) {
            EXPECT_NE(*cachedText("account"), *before);
        } else {
            EXPECT_EQ(cachedText("account"), before);
        }
        // A failed request is not sent a second time: even when the cache answers in the end, the
        // service has seen exactly one call.
        EXPECT_EQ(accountRequests(), row.mode == M::LocalOnly ? 0 : 1);
        for (const auto& line : row.logs) EXPECT_TRUE(webtest::logContains(line)) << line;
        if (row.fault.empty() && row.mode != M::LocalOnly) {
            EXPECT_TRUE(webtest::logContains("[tkx.web] /account ok, to " + sim.domain));
        }
    }
}

TEST_F(FetchPipelineTest, AMissingEntryFailsWhereItsDefaultWouldPassForData) {
    // Nothing cached: the account fails in the cache-only and fallback modes; the texts,
    // whose empty form is shown as such, still get their default record.
    sim.fault("account", "500");
    // Mode 0 reads only the cache and mode 3 falls back to it. In mode 3 the subscriber gets the
    // cache's own error, not the HTTP 500 that led there.
    for (int mode : {0, 3}) {
        const auto o = run(account(mode));
        ASSERT_TRUE(o.errored) << mode;
        EXPECT_EQ(o.error, "no cached reply for /account");
    }
    const auto texts = run(pipeline->getFromSource<TranslationsResponse>(body, "translations", "translations",
                                                                         parseTranslationsResponse, 0));
    ASSERT_TRUE(texts.completed) << texts.error;
    EXPECT_TRUE(texts.values.at(0).translations.empty());
}

TEST_F(FetchPipelineTest, ModesOutsideTheFourAreRefusedAtCallTime) {
    // The stream is never subscribed to here, so the error must come from the call itself and not
    // arrive later through the stream.
    for (int mode : {-1, 4}) EXPECT_EQ(webtest::errorOf([&] { account(mode); }), "not implemented");
    EXPECT_EQ(accountRequests(), 0);
}

TEST_F(FetchPipelineTest, TheSuccessLineMasksTheDomain) {
    const std::string domain = "api.tkx.test:" + std::to_string(sim.apiPort);
    // The name must carry the simulator's port, and the address list points it at this machine, so
    // the request still reaches the simulator under a name long enough to show the masking.
    settings->setPrimaryScreenPosition(domain, {"127.0.0.1"});
    executer->chooseDomain("");
    ASSERT_EQ(executer->currentDomain(), domain);
    ASSERT_TRUE(run(account(int(RequestMode::RemoteOnly))).completed);
    // The first five characters of the host stay and the rest become one star each: "api.tkx.test"
    // has 12 characters, so "api.t" is followed by 7 stars. The port stays readable.
    EXPECT_TRUE(webtest::logContains("[tkx.web] /account ok, to api.t*******:" + std::to_string(sim.apiPort)));
}

TEST_F(FetchPipelineTest, EachSubscriptionRequestsAndStoresAgain) {
    // One stream object is kept and run twice, which shows that the first reply is not replayed to
    // the second subscriber.
    auto o = account(int(RequestMode::RemoteAndStore));
    EXPECT_TRUE(run(o).completed);
    sim.fault("account", "empty");
    EXPECT_TRUE(run(o).completed);
    EXPECT_EQ(accountRequests(), 2);
    // The first reply stays stored: the second was empty.
    EXPECT_NE(cachedText("account")->find("paid_till"), std::string::npos);
}

// The cache file is replaced (a new inode) at each write.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    // Returns 0 when the file cannot be examined.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(FetchPipelineTest, AReplyEqualToTheStoredOneLeavesTheFileAloneAndAnotherReplacesIt) {
    const std::string path = cachePath();  // (each look at the cache opens it for writing: only here)
    ASSERT_TRUE(run(account(int(RequestMode::RemoteAndStore))).completed);
    const ino_t before = inodeOf(path);
    // RemoteOrLocal also stores good replies, so an unchanged inode means the write was skipped
    // because the text was equal, not because the mode does not write.
    ASSERT_TRUE(run(account(int(RequestMode::RemoteOrLocal))).completed);
    EXPECT_EQ(inodeOf(path), before) << "the same reply again is not written again";

    // The scripted reply differs from the stored one, so the same kind of request now has to
    // replace the file.
    sim.script("account", 200, R"({"paid_till": 7, "app_id": "changed"})");
    ASSERT_TRUE(run(account(int(RequestMode::RemoteAndStore))).completed);
    EXPECT_NE(inodeOf(path), before);
    EXPECT_NE(cachedText("account")->find("changed"), std::string::npos);
}

}  // namespace
}  // namespace repotest
