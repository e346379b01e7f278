// The account repository against the simulated service: refresh and discovery, the update
// streams, the cache-only and fallback operations, shut-down and destruction, the timers,
// country-list downloads, texts, promo codes and push tokens.
#include "RepositoryFixture.h"
#include "repository/CountryLists.h"
#include "repository/LogoutException.h"
#include "repository/ReplyError.h"
#include "testsupport/TempDir.h"
#include "web/CacheDataSource.h"

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace repotest {
namespace {

// Drives a TKXRepository through its observables and checks what each operation delivers, which
// requests the simulated service logged, and what the cache and settings hold afterwards. SetUp
// signs in against a discovered domain and then clears the logs, so request counts in a test start
// at zero. A test builds its own repository, attaches recorders before the refresh whose
// publications it wants to see, and drains the GUI queue before reading them. A fault stays in
// force until sim.reset() unless it was given a count; that call also empties the request log, so
// counts taken after it start again.
const char* const kEndpoints[] = {"account",   "web-token",       "hosts-win", "wg",          "awg",
                                  "obfs/xray", "obfs/xray-ports", "obfs/t2s",  "translations"};

// Leaves building the repository to each test, so that timings, faults and a fresh executer can be
// put in place before the constructor runs.
class RepositoryTest : public RepositoryFixture {
 protected:
    // Discovery and sign-in come before the reset, so their requests and log lines are not counted
    // by the tests. The country-list stamps survive that reset: CountryListsDownloadOncePerStamp
    // still gets 1700000000 and 1700000001.
    void SetUp() override {
        RepositoryFixture::SetUp();
        sim.control("stamps", {{"ru", 1700000000}, {"cn", 1700000001}});
        discover();
        signIn();
        sim.reset();
        webtest::clearLog();
        logouts = std::make_shared<std::atomic<int>>(0);
        // The handler captures this copy of the shared pointer and not the fixture, so a late call
        // from a worker still finds a live counter after the test object is gone.
        auto counter = logouts;
        // Counts a logout and hands any other std::exception to the handler given, if there is
        // one. The logout clause has to stay first, or the wider clause could take the exception
        // before it is counted.
        rethrowLogout = [counter](std::exception_ptr e, const std::function<void(std::exception&)>& h) {
            try {
                std::rethrow_exception(e);
            } catch (const LogoutException&) {
                ++*counter;
            } catch (std::exception& other) {
                if (h) h(other);
            }
        };
    }
    void TearDown() override {
        // The repository goes first, so that its destructor runs while the fixture's service and
        // settings have not yet been through the base class's teardown.
        repository.reset();
        RepositoryFixture::TearDown();
    }

    // Compares the whole path, so "obfs/xray" does not also count "obfs/xray-ports". jq answers
    // with text such as "2", which std::stoi turns into the number; text without a leading number
    // would throw.
    int requests(const std::string& path) {
        return std::stoi(WebSimProcess::jq("map(select(.path == \"/" + path + "\")) | length", sim.requestsJson()));
    }
    // Waits for at least n requests, so a test that needs an exact number checks requests()
    // afterwards. A logged request need not have been answered: NothingOutlivesTheRepository sees
    // the stalled geo/ru here.
    bool waitForRequests(const std::string& path, int n, std::chrono::milliseconds timeout = 15s) {
        return webtest::spinUntil([&] { return requests(path) >= n; }, timeout);
    }
    // Once this returns, recorders attached earlier hold what the refresh published. A failed
    // ASSERT leaves this helper only: the calling test is marked as failed but runs on.
    void refresh() {
        const auto o = run(repository->refreshData());
        ASSERT_TRUE(o.completed) << o.error;
        // The refresh queued its publications for the GUI thread before it completed.
        ASSERT_TRUE(drain());
    }

    std::shared_ptr<TKXRepository> repository;
    std::shared_ptr<std::atomic<int>> logouts;
};

// Each call leaves out one dependency and keeps the other two valid, so every check has to fire by
// itself. A default-constructed rethrower counts as missing, just like a null pointer.
TEST_F(RepositoryTest, AMissingServiceIsAnErrorAtConstruction) {
    EXPECT_THROW(std::make_shared<TKXRepository>(nullptr, settings, rethrowLogout), std::invalid_argument);
    EXPECT_THROW(std::make_shared<TKXRepository>(executer, nullptr, rethrowLogout), std::invalid_argument);
    EXPECT_THROW(std::make_shared<TKXRepository>(executer, settings, LogoutRethrower()), std::invalid_argument);
}

TEST_F(RepositoryTest, RefreshDiscoversWhenNeededFetchesEverythingAndPublishes) {
    useExecuter(std::make_shared<WebExecuter>(services()));  // no domain chosen yet
    repository = makeRepository();
    Recorder<std::optional<Config>> configs(repository->configUpdates());
    Recorder<std::optional<AccountInfo>> accounts(repository->accountInfoUpdates());
    // A new subscriber gets the current state at once, which is nullopt before the first refresh.
    // Neither building the repository nor subscribing to its streams may send a request.
    EXPECT_EQ(configs.snapshot().values, std::vector<std::optional<Config>>{std::nullopt});
    EXPECT_EQ(sim.requestsJson(), "[]");

    const auto o = run(repository->refreshData());
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<bool>{true});
    EXPECT_TRUE(executer->isDomainReady());
    for (const char* endpoint : kEndpoints) {
        EXPECT_EQ(requests(endpoint), 1) << endpoint;
        EXPECT_TRUE(cachedText(endpoint)) << endpoint;
    }
    // Two values are the nullopt from subscribing and the Config built by the refresh. The wait
    // gives up after 10 s, so the size is checked again before values[1] is read.
    ASSERT_TRUE(configs.waitFor([](const auto& r) { return r.values.size() == 2; }, 10s).values.size() == 2);
    const Config c = *configs.snapshot().values[1];
    ASSERT_EQ(c.locations.size(), 4u);
    EXPECT_EQ(c.locations[0].code, "de");
    EXPECT_EQ(c.locations[0].flagpath, "https://" + sim.domain + "/flags/de.png");
    // Protocol 3 depends on the AmneziaWG ports: AnEmptyReplyThatIsAnAnswerIsStoredAndReadBack
    // expects {1, 4} when that reply is empty.
    EXPECT_EQ(c.protocols, (std::vector<int>{1, 4, 3}));
    EXPECT_EQ(c.presets.at(1).at(0).implementationId, 2);
    EXPECT_NE(c.wg_template.find("Endpoint = {ENDPOINT}"), std::string::npos);
    EXPECT_EQ(c.mtu, 1280);
    const auto account = accounts.waitFor([](const auto& r) { return r.values.size() == 2; }, 10s);
    ASSERT_EQ(account.values.size(), 2u);
    EXPECT_TRUE(account.values[1]->paid);
    EXPECT_EQ(account.values[1]->site, "tkx.test");
    EXPECT_EQ(account.values[1]->st_url, "https://tkx.test/st");
    // Every body carries the token and the client information.
    EXPECT_EQ(WebSimProcess::jq(R"(map(.body | fromjson | keys) | unique)", sim.requestsJson()),
              R"([["build","device_id","lang","platform","subdomain","token"]])");

    // An equal value is not delivered again.
    refresh();
    EXPECT_EQ(configs.snapshot().values.size(), 2u);
    EXPECT_EQ(accounts.snapshot().values.size(), 2u);
}

TEST_F(RepositoryTest, CacheOnlyReadsFailWithoutACacheAndNeverGoToTheWeb) {
    useExecuter(std::make_shared<WebExecuter>(services()));
    repository = makeRepository();
    for (const auto& o : {run(repository->loadCachedData())}) {
        ASSERT_TRUE(o.errored);
        // rfind with position 0 can match only at the very start, so this is a prefix test. Which
        // endpoint is reported as missing first is left open.
        EXPECT_EQ(o.error.rfind("no cached reply for /", 0), 0u) << o.error;
    }
    EXPECT_TRUE(run(repository->cachedConfig()).errored);
    EXPECT_TRUE(run(repository->cachedAccountInfo()).errored);
    // Discovery is a web access too, so a cache miss must not start it.
    EXPECT_FALSE(executer->isDomainReady());
    EXPECT_EQ(sim.requestsJson(), "[]");

    refresh();
    const auto loaded = run(repository->loadCachedData());
    ASSERT_TRUE(loaded.completed) << loaded.error;
    const auto cached = run(repository->cachedConfig());
    const auto fetched = run(repository->fetchConfig());
    ASSERT_TRUE(cached.completed && fetched.completed);
    // Holds only if the replies stored by the refresh parse to the same Config as fresh ones, so
    // anything lost on the way into the cache shows up here.
    EXPECT_EQ(cached.values, fetched.values);
    EXPECT_TRUE(run(repository->cachedAccountInfo()).values.at(0).paid);
}

// With a failing endpoint config() falls back to the stored replies, while fetchConfig() passes
// the error on. The refresh at the start fills the cache that the fallback needs.
TEST_F(RepositoryTest, FallbackAndFetchVariantsOnFailures) {
    repository = makeRepository();
    refresh();
    sim.fault("hosts-win", "500");
    const auto fallback = run(repository->config());
    ASSERT_TRUE(fallback.completed) << fallback.error;
    EXPECT_EQ(fallback.values.at(0).locations.size(), 4u);
    EXPECT_NE(run(repository->fetchConfig()).error.find("HTTP 500"), std::string::npos);

    // An empty answer: the fetch gives the empty record, but the stored reply stays.
    sim.reset();
    sim.fault("hosts-win", "empty");
    EXPECT_TRUE(run(repository->fetchConfig()).values.at(0).locations.empty());
    EXPECT_EQ(run(repository->cachedConfig()).values.at(0).locations.size(), 4u);
    EXPECT_EQ(run(repository->config()).values.at(0).locations.size(), 4u);

    sim.reset();
    // A logout is no reason to fall back: the cache is full at this point, and config() and
    // accountInfo() still have to fail, or a signed-out user would go on with old data.
    sim.fault("awg", "logout");
    const auto logout = run(repository->config());
    EXPECT_TRUE(logout.errored);
    // The text does not tell that this was a logout. Code that has to know must catch the type, as
    // rethrowLogout does.
    EXPECT_EQ(logout.error, "std::exception");
    sim.fault("web-token", "logout");
    EXPECT_EQ(run(repository->accountInfo()).error, "std::exception");
}

// The counterpart of the empty hosts-win reply in the test before: there the older stored reply
// stays, here the empty one is itself the answer and must be stored. Treating both alike would
// either lose the locations or keep ports that no longer exist.
TEST_F(RepositoryTest, AnEmptyReplyThatIsAnAnswerIsStoredAndReadBack) {
    // No AmneziaWG ports and no extra Xray ports: a valid account, from a first refresh on.
    repository = makeRepository();
    sim.fault("awg", "empty");
    sim.fault("obfs/xray-ports", "empty");
    refresh();
    // An ASSERT in this lambda leaves the lambda only, so values.at(0) is not reached for a failed
    // outcome and the remaining variants are still checked. SCOPED_TRACE puts the variant's name
    // into the failure message.
    const auto check = [](const char* what, const webtest::Outcome<Config>& o) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(o.completed) << o.error;
        const Config& c = o.values.at(0);
        EXPECT_EQ(c.locations.size(), 4u);
        EXPECT_EQ(c.protocols, (std::vector<int>{1, 4}));
        // The key has to be absent, not merely mapped to an empty list.
        EXPECT_EQ(c.presets.count(3), 0u);
        EXPECT_EQ(c.presets.at(4).size(), 1u) << "the automatic Xray port only";
    };
    // Completing at all shows that the empty replies were stored, since a reply missing from the
    // cache makes cachedConfig() fail.
    check("cached", run(repository->cachedConfig()));
    check("with fallback", run(repository->config()));
    const auto loaded = run(repository->loadCachedData());
    EXPECT_TRUE(loaded.completed) << loaded.error;

    // An empty answer replaces ports stored before, as any other answer would.
    sim.reset();
    refresh();
    // Makes sure that real ports are in the cache before the faults return; otherwise the checks
    // below could pass on what the first half of the test left there.
    ASSERT_EQ(run(repository->cachedConfig()).values.at(0).protocols, (std::vector<int>{1, 4, 3}));
    sim.fault("awg", "empty");
    sim.fault("obfs/xray-ports", "empty");
    check("fetched", run(repository->fetchConfig()));
    check("cached after the fetch", run(repository->cachedConfig()));
}

// Signing out publishes nullopt but does not complete the streams. A completed stream could
// deliver nothing more, and existing subscribers would miss the Config of the next sign-in.
TEST_F(RepositoryTest, StopKeepsTheUpdateStreamsForTheNextSignIn) {
    repository = makeRepository();
    Recorder<std::optional<Config>> configs(repository->configUpdates());
    refresh();
    ASSERT_EQ(configs.snapshot().values.size(), 2u);
    repository->clearCache();
    repository->stop();
    ASSERT_TRUE(drain());
    auto after = configs.snapshot();
    EXPECT_FALSE(after.completed);
    EXPECT_EQ(after.values.back(), std::nullopt);
    // A subscriber that comes after the sign-out gets the current nullopt, not the Config of the
    // account before.
    Recorder<std::optional<Config>> late(repository->configUpdates());
    EXPECT_EQ(late.snapshot().values, std::vector<std::optional<Config>>{std::nullopt});
    EXPECT_FALSE(late.snapshot().completed);

    signIn();
    refresh();
    EXPECT_TRUE(configs.snapshot().values.back().has_value());
    EXPECT_TRUE(late.snapshot().values.back().has_value());
}

// Takes the repository away with four kinds of work outstanding: a stalled download, a retry
// waiting for its time, a scheduled refresh and the periodic one.
TEST_F(RepositoryTest, NothingOutlivesTheRepository) {
    RepositoryTimings timings;
    timings.countryListRetry = 2000ms;  // long enough to take the repository away before it is due
    repository = makeRepository(timings);
    sim.fault("geo/ru", "stall");
    sim.fault("geo/cn", "500");
    refresh();
    ASSERT_TRUE(waitForRequests("geo/ru", 1));
    // The failure must have been logged before the repository goes, so that the test is past the
    // failed download and not just ahead of it.
    ASSERT_TRUE(webtest::spinUntil([] { return webtest::logContains("[tkx.geo] /geo/cn failed"); }));
    repository->scheduleRefresh(50);
    repository->startPeriodicRefresh();
    repository.reset();
    // Past the retry's due time and the scheduled refresh's: no retry, no scheduled or periodic
    // refresh after the repository went away.
    webtest::spinFor(timings.countryListRetry + timings.countryListRetry / 4);
    // The wait was 2000 + 500 = 2500 ms, past the retry at 2000 ms and the scheduled refresh at 50
    // ms. The one request counted for each path comes from the explicit refresh above.
    EXPECT_EQ(requests("geo/cn"), 1);
    EXPECT_EQ(requests("hosts-win"), 1);
}

TEST_F(RepositoryTest, OnlyTheLastScheduledDelayCountsAndCancelStopsIt) {
    repository = makeRepository();
    Recorder<std::optional<Config>> configs(repository->configUpdates());
    const int cancelled = 100;
    repository->scheduleRefresh(cancelled);
    repository->cancelScheduledRefresh();
    // Waits 500 ms for a timer that was set to 100 ms, so one that had not been cancelled would
    // have fired well within the wait.
    webtest::spinFor(std::chrono::milliseconds(5 * cancelled));
    EXPECT_EQ(requests("hosts-win"), 0);

    repository->scheduleRefresh(50);
    // Taken before the second call, so the measured time cannot come out shorter than the 800 ms
    // delay. Had the 50 ms timer stayed alive, its request would arrive early and fail the check
    // below.
    const auto start = std::chrono::steady_clock::now();
    repository->scheduleRefresh(800);
    ASSERT_TRUE(waitForRequests("hosts-win", 1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
    ASSERT_TRUE(configs.waitFor([](const auto& r) { return r.values.size() == 2; }, 10s).values.size() == 2)
        << "the refresh ran to its publication";
    // The second call replaces the first delay and does not add another refresh.
    EXPECT_EQ(requests("hosts-win"), 1);

    // Nobody subscribes to a scheduled refresh, so its errors need another way out: a logout
    // reaches the rethrower and its counter, any other failure ends as a log line.
    sim.fault("account", "logout");
    repository->scheduleRefresh(10);
    EXPECT_TRUE(webtest::spinUntil([this] { return logouts->load() == 1; }, 10s));
    // Removes the logout fault, so the next refresh fails through wg alone.
    sim.reset();
    sim.fault("wg", "500");
    repository->scheduleRefresh(10);
    EXPECT_TRUE(webtest::spinUntil([] { return webtest::logContains("periodic work: failed"); }, 10s));
}

// The refresh a while after a connection came up runs in the background: its requests go one
// after another over one connection (the first one's, kept), not each on a thread and a new
// connection of its own, and what it publishes is what a refresh publishes.
TEST_F(RepositoryTest, TheScheduledRefreshSendsItsRequestsInTurnOverOneConnection) {
    repository = makeRepository();
    // Both recorders are attached before the timer is set, so each sees nullopt first and the
    // published value second.
    Recorder<std::optional<Config>> configs(repository->configUpdates());
    Recorder<std::optional<AccountInfo>> accounts(repository->accountInfoUpdates());
    repository->scheduleRefresh(10);
    ASSERT_TRUE(configs.waitFor([](const auto& r) { return r.values.size() == 2; }, 20s).values.size() == 2);
    ASSERT_TRUE(accounts.waitFor([](const auto& r) { return r.values.size() == 2; }, 20s).values.size() == 2);
    EXPECT_TRUE(configs.snapshot().values.back().has_value());
    EXPECT_TRUE(accounts.snapshot().values.back().has_value());

    // The country lists a new Config may ask for are downloads of their own.
    const std::string json = WebSimProcess::jq("map(select(.path | startswith(\"/geo/\") | not))", sim.requestsJson());
    EXPECT_EQ(WebSimProcess::jq("map(.path)", json),
              "[\"/translations\",\"/hosts-win\",\"/wg\",\"/awg\",\"/obfs/xray\",\"/obfs/xray-ports\","
              "\"/obfs/t2s\",\"/account\",\"/web-token\"]")
        << "each endpoint once, in the order the refresh combines them";
    // Counts the different connections among the requests; "1" means that none of them opened
    // another one.
    EXPECT_EQ(WebSimProcess::jq("map(.connection) | unique | length", json), "1") << json;
}

TEST_F(RepositoryTest, PeriodicRefreshAlsoRediscoversTheDomain) {
    RepositoryTimings timings;
    timings.periodicRefresh = 200ms;
    repository = makeRepository(timings);
    repository->startPeriodicRefresh();
    // One request would not show that the timer repeats, so the test waits for the second.
    ASSERT_TRUE(waitForRequests("hosts-win", 2));
    // The discovery runs beside the refresh, on a thread of its own: it may answer after it.
    EXPECT_TRUE(webtest::spinUntil([] { return webtest::logContains("WebExecuter received remote domain:"); }));
    sim.fault("obfs/t2s", "logout");
    // At least one and not exactly one: with a 200 ms period another refresh may run into the same
    // fault before stop() is called.
    EXPECT_TRUE(webtest::spinUntil([this] { return logouts->load() >= 1; }, 10s));
    repository->stop();
    // A refresh that was under way when the repository stopped may still land its requests:
    // only what starts after the stop counts, so the log is cleared once those have ended.
    ASSERT_TRUE(webtest::awaitWorkersEnded());
    sim.reset();
    // Three periods of 200 ms, so a timer that survived stop() would have fired in this time.
    webtest::spinFor(3 * timings.periodicRefresh);
    EXPECT_EQ(requests("hosts-win"), 0);
}

TEST_F(RepositoryTest, CountryListsDownloadOncePerStamp) {
    repository = makeRepository();
    Recorder<bool> updated(repository->geoListsUpdated());
    refresh();
    ASSERT_TRUE(updated.waitFor([](const auto& r) { return r.values.size() == 2; }, 10s).values.size() == 2);
    // The stamp of a finished download is kept in the settings, and later refreshes are measured
    // against it.
    EXPECT_EQ(settings->downloadedGeoRuTs(), 1700000000u);
    EXPECT_EQ(settings->downloadedGeoCnTs(), 1700000001u);
    EXPECT_TRUE(webtest::logContains("[tkx.geo] /geo/ru ok, ts=1700000000"));
    EXPECT_EQ(run(repository->ruCidrs()).values.at(0),
              (std::vector<std::string>{"5.3.0.0/16", "31.13.0.0/17", "77.88.0.0/18", "2a02:6b8::/32"}));

    refresh();  // same stamps: nothing downloaded
    // Downloads run on workers, so a count taken at once could miss one that was only just
    // starting.
    ASSERT_TRUE(webtest::awaitWorkersEnded());
    EXPECT_EQ(requests("geo/ru"), 1);
    // 5 is lower than the stored 1700000000 and still leads to a download: a different stamp is
    // enough, it need not be newer. The cn stamp stays the same, so its count must remain 1.
    sim.control("stamps", {{"ru", 5}, {"cn", 1700000001}});
    run(repository->cachedConfig());  // cache-only Configs never download
    refresh();
    ASSERT_TRUE(waitForRequests("geo/ru", 2));
    EXPECT_TRUE(webtest::spinUntil([this] { return settings->downloadedGeoRuTs() == 5; }));
    EXPECT_EQ(requests("geo/cn"), 1);
}

TEST_F(RepositoryTest, AFailedDownloadIsRetriedButALogoutIsNot) {
    RepositoryTimings timings;
    timings.countryListRetry = 200ms;
    repository = makeRepository(timings);
    // The count of 1 limits the fault to the first reply, so the retry succeeds. The logout fault
    // on geo/cn has no such limit, and a retry of it would show up as a second request.
    sim.fault("geo/ru", "500", 1);
    sim.fault("geo/cn", "logout");
    refresh();
    ASSERT_TRUE(waitForRequests("geo/ru", 2));
    EXPECT_TRUE(webtest::spinUntil([this] { return settings->downloadedGeoRuTs() == 1700000000u; }));
    EXPECT_TRUE(webtest::logContains("[tkx.geo] /geo/ru failed: HTTP 500"));
    // Three retry delays, 600 ms in all, give a wrongly scheduled retry of geo/cn time to appear.
    webtest::spinFor(3 * timings.countryListRetry);
    EXPECT_EQ(requests("geo/cn"), 1);
    EXPECT_FALSE(webtest::logContains("[tkx.geo] /geo/cn failed"));
    // A stamp is recorded only for a list that arrived; recording it here would make the list look
    // up to date.
    EXPECT_EQ(settings->downloadedGeoCnTs(), 0u);
}

TEST_F(RepositoryTest, CountryListsServeOnlyWellFormedRanges) {
    tkxtest::TempDir dir;
    // Set through a free function and not on a repository, so it stays in force beyond this object
    // until it is set again at the end of the test.
    detail::setBaselineFolderForTesting(dir.path());
    std::ofstream(dir.file("ru.txt")) << "100.64.0.0/10\nnot-a-range\n";
    repository = makeRepository();
    EXPECT_EQ(run(repository->ruCidrs()).values.at(0), std::vector<std::string>{"100.64.0.0/10"});
    EXPECT_TRUE(webtest::logContains("[tkx.geo] ru.txt: 1 malformed address ranges dropped"));

    sim.script("geo/ru", 200, R"({"networks": "10.0.0.0/8\n10.0.0.0/8 -j ACCEPT\n::/0\n$(reboot)/8\n"})");
    refresh();
    // Waits for both lists, so that no download is still going to write when the stored reply is
    // overwritten below.
    ASSERT_TRUE(webtest::spinUntil(
        [this] { return settings->downloadedGeoRuTs() != 0 && settings->downloadedGeoCnTs() != 0; }));
    EXPECT_EQ(run(repository->ruCidrs()).values.at(0), (std::vector<std::string>{"10.0.0.0/8", "::/0"}));

    // A stored list that cannot be parsed must not leave the caller without ranges: the one from
    // the baseline folder is served again.
    CacheDataSource().write("geo/ru", "geo/ru", "{not json");
    EXPECT_EQ(run(repository->ruCidrs()).values.at(0), std::vector<std::string>{"100.64.0.0/10"});
    EXPECT_TRUE(run(repository->cnCidrs()).values.at(0).empty() == false);
    detail::setBaselineFolderForTesting("");
}

TEST_F(RepositoryTest, TextsInTheLanguageOfTheCall) {
    repository = makeRepository();
    // Without translations the call still completes, with an empty string and a log line, so a
    // caller need not handle an error for a missing text.
    EXPECT_EQ(run(repository->supportBackgroundText()).values, std::vector<std::string>{""});
    EXPECT_TRUE(webtest::logContains("TKXRepository::supportBackgroundText - no support background text for en"));
    refresh();
    // Built while the language is English but run after the switch to Russian: the language is
    // fixed by the call, not by the subscription.
    auto english = repository->aboutText();
    settings->setLanguage("ru_RU");
    EXPECT_EQ(run(english).values.at(0), "Talvex VPN keeps your connection private.");
    EXPECT_EQ(run(repository->aboutText()).values.at(0), "Talvex VPN защищает ваше соединение.");
    settings->setLanguage("de_DE");
    EXPECT_EQ(run(repository->supportPopupText()).values.at(0), "Наша поддержка готова помочь.");
    settings->setLanguage("en_US");
    EXPECT_EQ(run(repository->subnetSplitMainSwitchText()).values.at(0), "Local sites outside the VPN");
    EXPECT_EQ(run(repository->subnetSplitMainTooltipText()).values.at(0),
              "Addresses of your country bypass the tunnel.");

    // Leaves Russian texts only while the language is English. The missing text must come out
    // empty and not in Russian.
    sim.script("translations", 200, R"({"translations": {"ru": {"about-text": "только"}}})");
    refresh();
    webtest::clearLog();
    EXPECT_EQ(run(repository->aboutText()).values, std::vector<std::string>{""});
    EXPECT_TRUE(webtest::logContains("TKXRepository::aboutText - no about text for en"));
}

TEST_F(RepositoryTest, PromoCodes) {
    repository = makeRepository();
    const std::string token = settings->token();
    const std::string before = WebSimProcess::jq(R"(.accounts["demo@tkx.test"].paid_till)", sim.stateJson());
    sim.control("promo", {{"code", "TEN"}, {"days", 10}});
    // The token is read when applyPromo() is called, so changing the setting before the
    // subscription does not affect this request.
    auto apply = repository->applyPromo("TEN");
    settings->setToken("changed-after-the-call");
    const auto ok = run(apply);
    ASSERT_TRUE(ok.completed) << ok.error;
    EXPECT_TRUE(ok.values.at(0).success);
    EXPECT_EQ(ok.values.at(0).message, "Promo code applied");
    // Ten days are 10 * 86400 = 864000 seconds on top of the paid_till that the account had before
    // the call.
    EXPECT_EQ(ok.values.at(0).paid_till, std::stoll(before) + 10 * 86400);
    EXPECT_EQ(
        WebSimProcess::jq(R"(map(select(.path == "/promo")) | .[0].body | fromjson | .promo)", sim.requestsJson()),
        R"("TEN")");

    // A refused code: the error's text names the parser, and the service's text stays available.
    settings->setToken(token);
    // Subscribes directly because run() reports an error as text only, while serverMessage() needs
    // the exception itself. The text is shared with the handler, so an answer after the wait has
    // given up still has somewhere to go; the result is then an empty string.
    auto failure = [this](const std::string& code) {
        auto text = std::make_shared<std::string>();
        repository->applyPromo(code).subscribe([](const PromoInfo&) {},
                                               [text](rx::error_ptr e) {
                                                   try {
                                                       std::rethrow_exception(e);
                                                   } catch (const LogoutException&) {
                                                       *text = "logout";
                                                   } catch (const ReplyError& r) {
                                                       *text = std::string(r.what()) + "|" + r.serverMessage();
                                                   } catch (...) {
                                                       *text = "other";
                                                   }
                                               });
        webtest::spinUntil([text] { return !text->empty(); });
        return *text;
    };
    // The same account has used "TEN" above, so the service refuses it the second time.
    EXPECT_EQ(failure("TEN"),
              "parsePromoInfo got the error message = This promo code has already been used|"
              "This promo code has already been used");
    sim.fault("promo", "logout");
    EXPECT_EQ(failure("TEN"), "logout");
}

TEST_F(RepositoryTest, PushTokens) {
    repository = makeRepository();
    const std::string token = settings->token();
    // Each run of this one observable sends a request of its own, yet the account lists the push
    // token once, so registering again does no harm.
    auto registration = repository->registerPush(token, "fb-1");
    EXPECT_EQ(run(registration).values, std::vector<bool>{true});
    EXPECT_EQ(run(registration).values, std::vector<bool>{true});
    EXPECT_EQ(requests("register-push"), 2);
    EXPECT_EQ(WebSimProcess::jq(R"(.accounts["demo@tkx.test"].push_tokens)", sim.stateJson()), R"(["fb-1"])");
    EXPECT_EQ(WebSimProcess::jq(R"(map(select(.path == "/register-push")) | .[0].body | fromjson | .fb_token)",
                                sim.requestsJson()),
              R"("fb-1")");
    EXPECT_EQ(run(repository->dropPush(token, "fb-1")).values, std::vector<bool>{true});
    EXPECT_EQ(WebSimProcess::jq(R"(.accounts["demo@tkx.test"].push_tokens)", sim.stateJson()), "[]");
    sim.fault("drop-push", "empty");
    // An empty reply means not dropped and comes as the value false; an unknown token, as in the
    // last check, is an error.
    EXPECT_EQ(run(repository->dropPush(token, "fb-1")).values, std::vector<bool>{false});
    sim.reset();
    EXPECT_EQ(run(repository->dropPush("unknown-token", "fb-1")).error, "std::exception");
}

TEST_F(RepositoryTest, ANewDomainRebuildsTheCachedConfig) {
    repository = makeRepository();
    Recorder<std::optional<Config>> configs(repository->configUpdates());
    refresh();
    const auto count = configs.snapshot().values.size();
    executer->setDomain("");
    // Gives a publication caused by the change time to arrive, so that an unchanged count means
    // there was none.
    ASSERT_TRUE(drain());
    EXPECT_EQ(configs.snapshot().values.size(), count);
    executer->setDomain("other.tkx.test:4443");
    ASSERT_TRUE(configs.waitFor([count](const auto& r) { return r.values.size() > count; }, 10s).values.size() > count);
    EXPECT_EQ(configs.snapshot().values.back()->locations.at(0).flagpath, "https://other.tkx.test:4443/flags/de.png");
    // Still one request after the domain change: the new Config with its flag addresses is built
    // from the stored replies.
    EXPECT_EQ(requests("hosts-win"), 1);
}

TEST_F(RepositoryTest, ClearCacheEmptiesTheWholeFile) {
    repository = makeRepository();
    refresh();
    // An entry that is none of the repository's endpoints, to show that clearCache() does not stop
    // at its own replies.
    CacheDataSource().write("0123abcd", "Chats", "history");
    repository->clearCache();
    EXPECT_FALSE(cachedText("hosts-win"));
    EXPECT_EQ(run(CacheDataSource().read("0123abcd", "Chats", "")).values.at(0), "");
    // After clearing, a cache-only read fails as it does on a first start and does not yield an
    // empty Config.
    EXPECT_TRUE(run(repository->cachedConfig()).errored);
}

}  // namespace
}  // namespace repotest
