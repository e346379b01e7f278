// The resolver race against simulated DoH, JSON DNS and DoT resolvers on loopback.
#include "DohSimulator.h"
#include "DotSimulator.h"
#include "UdpDnsSimulator.h"
#include "WebTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"
#include "web/HostResolver.h"
#include "web/ResolverRace.h"
#include "web/WebBuildValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <list>
#include <thread>

namespace {

using namespace webtest;
using websim::ResolverFault;

const std::string kPass = TKX_WEB_TEST_PASSPHRASE;
// The helpers put this name into their entries, and the simulators record the names they are
// asked, so a test can check what was really queried.
const std::string kName = "label0123.disco.tkx.test";

// Runs the race against simulators on loopback and judges it twice: by the values and the ending
// that a Recorder collects, and by the log lines, which tell how each single resolver fared. A
// test fills the entries with doh() and dot() and hands them to race(), which numbers them and
// passes on the test CA. dnsServers has to be set before race() is called, because it is read
// there.
class ResolverRaceTest : public ::testing::Test {
 protected:
    // The log is shared by the whole process, so a line left by an earlier test could otherwise
    // satisfy logContains().
    void SetUp() override { clearLog(); }

    // A DoH (or DoJ) resolver answering with `script`, reached as doh.tkx.test pinned to 127.0.0.1.
    ResolverEntry doh(websim::ResolverScript script, int kind = ResolverEntry::DoH) {
        const auto& ca = tkxtest::TestCa::instance();
        sims.emplace_back(ca.serverCertPath(), ca.serverKeyPath());
        sims.back().setScript(std::move(script));
        ResolverEntry e;
        e.kind = kind;
        // The name is what the server's certificate is checked against, while the address below
        // decides where the connection goes, so no lookup of this name is needed.
        e.host = "doh.tkx.test";
        e.port = sims.back().port();
        e.path = kind == ResolverEntry::DoJ ? "/resolve" : "/dns-query";
        e.ip = "127.0.0.1";
        e.txtRecord = kName;
        return e;
    }

    // With an empty ip the race has to look the host up first, at dnsServers.
    ResolverEntry dot(uint16_t port, const std::string& host, const std::string& ip) {
        ResolverEntry e;
        e.kind = ResolverEntry::DoT;
        e.host = host;
        e.ip = ip;
        e.port = port;
        e.txtRecord = kName;
        return e;
    }

    static websim::ResolverScript good(const std::string& domain, std::chrono::milliseconds delay = 0ms) {
        return {domain, kPass, ResolverFault::None, delay};
    }
    // The domain is filled in even for a failing script, so a resolver that wrongly succeeded
    // would show up as a value.
    static websim::ResolverScript fault(ResolverFault f, std::chrono::milliseconds delay = 0ms) {
        return {"api.tkx.test", kPass, f, delay};
    }

    rx::observable<std::string> race(std::vector<ResolverEntry> list, int timeoutMs = 5000) {
        // Log lines name a resolver by group and index, both counted from 1 here: the third entry
        // of this group is "#1-3". The list is a copy, so the caller's entries keep their index.
        for (size_t i = 0; i < list.size(); ++i) list[i].index = int(i + 1);
        return resolveAllReturnFirst(1, list, timeoutMs, webconfig::opensslProgram(),
                                     tkxtest::TestCa::instance().caBundlePath(), dnsServers);
    }

    // A list builds each simulator in place and leaves it there when more are added. They live as
    // long as the fixture, so late queries still find their server.
    std::list<websim::DohSimulator> sims;
    // Where a DoT resolver without an address is looked up (empty: the system's servers).
    std::string dnsServers;
};

// Four resolvers fail in different ways, one answers at once and one answers 300 ms later. The
// late success is logged but not delivered, and the race completes after it.
TEST_F(ResolverRaceTest, FirstDecodedAnswerWinsAmongFailingResolvers) {
    Recorder<std::string> r(
        race({doh(fault(ResolverFault::NotFound404)), doh(fault(ResolverFault::Empty200)),
              doh(fault(ResolverFault::WrongPayloadKey)), doh(fault(ResolverFault::ServerFailure)),
              doh(good("api.tkx.test:8443")), doh(good("slow.tkx.test", 300ms), ResolverEntry::DoJ)}));
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"api.tkx.test:8443"});
    // Masking keeps the first five characters and the port: "api.tkx.test:8443" becomes "api.t",
    // seven stars and ":8443".
    for (const char* line : {"Resolver #1-1 failed: ", "Resolver #1-2 failed: EMPTY - HTTP 200, no response data",
                             // a wrong key fails to decrypt or, rarely, to parse
                             "Resolver #1-3 failed: ", "Resolver #1-4 failed: DNS response error, RCODE: 2",
                             "Resolver #1-5: SUCCEEDED first - returned payload: api.t*******:8443",
                             "Resolver #1-6: SUCCESS - returned payload: slow.********", "All 6 resolvers completed"})
        EXPECT_TRUE(logContains(line)) << line;
    // Comparing with a list of one name also shows that no resolver was asked twice.
    for (const auto& s : sims) EXPECT_EQ(s.askedNames(), std::vector<std::string>{kName});
    // Payloads and host names reach the log only masked.
    for (const auto& line : logLines()) EXPECT_EQ(line.find("api.tkx.test"), std::string::npos) << line;
}

// The outcome does not depend on which resolver ended last: without a domain the race
// fails, so that the fallback group is asked.
TEST_F(ResolverRaceTest, FailsWhenNoResolverGaveADomainWhicheverEndedLast) {
    // The 404 comes at once and the empty domain 300 ms later, so the last resolver to end is one
    // whose request itself went well.
    Recorder<std::string> r(race({doh(fault(ResolverFault::NotFound404)), doh(good("", 300ms))}));
    const auto o = r.wait();
    EXPECT_TRUE(o.values.empty());
    EXPECT_EQ(o.error, "No valid results from any resolver");
    EXPECT_TRUE(logContains("Resolver #1-2: EMPTY - parseFunc returned empty result. Response length: 0"));
}

TEST_F(ResolverRaceTest, EntriesOfUnknownKindCountAsFailed) {
    ResolverEntry odd = doh(good("api.tkx.test"));
    // The entry points at a working server and just its kind is wrong, so the failure can have no
    // other cause.
    odd.kind = 9;
    Recorder<std::string> alone(race({odd}));
    EXPECT_EQ(alone.wait().error, "No valid results from any resolver");
    EXPECT_TRUE(logContains("Unknown resolver type for #1-1"));

    // The unknown entry fails before the good answer, which takes 100 ms, and must not end the
    // race early.
    Recorder<std::string> mixed(race({odd, doh(good("api.tkx.test", 100ms))}));
    const auto o = mixed.wait();
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"api.tkx.test"});
}

// An empty list is not a failure: the race completes with one empty text, unlike a list whose
// resolvers all fail.
TEST_F(ResolverRaceTest, EmptyListYieldsEmptyText) {
    Recorder<std::string> r(race({}));
    const auto o = r.wait();
    ASSERT_TRUE(o.completed);
    EXPECT_EQ(o.values, std::vector<std::string>{""});
    EXPECT_TRUE(logContains("resolveAllReturnFirst called with empty resolvers list"));
    // An ordinary completion must not go through the path that cancels resolvers.
    EXPECT_FALSE(logContains("Unsubscribed! Cancelling"));
}

TEST_F(ResolverRaceTest, RequestFailuresBecomeResultLines) {
    ResolverEntry noName = doh(good("api.tkx.test"));
    noName.txtRecord.clear();
    // The same test CA issues this certificate, so the chain is accepted and the mismatch of the
    // host name is what fails.
    const auto otherCert = tkxtest::TestCa::instance().issue({"other.invalid"});
    sims.emplace_back(otherCert.certPath, otherCert.keyPath);
    sims.back().setScript(good("api.tkx.test"));
    const uint16_t wrongCertPort = sims.back().port();
    // The copy still asks for doh.tkx.test; with the query name restored and the port changed, the
    // certificate is the one thing wrong with it.
    ResolverEntry wrongName = noName;
    wrongName.txtRecord = kName;
    wrongName.port = wrongCertPort;
    ResolverEntry endless = doh(fault(ResolverFault::EndlessBody));
    // The long timeout lets the endless body reach the size limit first; a short one could end
    // that query with a timeout instead.
    Recorder<std::string> r(race({noName, wrongName, endless}, 20000));
    const auto o = r.wait(30s);
    EXPECT_EQ(o.error, "No valid results from any resolver");
    EXPECT_TRUE(logContains("Resolver #1-1 failed: txtRecord is empty"));
    EXPECT_TRUE(logContains("Resolver #1-2 failed: ERROR - "));
    // The endless body has no announced size: the limit is enforced while it arrives.
    EXPECT_TRUE(logContains("Resolver #1-3 failed: ERROR - Maximum file size exceeded"));
}

TEST_F(ResolverRaceTest, UnsubscribingAfterTheWinnerCancelsTheRest) {
    websim::DotSimulator dotSim(tkxtest::TestCa::instance().serverCertPath(),
                                tkxtest::TestCa::instance().serverKeyPath());
    dotSim.setScript(fault(ResolverFault::Hang));
    Recorder<std::string> r(race(
        {doh(fault(ResolverFault::Hang)), dot(dotSim.port(), "dot.tkx.test", "127.0.0.1"), doh(good("api.tkx.test"))},
        10000));
    // Two resolvers hang, so the race is still open when the winner's value arrives; waiting for
    // its end would last until the timeout.
    const auto first = r.waitForValue();
    ASSERT_EQ(first.values, std::vector<std::string>{"api.tkx.test"});
    // The DoT query must have reached its server before the cancellation, or there might be no
    // running worker to cancel.
    ASSERT_TRUE(spinUntil([&] { return dotSim.askedNames().size() == 1; }, 20s));
    r.unsubscribe();
    // The count covers the whole list, including the winner, which has already answered.
    EXPECT_TRUE(logContains("Unsubscribed! Cancelling all 3 resolvers..."));
    EXPECT_TRUE(logContains("All resolvers cancelled"));
    // The worker's line may be written a little later on another thread, so it is waited for,
    // unlike the two lines above.
    EXPECT_TRUE(spinUntil([] { return logContains("DoTOpenSSLWorker::cancel"); }));
    const auto o = r.snapshot();
    // After unsubscribing, the subscriber hears neither a completion nor an error.
    EXPECT_FALSE(o.completed || o.errored);
}

TEST_F(ResolverRaceTest, DotResolverWithoutAddressIsResolvedFirst) {
    websim::UdpDnsSimulator dns;
    // Of the two addresses the first one is used, as the log line checked below shows.
    dns.setRecord("dot.tkx.test", {"127.0.0.1", "127.0.0.2"});
    dnsServers = "127.0.0.1:" + std::to_string(dns.port());
    websim::DotSimulator dotSim(tkxtest::TestCa::instance().serverCertPath(),
                                tkxtest::TestCa::instance().serverKeyPath());
    dotSim.setScript(good("api.tkx.test"));
    // Both entries lead to the same simulator port, but missing.tkx.test has no record, so the
    // second fails at its lookup and leaves the race to the first.
    Recorder<std::string> r(race({dot(dotSim.port(), "dot.tkx.test", ""), dot(dotSim.port(), "missing.tkx.test", "")}));
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"api.tkx.test"});
    EXPECT_TRUE(logContains("Using resolved IP: 127.0.0.1 for dot.t*******"));
    EXPECT_TRUE(logContains("Resolver #1-2 failed: DNS resolved to 0 addresses"));
}

// The queries share what they read of the CA bundle; a bundle changed in place is read again,
// so that neither a stale trust nor a stale distrust outlives the file.
TEST_F(ResolverRaceTest, TheCaBundleIsReadAgainWhenItChanges) {
    tkxtest::TempDir dir;
    const std::string bundle = dir.file("bundle.pem");
    const auto readFile = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // This certificate carries the right host name but is not the one the server presents, nor its
    // issuer, so a bundle holding it alone must not make the server trusted.
    const std::string stranger = readFile(tkxtest::TestCa::instance().issueSelfSigned({"doh.tkx.test"}).certPath);
    const ResolverEntry answering = doh(good("api.tkx.test"));
    // The expected result flips at the second, third and fifth step, so a bundle remembered from
    // the step before would fail the test in either direction. The fourth step checks that a
    // bundle without any certificate grants no trust.
    const struct {
        std::string content;
        bool trusted;
    } cases[] = {{stranger, false},
                 {tkxtest::TestCa::instance().caPem(), true},
                 {stranger, false},
                 {"not a certificate", false},
                 {tkxtest::TestCa::instance().caPem(), true}};
    for (const auto& c : cases) {
        {
            // The inner block closes the stream, so the new content is on disk before the race
            // opens the file.
            std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
            out << c.content;
        }
        ResolverEntry entry = answering;
        entry.index = 1;
        // The race is called directly because the fixture's race() passes the CA's own bundle. The
        // entry is pinned to an address, so no DNS servers are needed.
        Recorder<std::string> r(resolveAllReturnFirst(1, {entry}, 5000, webconfig::opensslProgram(), bundle));
        const auto o = r.wait();
        if (c.trusted) {
            EXPECT_EQ(o.values, std::vector<std::string>{"api.tkx.test"}) << o.error;
        } else {
            EXPECT_TRUE(o.values.empty()) << c.content.substr(0, 40);
            EXPECT_EQ(o.error, "No valid results from any resolver");
        }
    }
}

// The subscriber's own work (the domain choice, its requests) runs without the race's
// lock: another resolver that fails meanwhile is handled and released at once.
TEST_F(ResolverRaceTest, SubscriberRunsWithoutHoldingUpOtherResolvers) {
    websim::UdpDnsSimulator dns;
    // The lookup of this name gets no answer, so the DoT entry fails at the 1000 ms timeout, while
    // the subscriber is still busy with the first value.
    dns.setSilent("silent.tkx.test");
    dnsServers = "127.0.0.1:" + std::to_string(dns.port());
    // The callbacks hold shared copies of both flags, so one that runs after the test body has
    // ended still writes to valid memory.
    auto sawOtherReleased = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The failing lookup is released (its cancellation logged) only after the race's
    // handler of its error has returned.
    race({doh(good("api.tkx.test")), dot(853, "silent.tkx.test", "")}, 1000)
        .subscribe(
            [sawOtherReleased](const std::string&) {
                // The subscriber blocks on purpose, for at most 10 s. If the race held its lock
                // meanwhile, the other resolver's error could not be handled, the awaited line
                // would stay away and the flag would remain false.
                const auto deadline = std::chrono::steady_clock::now() + 10s;
                while (std::chrono::steady_clock::now() < deadline && !logContains("DNS resolution cancelled (c-ares)"))
                    std::this_thread::sleep_for(5ms);
                *sawOtherReleased = logContains("DNS resolution cancelled (c-ares)");
            },
            [done](rx::error_ptr) { *done = true; }, [done] { *done = true; });
    // The limit is well above the subscriber's own 10 s, so even a failing run gets to the check
    // below.
    ASSERT_TRUE(spinUntil([done] { return done->load(); }, 30s));
    EXPECT_TRUE(*sawOtherReleased);
}

}  // namespace
