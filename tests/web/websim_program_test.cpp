// The simulator program used by the demo: it starts, reports its ports, and its
// resolvers publish the domain it was given; far away (--rtt-ms) it serves the same through
// its lines, and its round trip changes at run time.
#include "WebTestSupport.h"
#include "common/requests.h"
#include "testsupport/Process.h"
#include "testsupport/TestCa.h"
#include "web/ResolverRace.h"
#include "web/WebBuildValues.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace webtest;

// POST of `body` to the simulator's control path: "200", or the error's text.
std::string control(int apiPort, const std::string& path, const std::string& body) {
    requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
    Recorder<std::string> r(
        requests::post("https://127.0.0.1:" + std::to_string(apiPort) + "/_sim/" + path, body, {}, 5000));
    const auto o = r.wait();
    return o.completed ? "200" : o.error;
}

TEST(WebsimProgram, ServesDohAndDotWithTheGivenDomainNearAndFarAway) {
    for (const bool far : {false, true}) {
        SCOPED_TRACE(far ? "far away" : "near");
        const auto& ca = tkxtest::TestCa::instance();
        tkxtest::ChildProcess sim;
        std::vector<std::string> args = {"--cert",   ca.serverCertPath(), "--key",        ca.serverKeyPath(),
                                         "--domain", "api.tkx.test:9443", "--passphrase", TKX_WEB_TEST_PASSPHRASE};
        if (far) args.insert(args.end(), {"--rtt-ms", "10"});
        sim.start(TKX_WEBSIM_PROGRAM, args);
        ASSERT_TRUE(sim.waitForOutput("websim api=", 10s)) << sim.output();
        ASSERT_TRUE(sim.waitForOutput("dns=", 10s)) << sim.output();
        std::smatch m;
        const std::string out = sim.output();
        ASSERT_TRUE(std::regex_search(out, m, std::regex("api=(\\d+) doh=(\\d+) dot=(\\d+) dns=(\\d+)"))) << out;

        ResolverEntry doh;
        doh.index = 1;
        doh.kind = ResolverEntry::DoH;
        doh.host = "doh.tkx.test";
        doh.ip = "127.0.0.1";
        doh.port = std::stoi(m[2]);
        doh.path = "/dns-query";
        doh.txtRecord = "any.disco.tkx.test";
        ResolverEntry dot = doh;
        dot.index = 2;
        dot.kind = ResolverEntry::DoT;
        dot.host = "dot.tkx.test";
        dot.port = std::stoi(m[3]);
        dot.path.clear();
        for (const auto& entry : {doh, dot}) {
            Recorder<std::string> r(
                resolveAllReturnFirst(1, {entry}, 10000, webconfig::opensslProgram(), ca.caBundlePath()));
            const auto o = r.wait();
            ASSERT_TRUE(o.completed) << o.error;
            EXPECT_EQ(o.values, std::vector<std::string>{"api.tkx.test:9443"});
        }

        // The round trip changes at run time where there is a line to change it on.
        const int apiPort = std::stoi(m[1]);
        if (far) {
            EXPECT_EQ(control(apiPort, "rtt", R"({"rtt_ms": 0})"), "200");
            EXPECT_NE(control(apiPort, "rtt", R"({"rtt_ms": -1})").find("HTTP 400"), std::string::npos);
        } else {
            EXPECT_NE(control(apiPort, "rtt", R"({"rtt_ms": 50})").find("HTTP 409"), std::string::npos);
        }
    }
}

}  // namespace
