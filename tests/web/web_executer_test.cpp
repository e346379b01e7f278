// The web executer's domain state and choice, and its requests against the web-API simulator.
#include "WebApiSimulator.h"
#include "WebExecuterFixture.h"
#include "testsupport/TempDir.h"

#include <fstream>
#include <functional>
#include <stdexcept>

namespace {

using namespace webtest;

const std::string kDefault = TKX_WEB_TEST_DEFAULT_DOMAIN;

// Covers the choice of the domain in its order: the discovered one, then the saved one, then the
// default. These tests watch the current domain, the published updates, the saved settings and the
// count of address updates given to the VPN side. Results of lookups come back on the test's own
// thread, so they show up only while spinUntil() or a similar helper lets it run. Requests that
// need a server use WebRequestTest further down.
class WebExecuterTest : public WebExecuterFixture {};

// Each case takes one service out of a complete set, so the message has to name that one.
TEST_F(WebExecuterTest, AMissingServiceIsRefusedAtConstructionByName) {
    const std::vector<std::pair<std::function<void(WebServices&)>, std::string>> cases = {
        {[](WebServices& s) { s.settings.reset(); }, "the settings"},
        {[](WebServices& s) { s.mainThread.reset(); }, "the GUI thread's coordination"},
        {[](WebServices& s) { s.localeName = nullptr; }, "the interface language"},
        {[](WebServices& s) { s.opensslPath.clear(); }, "the OpenSSL tool's path"},
    };
    for (const auto& [remove, name] : cases) {
        // Every round starts from a full set, or the service removed in the round before would
        // still be missing.
        WebServices s = services();
        remove(s);
        try {
            WebExecuter refused(s);
            ADD_FAILURE() << "built without " << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "the web executer needs " + name);
        }
    }
    // An empty bundle path is a valid choice, unlike the empty path of the OpenSSL tool above.
    WebServices systemStore = services();
    systemStore.caBundlePath.clear();  // the system's certificate store
    EXPECT_NO_THROW(WebExecuter{systemStore});
}

TEST_F(WebExecuterTest, LabelIsTheDeviceCodeWithEightDerivedCharacters) {
    settings->setDeviceCode("abcdef0123");
    makeExecuter();
    const std::string label = executer->lookupLabel();
    ASSERT_EQ(label.size(), 18u);
    EXPECT_EQ(label.substr(0, 10), "abcdef0123");
    // A second executer with the same settings derives the same label, so the label does not
    // depend on the instance.
    EXPECT_EQ(std::make_shared<WebExecuter>(services())->lookupLabel(), label);
    EXPECT_FALSE(executer->isDomainReady());
    EXPECT_TRUE(executer->apiAddresses().empty());
    // The date is -1 as long as no server has given one.
    EXPECT_EQ(executer->serverDateMs(), -1);
}

TEST_F(WebExecuterTest, DevelopmentModeStartsOnTheDevelopmentDomain) {
    settings->setDevMode(true);
    makeExecuter();
    EXPECT_EQ(executer->currentDomain(), TKX_WEB_TEST_DEV_DOMAIN);
    Recorder<std::string> updates(executer->domainUpdates());
    EXPECT_TRUE(spinUntil([&] { return updates.snapshot().values.back() == TKX_WEB_TEST_DEV_DOMAIN; }));
}

TEST_F(WebExecuterTest, EmptyDiscoveryWithNothingSavedFallsBackToTheDefault) {
    makeExecuter();
    executer->chooseDomain("");
    EXPECT_TRUE(executer->isDomainReady());
    EXPECT_EQ(executer->currentDomain(), kDefault);
    EXPECT_TRUE(logContains("WebExecuter use default domain:"));
    // The choice itself updates the allowed addresses once, before any lookup has answered. The
    // two lookups add one each, which makes the 3 awaited below.
    EXPECT_EQ(vpn->allowedAddressUpdates, 1);
    // Both resolutions (the current domain is the default one) report back on this thread.
    ASSERT_TRUE(spinUntil([&] { return vpn->allowedAddressUpdates == 3; }));
    // Here defaultScreenPosition() holds the default domain's addresses, and
    // primaryScreenPosition() a domain together with its addresses.
    EXPECT_EQ(settings->defaultScreenPosition(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(settings->primaryScreenPosition().first, kDefault);
}

TEST_F(WebExecuterTest, EmptyDiscoveryUsesTheSavedDomainAndSavesFreshAddresses) {
    // The record is stored without a port although the saved domain has one, so the lookup has to
    // cut off ":8443".
    dns.setRecord("api.tkx.test", {"127.0.0.7", "127.0.0.2"});
    settings->setPrimaryScreenPosition("api.tkx.test:8443", {"127.0.0.5", "127.0.0.2"});
    makeExecuter();
    Recorder<std::string> updates(executer->domainUpdates());
    executer->chooseDomain("");
    EXPECT_EQ(executer->currentDomain(), "api.tkx.test:8443");
    EXPECT_TRUE(logContains("WebExecuter use saved domain: api.t*******:8443"));
    // The fresh list alone is saved.
    ASSERT_TRUE(spinUntil(
        [&] {
            return settings->primaryScreenPosition().second == std::vector<std::string>{"127.0.0.7", "127.0.0.2"};
        },
        20s));
    EXPECT_TRUE(spinUntil([&] { return updates.snapshot().values.back() == "api.tkx.test:8443"; }));
}

TEST_F(WebExecuterTest, DiscoveredDomainIsResolvedAndSaved) {
    dns.setRecord("new.tkx.test", {"127.0.0.9"});
    // The saved entry names the same domain with an older address, so the test shows that a
    // discovered domain's fresh lookup replaces it.
    settings->setPrimaryScreenPosition("new.tkx.test", {"127.0.0.5"});
    makeExecuter();
    executer->chooseDomain("new.tkx.test");
    EXPECT_EQ(executer->currentDomain(), "new.tkx.test");
    EXPECT_TRUE(logContains("WebExecuter received remote domain: new.t*******"));
    ASSERT_TRUE(spinUntil(
        [&] { return settings->primaryScreenPosition().second == std::vector<std::string>{"127.0.0.9"}; }, 20s));
}

TEST_F(WebExecuterTest, ResolutionForAReplacedDomainIsDropped) {
    dns.setRecord("old.tkx.test", {"127.0.0.9"});
    makeExecuter();
    executer->chooseDomain("old.tkx.test");
    // The domain changes before this thread has handled any lookup result, so the answer for
    // old.tkx.test arrives when it is no longer current.
    executer->setDomain("other.tkx.test");
    ASSERT_TRUE(spinUntil([&] { return vpn->allowedAddressUpdates == 2; }));  // choice + default resolution
    // The count could still rise after reaching 2; letting outstanding work finish first makes the
    // next check meaningful.
    ASSERT_TRUE(settle());
    EXPECT_EQ(vpn->allowedAddressUpdates, 2);
    // A dropped result must not be saved either, so the primary entry stays empty while the
    // default domain's addresses are stored.
    EXPECT_EQ(settings->primaryScreenPosition().first, "");
    EXPECT_EQ(settings->defaultScreenPosition(), std::vector<std::string>{"127.0.0.1"});
}

// Domains from discovery, push messages and the saved settings go into request URLs:
// anything but a host name with an optional port is refused, and the current domain stays.
TEST_F(WebExecuterTest, InvalidDomainsAreRefused) {
    makeExecuter();
    executer->setDomain("api.tkx.test");
    // Each text would change the request if put into a URL: by a path and query, a user part, a
    // blank with a fragment, or a line break that starts another header.
    for (const char* bad : {"evil.test/steal?x=", "user@evil.test", "evil.test #", "evil.test\r\nX: 1"}) {
        SCOPED_TRACE(bad);
        executer->setDomain(bad);
        EXPECT_EQ(executer->currentDomain(), "api.tkx.test");
        // Both ways in are tried, because a discovered domain comes through chooseDomain() and not
        // through setDomain().
        executer->chooseDomain(bad);
        EXPECT_EQ(executer->currentDomain(), "api.tkx.test");
    }
    EXPECT_TRUE(logContains("WebExecuter refused invalid domain: evil.****/steal?x="));
    for (const auto& line : logLines()) EXPECT_EQ(line.find("evil.test"), std::string::npos) << line;

    // The reset forgets api.tkx.test, so the domain checked below can come only from the choice
    // among the saved entry and the default.
    executer->reset();
    settings->setPrimaryScreenPosition("saved.test/path", {"127.0.0.5"});
    executer->chooseDomain("");
    EXPECT_EQ(executer->currentDomain(), kDefault);
}

TEST_F(WebExecuterTest, RepeatedDomainIsPublishedOnceAndResetForgetsState) {
    makeExecuter();
    Recorder<std::string> updates(executer->domainUpdates());
    // A new subscriber first gets the current domain, which is empty before any choice.
    EXPECT_EQ(updates.snapshot().values, std::vector<std::string>{""});
    executer->setDomain("a.tkx.test");
    executer->setDomain("a.tkx.test");
    executer->setDomain("b.tkx.test");
    ASSERT_TRUE(spinUntil([&] { return updates.snapshot().values.size() == 3; }));
    // The third value is already there; draining the loop gives a wrongly repeated one the chance
    // to show up before the exact comparison.
    ASSERT_TRUE(drain(*loop));
    EXPECT_EQ(updates.snapshot().values, (std::vector<std::string>{"", "a.tkx.test", "b.tkx.test"}));

    // The choice makes the domain ready, so the reset has something to undo: both the ready state
    // and the current domain.
    executer->chooseDomain("c.tkx.test");
    executer->reset();
    EXPECT_FALSE(executer->isDomainReady());
    EXPECT_EQ(executer->currentDomain(), "");
}

TEST_F(WebExecuterTest, RequestBeforeAnyChoiceGoesSilentlyToTheDefaultDomain) {
    makeExecuter();
    Recorder<std::string> updates(executer->domainUpdates());
    Recorder<std::string> r(executer->request({"account", "{}", {}}));
    const auto o = r.wait(15s);
    // Nothing answers for the default domain in this test, so the request fails; what counts is
    // the domain it was sent to.
    EXPECT_TRUE(o.errored);
    EXPECT_EQ(executer->currentDomain(), kDefault);
    ASSERT_TRUE(drain(*loop));
    // The default domain becomes the current one without being published, so subscribers have
    // still seen just the initial empty text.
    EXPECT_EQ(updates.snapshot().values, std::vector<std::string>{""});
}

// Adds a web-API simulator that the executer reaches through saved addresses. The order in SetUp()
// matters: the simulator's port is part of the domain, the domain must be saved before the choice,
// and the empty choice then takes the saved domain along with its addresses.
class WebRequestTest : public WebExecuterFixture {
 protected:
    void SetUp() override {
        WebExecuterFixture::SetUp();
        api = std::make_unique<websim::WebApiSimulator>(tkxtest::TestCa::instance().serverCertPath(),
                                                        tkxtest::TestCa::instance().serverKeyPath());
        domain = "api.tkx.test:" + std::to_string(api->port());
        // api.tkx.test is known only through the pinned addresses.
        settings->setPrimaryScreenPosition(domain, {"127.0.0.1"});
        makeExecuter();
        executer->chooseDomain("");
    }
    std::unique_ptr<websim::WebApiSimulator> api;
    std::string domain;
};

TEST_F(WebRequestTest, PostsToTheDomainPinnedToItsAddresses) {
    api->reply("account", 200, R"({"ok":true})");
    auto observable =
        executer->request({"account", R"({"token":"t"})", {{"Content-Type", "text/html; charset=UTF-8"}}});
    // Making the observable sends nothing. Each subscription sends its own request, so the two
    // rounds below leave two requests.
    EXPECT_TRUE(api->requests().empty());
    for (int i = 0; i < 2; ++i) {
        Recorder<std::string> r(observable);
        const auto o = r.wait(15s);
        ASSERT_TRUE(o.completed) << o.error;
        EXPECT_EQ(o.values, std::vector<std::string>{R"({"ok":true})"});
    }
    const auto requests = api->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/account");
    EXPECT_EQ(requests[0].body, R"({"token":"t"})");
    EXPECT_EQ(requests[0].contentType, "text/html; charset=UTF-8");
    // The Host header carries the domain with its port, not the address that the connection was
    // pinned to.
    EXPECT_EQ(requests[0].host, domain);
}

// A discovery that names the domain in use (the hourly one), or the saved one (the first of a
// start), leaves the requests pinned to the addresses known for it: the connections the last
// requests left serve the next ones. Here the name resolves nowhere, so only pins reach it.
TEST_F(WebRequestTest, ADiscoveredDomainInUseOrSavedKeepsItsAddresses) {
    api->reply("account", 200, "{}");
    const auto request = [&] {
        Recorder<std::string> r(executer->request({"account", "{}", {}}));
        return r.wait(15s);
    };
    // The domain is already in use since SetUp(); naming it again must not clear its addresses, or
    // this request would have nowhere to go.
    executer->chooseDomain(domain);
    const auto current = request();
    EXPECT_TRUE(current.completed) << current.error;

    // A new executer has no current domain yet, so this time the addresses have to come from the
    // saved entry.
    makeExecuter();
    executer->chooseDomain(domain);
    EXPECT_EQ(executer->currentDomain(), domain);
    const auto saved = request();
    EXPECT_TRUE(saved.completed) << saved.error;

    // Another domain starts without addresses.
    makeExecuter();
    // The port is the simulator's, so the missing addresses are the reason for the failure, and
    // the count of 2 shows that this request did not arrive.
    executer->chooseDomain("other.tkx.test:" + std::to_string(api->port()));
    const auto other = request();
    EXPECT_TRUE(other.errored);
    EXPECT_EQ(api->requests().size(), 2u);
}

// A status of 500 ends the request with an error and no value, and the message keeps both the
// status and the server's text.
TEST_F(WebRequestTest, HttpErrorsCarryStatusAndBody) {
    api->reply("account", 500, "server broke");
    Recorder<std::string> r(executer->request({"account", "{}", {}}));
    const auto o = r.wait(15s);
    EXPECT_TRUE(o.values.empty());
    EXPECT_NE(o.error.find("HTTP 500"), std::string::npos) << o.error;
    EXPECT_NE(o.error.find("server broke"), std::string::npos) << o.error;
}

TEST_F(WebRequestTest, ChatUploadSendsTheFileAsAMultipartPart) {
    tkxtest::TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, so the file is complete and
    // closed before the upload reads it.
    std::ofstream(dir.file("log.zip")) << "zip bytes";
    api->reply("support-file", 200, "{}");
    // For requestChat() the second member is the path of the file to send, where request() takes
    // the body itself.
    Recorder<std::string> r(executer->requestChat({"support-file", dir.file("log.zip"), {}}));
    const auto o = r.wait(15s);
    ASSERT_TRUE(o.completed) << o.error;
    const auto requests = api->requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].files.size(), 1u);
    // The part is named "file", and its content is the file's bytes, not the path.
    EXPECT_EQ(requests[0].files[0].first, "file");
    EXPECT_EQ(requests[0].files[0].second, "zip bytes");
}

}  // namespace
