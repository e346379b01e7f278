// Host resolution with c-ares against a plain DNS server on loopback.
#include "UdpDnsSimulator.h"
#include "WebTestSupport.h"
#include "web/HostResolver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace webtest;

// The threads of this process; each lookup has a worker thread of its own.
std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class HostResolverTest : public ::testing::Test {
 protected:
    void SetUp() override {
        dns.setRecord("multi.tkx.test", {"127.0.0.3", "127.0.0.1", "127.0.0.2"});
        dns.setRecord("v6only.tkx.test", {});
        dns.setSilent("silent.tkx.test");
        clearLog();
    }

    // A lookup of the test's DNS server.
    rx::observable<std::vector<std::string>> lookUp(const std::string& host, int timeoutMs) const {
        return resolveHost(host, timeoutMs, "127.0.0.1:" + std::to_string(dns.port()));
    }

    websim::UdpDnsSimulator dns;
};

TEST_F(HostResolverTest, DeliversEveryAddressInOrder) {
    Recorder<std::vector<std::string>> r(lookUp("multi.tkx.test", 10000));
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    ASSERT_EQ(o.values.size(), 1u);
    EXPECT_EQ(o.values[0], (std::vector<std::string>{"127.0.0.3", "127.0.0.1", "127.0.0.2"}));
    EXPECT_TRUE(spinUntil([] { return logContains("DNS resolution cancelled (c-ares)"); }));
}

TEST_F(HostResolverTest, LiteralAddressNeedsNoServer) {
    const int before = dns.questionCount();
    Recorder<std::vector<std::string>> r(lookUp("127.0.0.9", 10000));
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values.at(0), std::vector<std::string>{"127.0.0.9"});
    EXPECT_EQ(dns.questionCount(), before);
}

TEST_F(HostResolverTest, NamesWithoutAddressesFail) {
    for (const char* name : {"missing.tkx.test", "v6only.tkx.test"}) {
        SCOPED_TRACE(name);
        Recorder<std::vector<std::string>> r(lookUp(name, 10000));
        const auto o = r.wait();
        EXPECT_TRUE(o.errored);
        EXPECT_EQ(o.error, "DNS resolved to 0 addresses");
        EXPECT_TRUE(o.values.empty());
    }
    EXPECT_TRUE(logContains("c-ares resolution failed: "));
}

TEST_F(HostResolverTest, TimesOutWhenNoAnswerComes) {
    Recorder<std::vector<std::string>> r(lookUp("silent.tkx.test", 300));
    const auto o = r.wait();
    EXPECT_EQ(o.error, "DNS resolution timeout");
    EXPECT_TRUE(spinUntil([] { return logContains("DNS callback ignored (cancelled)"); }));
}

// Cancelling only flags the lookup: the worker alone touches the channel, so many
// cancellations racing the workers stay clean (run this under ThreadSanitizer too).
TEST_F(HostResolverTest, UnsubscribingDeliversNoErrorAndEndsTheWorker) {
    const std::size_t threadsBefore = threadCount();
    std::vector<std::unique_ptr<Recorder<std::vector<std::string>>>> lookups;
    for (int i = 0; i < 20; ++i) {
        lookups.push_back(std::make_unique<Recorder<std::vector<std::string>>>(
            lookUp(i % 2 ? "silent.tkx.test" : "multi.tkx.test", 10000)));
        lookups.back()->unsubscribe();
    }
    EXPECT_TRUE(spinUntil([] { return logContains("DNS resolution cancelled (c-ares)"); }));
    // Once every worker has ended nothing can be delivered any more.
    ASSERT_TRUE(spinUntil([&] { return threadCount() <= threadsBefore; })) << threadCount() << " threads";
    for (auto& l : lookups) EXPECT_FALSE(l->snapshot().errored) << l->snapshot().error;
}

}  // namespace
