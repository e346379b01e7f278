// The web-API simulator's faults that a connection attempt meets, driven through its control
// path as a test in another process drives it: a sign-out answer on the paths of the Config's
// requests for a number of requests (counted per path) or until ended, and a reply made late
// by a delay per path, a normal one or a fault's.
#include "WebApiSimulator.h"
#include "WebTestSupport.h"
#include "common/requests.h"
#include "testsupport/TestCa.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace webtest;
using json = nlohmann::json;

// The paths of the Config's requests.
const std::vector<std::string> kConfigPaths = {"account", "web-token", "hosts-win", "wg", "obfs/xray", "obfs/t2s"};
const char* const kSignedOut = R"({"error":true,"logged":false,"message":"Session expired"})";

class WebsimFaults : public ::testing::Test {
 protected:
    void SetUp() override {
        const auto& ca = tkxtest::TestCa::instance();
        requests::setCaBundlePath(ca.caBundlePath());
        api = std::make_unique<websim::WebApiSimulator>(ca.serverCertPath(), ca.serverKeyPath());
        for (const auto& path : kConfigPaths) api->reply(path, 200, normalBody(path));
    }

    void TearDown() override { api->stop(); }

    static std::string normalBody(const std::string& path) { return json{{"error", false}, {"path", path}}.dump(); }

    // What the simulator answered a POST of `body` to `path`.
    Outcome<std::string> post(const std::string& path, const std::string& body = "{}") {
        Recorder<std::string> r(
            requests::post("https://127.0.0.1:" + std::to_string(api->port()) + "/" + path, body, {}, 20000));
        return r.wait(30s);
    }

    // The body of the reply to `path`, or the error.
    std::string answer(const std::string& path) {
        const auto o = post(path);
        return o.completed && !o.values.empty() ? o.values.back() : "error: " + o.error;
    }

    void fault(const json& body) {
        const auto o = post("_sim/fault", body.dump());
        ASSERT_TRUE(o.completed) << o.error;
    }

    std::unique_ptr<websim::WebApiSimulator> api;
};

TEST_F(WebsimFaults, ASignOutAnswersTheConfigsPathsForSomeRequestsOrUntilEnded) {
    fault({{"paths", kConfigPaths}, {"fault", "logout"}, {"times", 2}});
    for (int round = 0; round < 3; ++round)
        for (const auto& path : kConfigPaths)
            EXPECT_EQ(answer(path), round < 2 ? kSignedOut : normalBody(path)) << path << ", request " << round + 1;

    // Until ended: by "none" on one path, by a reset on the rest.
    fault({{"paths", kConfigPaths}, {"fault", "logout"}});
    for (int round = 0; round < 3; ++round) EXPECT_EQ(answer("wg"), kSignedOut);
    fault({{"path", "wg"}, {"fault", "none"}});
    EXPECT_EQ(answer("wg"), normalBody("wg"));
    EXPECT_EQ(answer("account"), kSignedOut);
    ASSERT_TRUE(post("_sim/reset").completed);
    api->reply("account", 200, normalBody("account"));
    EXPECT_EQ(answer("account"), normalBody("account"));

    EXPECT_TRUE(post("_sim/fault", json{{"path", "wg"}, {"fault", "logout"}, {"times", -1}}.dump()).errored);
}

TEST_F(WebsimFaults, ASlowReplyComesLateOnItsPath) {
    using Clock = std::chrono::steady_clock;
    fault({{"path", "wg"}, {"fault", "slow"}, {"delay_ms", 400}, {"times", 1}});
    fault({{"path", "hosts-win"}, {"fault", "logout"}, {"delay_ms", 300}, {"times", 1}});
    const struct {
        std::string path, body;
        int lateMs;
    } cases[] = {
        {"wg", normalBody("wg"), 400},
        {"hosts-win", kSignedOut, 300},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        EXPECT_EQ(answer(c.path), c.body) << c.path;
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(c.lateMs)) << c.path;
        EXPECT_EQ(answer(c.path), normalBody(c.path)) << c.path << ": once";
    }

    // A simulator that stops does not wait the delay out.
    fault({{"path", "account"}, {"fault", "slow"}, {"delay_ms", 600000}});
    const std::string url = "https://127.0.0.1:" + std::to_string(api->port()) + "/account";
    auto slow = std::async(std::launch::async, [url] {
        try {
            requests::post(url, "{}", {}, 600000).as_blocking().first();
        } catch (const std::exception&) {
        }
    });
    ASSERT_TRUE(spinUntil([&] {
        const auto all = api->requests();
        return !all.empty() && all.back().path == "/account";
    }));
    api->stop();
    EXPECT_EQ(slow.wait_for(30s), std::future_status::ready);
}

}  // namespace
