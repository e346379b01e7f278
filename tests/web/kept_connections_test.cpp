// Connections kept between web-API requests: a request goes on a kept connection only while the
// server still keeps it, and one the service may not receive twice never goes on one. Against the
// web-API simulator, which closes idle connections after its keep-alive as a TLS server does
// (the close alert, then the end of the stream), behind a latency line (no delay) that sees what
// goes over each connection.
#include "LatencyLine.h"
#include "WebApiSimulator.h"
#include "WebExecuterFixture.h"
#include "web/WebDataSource.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace webtest;

class KeptConnectionTest : public WebExecuterFixture {
 protected:
    // The simulator closing connections idle for `keepAliveSeconds`, reached through the line.
    void start(int keepAliveSeconds) {
        const auto& ca = tkxtest::TestCa::instance();
        api = std::make_unique<websim::WebApiSimulator>(ca.serverCertPath(), ca.serverKeyPath(), 0, keepAliveSeconds);
        line = std::make_unique<simnet::LatencyLine>(api->port(), std::make_shared<simnet::RoundTrip>(0));
        settings->setPrimaryScreenPosition("api.tkx.test:" + std::to_string(line->port()), {"127.0.0.1"});
        makeExecuter();
        executer->chooseDomain("");
        api->reply("translations", 200, "{}");
        api->reply("promo", 200, "{}");
    }

    void TearDown() override {
        WebExecuterFixture::TearDown();
        if (line) line->stop();
        if (api) api->stop();
    }

    Outcome<std::string> read(const std::string& path) {
        Recorder<std::string> r(WebDataSource(executer).read("", path, "{}"));
        return r.wait(15s);
    }

    // A request the service may not receive twice, as the promo code's is.
    Outcome<std::string> applyPromo() {
        Recorder<std::string> r(executer->request({"promo", R"({"promo":"WELCOME7"})", {}}));
        return r.wait(15s);
    }

    std::size_t received(const std::string& path) const {
        const auto all = api->requests();
        return std::size_t(std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.path == path; }));
    }

    std::unique_ptr<websim::WebApiSimulator> api;
    std::unique_ptr<simnet::LatencyLine> line;
};

TEST_F(KeptConnectionTest, ARequestAfterTheServerClosedTheIdleConnectionGoesOutOnceOnANewOne) {
    start(1);
    const auto first = read("translations");
    ASSERT_TRUE(first.completed) << first.error;
    ASSERT_EQ(line->connections(), 1);
    ASSERT_TRUE(tkxtest::spinUntil([&] { return line->closedByServer() == 1; }, 20s))
        << "the server closes the connection once it has been idle for its keep-alive";

    const auto after = read("translations");
    ASSERT_TRUE(after.completed) << after.error;
    EXPECT_EQ(line->sendsAfterServerClosed(), 0) << "the request went into the connection the server had closed";
    EXPECT_EQ(line->connections(), 2);
    const auto all = api->requests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].connection, all[1].connection);
}

TEST_F(KeptConnectionTest, ARequestTheServiceMayNotReceiveTwiceIsNeverSentAgain) {
    start(5);
    const auto kept = read("translations");
    ASSERT_TRUE(kept.completed) << kept.error;
    ASSERT_EQ(line->connections(), 1);

    // The connection ends after the service has the request, before a byte of the reply: on a
    // kept connection libcurl would send it again on a new one.
    api->setFault("promo", websim::ApiFault::Hangup, 1);
    const auto promo = applyPromo();
    EXPECT_TRUE(promo.errored) << "the failure is told";
    EXPECT_EQ(received("/promo"), 1u);
    EXPECT_EQ(line->connections(), 2) << "on a connection of its own";

    // Told, the user may try again: once more, and once only.
    const auto again = applyPromo();
    ASSERT_TRUE(again.completed) << again.error;
    EXPECT_EQ(received("/promo"), 2u);
    std::set<int> connections;
    for (const auto& r : api->requests()) connections.insert(r.connection);
    EXPECT_EQ(connections.size(), 3u) << "each promo request went on a new connection";
}

}  // namespace
