// The repository's two data sources: the web API through the executer, and the INI cache.
#include "WebApiSimulator.h"
#include "WebExecuterFixture.h"
#include "web/CacheDataSource.h"
#include "web/WebDataSource.h"

namespace {

using namespace webtest;

class DataSourcesTest : public WebExecuterFixture {};

TEST_F(DataSourcesTest, WebSourcePostsWithItsOneContentTypeAndKeepsNothing) {
    // The simulator serves with the test CA's certificate, which the executer accepts because its
    // CA bundle is that CA's.
    websim::WebApiSimulator api(tkxtest::TestCa::instance().serverCertPath(),
                                tkxtest::TestCa::instance().serverKeyPath());
    api.reply("obfs/xray", 200, "reply");
    const std::string domain = "api.tkx.test:" + std::to_string(api.port());
    // Has to be stored before chooseDomain(), which is given no domain here and must take the
    // primary one from the settings for the request to reach the simulator.
    settings->setPrimaryScreenPosition(domain, {"127.0.0.1"});
    makeExecuter();
    executer->chooseDomain("");

    WebDataSource web(executer);
    // The key becomes the path and the third argument the body, as the checks below show; the
    // group leaves no trace in the request.
    Recorder<std::string> r(web.read("group-ignored", "obfs/xray", R"({"token":"t"})"));
    const auto o = r.wait(15s);
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"reply"});
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/obfs/xray");
    EXPECT_EQ(requests[0].body, R"({"token":"t"})");
    EXPECT_EQ(requests[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(requests[0].contentType, "text/html; charset=UTF-8");

    web.write("g", "k", "v");
    web.remove("k", "g");
    web.removeGroup("g");
    // Still the one request from the read: writing and removing send nothing.
    EXPECT_EQ(api.requests().size(), 1u);
}

TEST_F(DataSourcesTest, CacheSourceReadsWritesAndClearsEverythingOnRemoveGroup) {
    CacheDataSource cache;
    auto read = [&](const std::string& group, const std::string& key) {
        Recorder<std::string> r(cache.read(group, key, "ignored body"));
        return r.wait().values;
    };
    // A key that isn't there reads as one empty text, not as a stream without values.
    EXPECT_EQ(read("account", "account"), std::vector<std::string>{""});
    cache.write("account", "account", "{\"a\":1}");
    cache.write("chat", "history", "kept by another user of the file");
    EXPECT_EQ(read("account", "account"), std::vector<std::string>{"{\"a\":1}"});
    cache.remove("account", "account");
    EXPECT_EQ(read("account", "account"), std::vector<std::string>{""});
    cache.write("account", "account", "again");
    // Names only the "account" group, yet the "chat" entry is gone afterwards too: removing a
    // group empties the whole cache.
    cache.removeGroup("account");
    EXPECT_EQ(read("chat", "history"), std::vector<std::string>{""});
}

}  // namespace
