// API-domain discovery: the two resolver groups, the fallback between them, the domain
// choice that follows, and an end-to-end run against unbound as DoT and DoH resolver.
#include "DohSimulator.h"
#include "WebExecuterFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"
#include "web/ResolverLists.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <set>

namespace {

using namespace webtest;
using websim::ResolverFault;

// The simulators' scripts and the OpenSSL tool encrypt with this same passphrase, so discovery can
// read both.
const std::string kPass = TKX_WEB_TEST_PASSPHRASE;

class DiscoveryTest : public WebExecuterFixture {
 protected:
    // A group of DoH simulators answering with the given scripts.
    std::vector<ResolverEntry> group(std::list<websim::DohSimulator>& sims,
                                     const std::vector<websim::ResolverScript>& scripts, const std::string& txtName) {
        std::vector<ResolverEntry> list;
        for (const auto& s : scripts) {
            // A std::list builds each simulator in place and does not move it when more are added.
            sims.emplace_back(tkxtest::TestCa::instance().serverCertPath(),
                              tkxtest::TestCa::instance().serverKeyPath());
            sims.back().setScript(s);
            ResolverEntry e;
            // Indices start at 1: with the list still empty, the first entry gets 0 + 1.
            e.index = int(list.size() + 1);
            e.kind = ResolverEntry::DoH;
            e.host = "doh.tkx.test";
            e.ip = "127.0.0.1";
            e.port = sims.back().port();
            e.path = "/dns-query";
            e.txtRecord = txtName;
            list.push_back(e);
        }
        return list;
    }

    // Keeps copies of the scripts and starts a group's simulators only when the executer asks for
    // that group's list. An untouched group therefore has no simulators, which is how a test can
    // tell that it was not asked.
    void useGroups(std::vector<websim::ResolverScript> first, std::vector<websim::ResolverScript> second) {
        resolverLists = [this, first, second](int number, const std::string& name) {
            return number == 1 ? group(groupOne, first, name) : group(groupTwo, second, name);
        };
    }

    static websim::ResolverScript good(const std::string& domain) { return {domain, kPass}; }
    // Carries a usable domain and the right passphrase, so that if the answer is rejected, the
    // fault alone is the reason.
    static websim::ResolverScript fault(ResolverFault f) { return {"x.tkx.test", kPass, f}; }

    // The name a discovery is expected to ask for. It takes the label from the executer, so
    // makeExecuter() must have run.
    std::string txtName() const { return executer->lookupLabel() + "." + TKX_WEB_TEST_DISCOVERY_ZONE; }

    std::list<websim::DohSimulator> groupOne;
    std::list<websim::DohSimulator> groupTwo;
};

TEST_F(DiscoveryTest, FirstGroupAnswersAndTheSecondIsNotAsked) {
    makeExecuter();
    // One good answer is enough for a group, even next to a resolver that fails.
    useGroups({fault(ResolverFault::NotFound404), good("api.tkx.test")}, {good("other.tkx.test")});
    Recorder<std::string> r(executer->discoverDomain());
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"api.tkx.test"});
    EXPECT_EQ(executer->currentDomain(), "api.tkx.test");
    EXPECT_TRUE(executer->isDomainReady());
    // The second group's list was never requested, or its simulator would be here.
    EXPECT_TRUE(groupTwo.empty());
    // Both resolvers were asked exactly once, the failing one included.
    for (const auto& s : groupOne) EXPECT_EQ(s.askedNames(), std::vector<std::string>{txtName()});
}

TEST_F(DiscoveryTest, FailedFirstGroupFallsBackToTheSecondWithTheSameName) {
    makeExecuter();
    // An answer that carries an empty domain counts as a failure, so neither resolver of the first
    // group is of use and the second group is tried.
    useGroups({fault(ResolverFault::NotFound404), good("")}, {fault(ResolverFault::Empty200), good("b.tkx.test")});
    Recorder<std::string> r(executer->discoverDomain());
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"b.tkx.test"});
    EXPECT_EQ(executer->currentDomain(), "b.tkx.test");
    // The label is not drawn anew for the second group: its resolvers see the same name.
    for (const auto& s : groupTwo) EXPECT_EQ(s.askedNames(), std::vector<std::string>{txtName()});
}

TEST_F(DiscoveryTest, BothGroupsFailingYieldsTheEmptyTextAndTheFallbackDomain) {
    makeExecuter();
    useGroups({fault(ResolverFault::WrongPayloadKey)}, {fault(ResolverFault::ServerFailure)});
    Recorder<std::string> r(executer->discoverDomain());
    const auto o = r.wait();
    ASSERT_TRUE(o.completed) << o.error;
    // A discovery without a result is not an error: it emits one empty text and completes, and the
    // domain choice then takes the default.
    EXPECT_EQ(o.values, std::vector<std::string>{""});
    EXPECT_TRUE(executer->isDomainReady());
    EXPECT_EQ(executer->currentDomain(), TKX_WEB_TEST_DEFAULT_DOMAIN);
    EXPECT_TRUE(logContains("WebExecuter use default domain:"));
}

TEST_F(DiscoveryTest, AFailingDomainChoiceEndsTheDiscoveryWithItsError) {
    // Fails at the point where the domain choice reads the stored domain, after the resolvers have
    // had their turn.
    class BrokenSettings : public ProdSettingsRepository {
     public:
        std::pair<std::string, std::vector<std::string>> primaryScreenPosition() override {
            throw std::runtime_error("settings unavailable");
        }
    };
    WebServices given = testWebServices(std::make_shared<BrokenSettings>(), loop->observe_on_run_loop());
    // Empty lists for both groups, so discovery finds nothing without any network and goes on to
    // the domain choice.
    given.resolverLists = [](int, const std::string&) { return std::vector<ResolverEntry>{}; };
    executer = std::make_shared<WebExecuter>(given);
    Recorder<std::string> r(executer->discoverDomain());
    const auto o = r.wait();
    EXPECT_EQ(o.error, "settings unavailable");
    EXPECT_TRUE(o.values.empty());
    // Ready is set even though the choice failed, so readiness tells that the attempt is over, not
    // that a domain was found.
    EXPECT_TRUE(executer->isDomainReady());
}

// Calls the list functions directly, without an executer. Two lists made for the same name show
// which entries are fixed and which change from call to call.
TEST(ResolverLists, BuiltInListsAndFreshRandomLabels) {
    const auto a = primaryResolverList("n.tkx.test");
    const auto b = primaryResolverList("n.tkx.test");
    ASSERT_EQ(a.size(), 9u);
    const int kinds[9] = {2, 0, 0, 2, 0, 2, 0, 0, 0};
    const int ports[9] = {443, 443, 443, 443, 443, 443, 179, 443, 8443};
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // The index is the place in the list counted from 1, so a[0] has index 1 and a[8] has 9.
        EXPECT_EQ(a[i].index, int(i + 1));
        EXPECT_EQ(a[i].kind, kinds[i]);
        EXPECT_EQ(a[i].port, ports[i]);
        EXPECT_EQ(a[i].txtRecord, "n.tkx.test");
        EXPECT_TRUE(a[i].ip.empty());
    }
    EXPECT_EQ(a[1].host, "doh2.tkx.test");
    EXPECT_EQ(a[0].path, "/resolve");
    // The last three hosts have a label of ten characters before ".tkx.test", 19 in all. It is
    // drawn anew on each call, so the same place differs between the two lists.
    for (size_t i = 6; i < 9; ++i) {
        EXPECT_EQ(a[i].host.size(), std::string("0123456789.tkx.test").size());
        EXPECT_EQ(a[i].path, "/resolve");
        EXPECT_NE(a[i].host, b[i].host);
    }
    // The three labels must also differ from each other within one list; a repeated one would
    // shrink the set to 2.
    EXPECT_EQ(std::set<std::string>({a[6].host, a[7].host, a[8].host}).size(), 3u);

    const auto f = fallbackResolverList("n.tkx.test");
    ASSERT_EQ(f.size(), 6u);
    const int fkinds[6] = {0, 0, 1, 1, 0, 1};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(f[i].kind, fkinds[i]);
        // Kind 1 goes with port 853, the DNS-over-TLS port, and has no path; kind 0 uses 443 and
        // has one. So f[2] must be on 853 with an empty path, and f[0] on 443 with a path.
        EXPECT_EQ(f[i].port, fkinds[i] == 1 ? 853 : 443);
        EXPECT_EQ(f[i].path.empty(), fkinds[i] == 1);
    }
    EXPECT_EQ(f[2].ip, "127.0.0.1");
    EXPECT_TRUE(f[3].ip.empty());
    EXPECT_EQ(discoveryZone(), TKX_WEB_TEST_DISCOVERY_ZONE);
}

// Lets the kernel choose: binding to port 0 assigns a free port, getsockname() reads it back, and
// closing the socket frees it for the server started afterwards.
uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, which leaves the port at 0, the request for any free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is stored in network byte order and has to be turned round for use as a number.
    return ntohs(addr.sin_port);
}

// unbound, configured independently of our code, publishes a payload made by the OpenSSL
// command-line tool; discovery reads it over DNS-over-TLS and DNS-over-HTTPS.
TEST_F(DiscoveryTest, EndToEndAgainstUnbound) {
    const std::string unbound = TKX_UNBOUND_PROGRAM;
    // A build that didn't find the program leaves the path empty or with NOTFOUND in it; the test
    // is then skipped, not failed.
    if (unbound.empty() || unbound.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "unbound is not installed";
    // Comes before the configuration is written, because txtName() needs the executer's label.
    makeExecuter();
    const std::string domain = "api.tkx.test:8443";
    // With -a and -A the result is base64 on a single line, as the quoted TXT text needs. The 26
    // bytes of JSON are padded to 32, and 16 bytes of salt header make 48, so the text has 64
    // characters, well below the 255 a TXT string can hold. The domain is published with a closing
    // dot, which discovery has to remove.
    std::string payload = runTool(
        "openssl", {"enc", "-aes-256-cbc", "-md", "sha256", "-salt", "-a", "-A", "-pass", std::string("pass:") + kPass},
        "{\"h\":\"" + domain + ".\"}");
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) payload.pop_back();

    tkxtest::TempDir dir;
    const uint16_t tlsPort = freeLoopbackPort();
    const uint16_t httpsPort = freeLoopbackPort();
    // Plain DNS gets a port of its own too, as the standard port 53 would normally need extra
    // rights.
    const uint16_t plainPort = freeLoopbackPort();
    const auto& ca = tkxtest::TestCa::instance();
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before unbound reads it.
    std::ofstream(dir.file("unbound.conf"))
        << "server:\n"
        << "  do-daemonize: no\n  username: \"\"\n  chroot: \"\"\n  pidfile: \"\"\n  use-syslog: no\n"
        << "  directory: \"" << dir.path() << "\"\n  logfile: \"\"\n  verbosity: 1\n"
        << "  do-ip6: no\n  module-config: \"iterator\"\n  access-control: 127.0.0.0/8 allow\n"
        << "  port: " << plainPort << "\n"
        << "  interface: 127.0.0.1@" << plainPort << "\n"
        << "  interface: 127.0.0.1@" << tlsPort << "\n"
        << "  interface: 127.0.0.1@" << httpsPort << "\n"
        << "  tls-port: " << tlsPort << "\n  https-port: " << httpsPort << "\n"
        << "  tls-service-key: \"" << ca.serverKeyPath() << "\"\n  tls-service-pem: \"" << ca.serverCertPath() << "\"\n"
        << "  local-zone: \"" << TKX_WEB_TEST_DISCOVERY_ZONE << ".\" static\n"
        << "  local-data: '" << txtName() << ". 60 IN TXT \"" << payload << "\"'\n";
    tkxtest::ChildProcess server;
    // With -d unbound stays in the foreground, so the child process is the server itself.
    server.start(unbound, {"-d", "-c", dir.file("unbound.conf")});
    // Connecting before this line appears could be refused. With no log file and no syslog set,
    // unbound writes it to its error output.
    ASSERT_TRUE(server.waitForOutput("start of service", 30s)) << server.output();

    ResolverEntry dot;
    dot.index = 1;
    dot.kind = ResolverEntry::DoT;
    dot.host = "dot.tkx.test";
    dot.ip = "127.0.0.1";
    dot.port = tlsPort;
    ResolverEntry doh;
    doh.index = 2;
    doh.kind = ResolverEntry::DoH;
    doh.host = "doh.tkx.test";
    doh.ip = "127.0.0.1";
    doh.port = httpsPort;
    doh.path = "/dns-query";
    // One transport at a time, so that a working one can't hide the failure of the other.
    for (const auto& only : {dot, doh}) {
        SCOPED_TRACE(only.kind == ResolverEntry::DoT ? "DoT" : "DoH");
        clearLog();
        // Forgets the domain found in the round before. The lookup label has to stay the same,
        // since unbound's configuration holds the name built from it.
        executer->reset();
        // Only group 1 gets the resolver and group 2 stays empty, so the fallback can't supply the
        // answer.
        resolverLists = [only](int number, const std::string& name) {
            std::vector<ResolverEntry> list;
            if (number == 1) {
                list.push_back(only);
                list.back().txtRecord = name;
            }
            return list;
        };
        Recorder<std::string> r(executer->discoverDomain());
        const auto o = r.wait(30s);
        ASSERT_TRUE(o.completed) << o.error;
        // The published text ended in "8443." and comes back as "api.tkx.test:8443", with the port
        // kept and the closing dot gone.
        EXPECT_EQ(o.values, std::vector<std::string>{domain});
        EXPECT_EQ(executer->currentDomain(), domain);
    }
}

}  // namespace
