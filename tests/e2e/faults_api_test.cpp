// The whole program when the web API misbehaves: errors on the account and the server list
// leave the cached data on the home page, a reply that says the session is over signs the
// user out, a sign-in that never gets an answer ends with an error and no overlay, and
// resolvers that fail or answer garbage leave the saved domain, then the built-in one, in use.
#include <gtest/gtest.h>

#include <QQuickItem>

#include <atomic>
#include <memory>

#include "E2eSession.h"
#include "settings/ISettingsRepository.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"
#include "views/HomeView.h"
#include "views/LoginView.h"
#include "web/ResolverLists.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"

using namespace std::chrono_literals;

namespace {

TKXApplication& app() { return apptest::application(); }

int requestsOf(const std::string& path) {
    auto& sim = apptest::webSim();
    return std::stoi(sim.jq("[.[] | select(.path==\"/" + path + "\")] | length", sim.requestsJson()));
}

bool logHas(const std::string& text) { return apptest::logText().find(text) != std::string::npos; }

std::size_t logCount(const std::string& text) {
    const std::string log = apptest::logText();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

LoginView* loginView() {
    QQuickItem* page = e2e::window().currentPage();
    return page ? page->findChild<LoginView*>("loginView") : nullptr;
}

TEST(ApiFaults, ErrorsOnTheAccountAndTheServerListLeaveTheCachedDataShown) {
    ASSERT_TRUE(e2e::signInThroughPage());
    ASSERT_TRUE(tkxtest::spinUntil([] { return !e2e::homeView()->subscriptionText().isEmpty(); }, 30s));
    e2e::recordFigure("cold start to home with data, sign-in included", e2e::sinceStart());
    const QString location = e2e::homeView()->locationCode();
    const QString subscription = e2e::homeView()->subscriptionText();

    // Fetched again as a push asking for them would have them fetched (pushes have their own
    // test). Each is asked on its own: the requests of one fetch go out side by side and the
    // first error ends the fetch, so a fetch of both could end before the server list was asked.
    auto& sim = apptest::webSim();
    sim.reset();
    for (const char* path : {"account", "hosts-win"}) sim.fault(path, "500");
    const std::size_t accountErrors = logCount("TKXApplication::refreshAccountInfo error: ");
    app().refreshAccountInfo();
    const auto refreshEnded = std::make_shared<std::atomic<bool>>(false);
    auto refresh = app().repository()->fetchConfig().subscribe([](const Config&) {},
                                                               [refreshEnded](rx::error_ptr) { *refreshEnded = true; },
                                                               [refreshEnded] { *refreshEnded = true; });
    EXPECT_TRUE(tkxtest::spinUntil([] { return requestsOf("account") > 0 && requestsOf("hosts-win") > 0; }, 30s))
        << sim.requestsJson();
    // Both have met their errors: the account's is logged, as it is to be.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return refreshEnded->load(); }, 30s));
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] { return logCount("TKXApplication::refreshAccountInfo error: ") > accountErrors; }, 30s));
    EXPECT_TRUE(app().isLogged());
    ASSERT_EQ(e2e::window().currentPageName(), "HomeForm");
    EXPECT_EQ(e2e::homeView()->locationCode(), location);
    EXPECT_EQ(e2e::homeView()->subscriptionText(), subscription);
    EXPECT_TRUE(e2e::look("home-api-errors"));
    refresh.unsubscribe();
    sim.reset();
}

TEST(ApiFaults, AReplyThatTheSessionIsOverSignsOut) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto& sim = apptest::webSim();
    sim.fault("account", "logout");
    app().refreshAccountInfo();
    EXPECT_TRUE(e2e::window().waitFor("loginEmailField", 30s)) << apptest::logText();
    EXPECT_FALSE(app().isLogged());
    sim.reset();
    app().settings()->setLanguage("en_US");
}

TEST(ApiFaults, AStalledSignInShowsAnErrorAndHidesTheOverlay) {
    auto& w = e2e::window();
    ASSERT_TRUE(w.waitFor("loginEmailField", 30s));
    auto& sim = apptest::webSim();
    sim.fault("auth", "stall");
    ASSERT_TRUE(w.type("loginEmailField", QString::fromStdString(sim.demoEmail)));
    ASSERT_TRUE(w.type("loginPasswordField", QString::fromStdString(sim.demoPassword)));
    ASSERT_TRUE(w.click("loginButton"));
    EXPECT_TRUE(w.waitFor("busyFrame", 5s)) << "busy while the sign-in runs";
    EXPECT_TRUE(tkxtest::spinUntil([] { return loginView() && !loginView()->serviceErrorString().isEmpty(); }, 60s))
        << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("busyFrame") == nullptr; }, 10s));
    EXPECT_TRUE(e2e::look("sign-in-stalled"));
    EXPECT_FALSE(app().isLogged());

    // With the service answering again, the same page signs in.
    sim.reset();
    ASSERT_TRUE(w.click("loginButton"));
    EXPECT_TRUE(w.waitForPage("HomeForm", 30s)) << apptest::logText();
}

TEST(ApiFaults, ResolversThatFailOrAnswerGarbageLeaveTheSavedThenTheBuiltInDomain) {
    ASSERT_TRUE(e2e::ensureSignedIn());
    auto settings = app().settings();
    const auto saved = settings->primaryScreenPosition();
    ASSERT_FALSE(saved.first.empty()) << "the domain found at the sign-in was saved";
    ASSERT_TRUE(e2e::signOutThroughDrawer());
    // The sign-out forgets it with the rest of the settings; a later start finds it again.
    ASSERT_TRUE(tkxtest::spinUntil([&] { return settings->primaryScreenPosition().first.empty(); }, 10s));
    settings->setPrimaryScreenPosition(saved.first, saved.second);

    // The first group's resolver answers garbage, the second group's is not there at all.
    const auto& ca = tkxtest::TestCa::instance();
    tkxtest::HttpsServer garbage(ca.serverCertPath(), ca.serverKeyPath());
    tkxtest::ScriptedReply junk;
    junk.body = "\x13\x37 not a DNS message";
    junk.contentType = "application/dns-message";
    garbage.reply("GET", "/dns-query", junk);
    garbage.reply("POST", "/dns-query", junk);
    const int port = garbage.port();
    apptest::useResolverLists([port](int group, const std::string& txtRecord) {
        ResolverEntry entry;
        entry.index = 1;
        entry.ip = "127.0.0.1";
        entry.txtRecord = txtRecord;
        entry.kind = group == 1 ? ResolverEntry::DoH : ResolverEntry::DoT;
        entry.host = group == 1 ? "doh.tkx.test" : "dot.tkx.test";
        entry.port = group == 1 ? port : 1;
        entry.path = group == 1 ? "/dns-query" : "";
        return std::vector<ResolverEntry>{entry};
    });

    ASSERT_TRUE(e2e::signInThroughPage()) << "the saved domain serves the sign-in";
    EXPECT_EQ(app().webExecuter()->currentDomain(), saved.first);
    EXPECT_TRUE(logHas("WebExecuter use saved domain:"));
    EXPECT_GE(garbage.requestCount(), 1u) << "the garbage was asked for";

    // Without a saved domain the built-in one is used; in this build it leads nowhere, so the
    // sign-in ends with an error instead of a crash or a hang.
    ASSERT_TRUE(e2e::signOutThroughDrawer());
    settings->setPrimaryScreenPosition("", {});
    auto& w = e2e::window();
    auto& sim = apptest::webSim();
    ASSERT_TRUE(w.type("loginEmailField", QString::fromStdString(sim.demoEmail)));
    ASSERT_TRUE(w.type("loginPasswordField", QString::fromStdString(sim.demoPassword)));
    ASSERT_TRUE(w.click("loginButton"));
    EXPECT_TRUE(
        tkxtest::spinUntil([] { return app().webExecuter()->currentDomain() == webconfig::defaultDomain(); }, 60s));
    EXPECT_TRUE(logHas("WebExecuter use default domain:"));
    EXPECT_TRUE(tkxtest::spinUntil([] { return loginView() && !loginView()->serviceErrorString().isEmpty(); }, 60s))
        << apptest::logText();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return w.find("busyFrame") == nullptr; }, 10s));
    EXPECT_FALSE(app().isLogged());

    // The simulator's resolvers again: the sign-in works as before.
    apptest::useResolverLists({});
    ASSERT_TRUE(w.click("loginButton"));
    EXPECT_TRUE(w.waitForPage("HomeForm", 60s)) << apptest::logText();
}

}  // namespace
