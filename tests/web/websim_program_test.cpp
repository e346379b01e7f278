// The simulator program used by the demo: it starts, reports its ports, and its
// resolvers publish the domain it was given.
#include "WebTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/TestCa.h"
#include "web/ResolverRace.h"
#include "web/WebBuildValues.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace webtest;

TEST(WebsimProgram, ServesDohAndDotWithTheGivenDomain) {
    const auto& ca = tkxtest::TestCa::instance();
    tkxtest::ChildProcess sim;
    sim.start(TKX_WEBSIM_PROGRAM, {"--cert", ca.serverCertPath(), "--key", ca.serverKeyPath(), "--domain",
                                   "api.tkx.test:9443", "--passphrase", TKX_WEB_TEST_PASSPHRASE});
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
}

}  // namespace
