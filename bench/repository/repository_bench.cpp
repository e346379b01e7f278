// The reads made at every connect attempt, page refresh and theme tick: cachedConfig and
// cachedAccountInfo on a cache holding a 200-location server list, against a bare QSettings
// read and JSON parse of the same texts. And a web refresh (nine requests at once) against
// the simulated service, against the same nine requests made directly in parallel.
#include "ApiService.h"
#include "ManyLocations.h"
#include "WebApiSimulator.h"
#include "WorldMain.h"
#include "common/requests.h"
#include "repository/TKXRepository.h"
#include "settings/FlatIniCache.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/TestCa.h"
#include "web/CacheDataSource.h"
#include "web/RequestParams.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"
#include "web/WebServices.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <QCoreApplication>
#include <QSettings>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

// Compares the repository's cached reads and its web refresh with the least work that gives the
// same data. World starts the simulated service, signs an account in, builds the repository on top
// and fills the cache from the service's own replies. The benchmarks reach all of it through
// g_world, which must be set before they run. The bare reads open the cache file that World
// filled, and the direct requests send the body that World built, so both sides of a comparison
// work on matching input.
const char* const kConfigEndpoints[] = {"hosts-win", "wg", "awg", "obfs/xray", "obfs/xray-ports", "obfs/t2s"};
// The six config endpoints and three more. The direct benchmark expects exactly nine replies, so a
// change of this list must change that number too.
const char* const kNine[] = {"account",   "web-token",       "hosts-win", "wg",          "awg",
                             "obfs/xray", "obfs/xray-ports", "obfs/t2s",  "translations"};

// The order of the steps matters: the port is known once the simulator exists, the token once the
// account is stored and signed in, and the request body once the token is in the settings. Members
// are destroyed from the last to the first, so the repository and executer release their hold
// before the simulator goes.
struct World {
    World() {
        const auto& ca = tkxtest::TestCa::instance();
        // The simulator presents a certificate from the test CA, so requests have to be given that
        // CA's bundle.
        requests::setCaBundlePath(ca.caBundlePath());
        api = std::make_unique<websim::WebApiSimulator>(ca.serverCertPath(), ca.serverKeyPath());
        domain = "api.tkx.test:" + std::to_string(api->port());
        service = std::make_shared<websim::ApiService>(domain);
        websim::SimAccount account;
        account.email = "bench@tkx.test";
        account.password = "bench-password";
        account.paidTill = 4102444800;
        service->store().putAccount(account);
        api->setService(service);

        settings = std::make_shared<ProdSettingsRepository>();
        // Drops whatever the settings held, so that the run starts from the values set below.
        settings->clear();
        settings->setToken(service->store().signIn("bench@tkx.test", "bench-password", "bench", "win", "").token);
        // Same stamps as the service: no country-list download during the refreshes.
        settings->setDownloadedGeoRuTs(service->store().ruStamp());
        settings->setDownloadedGeoCnTs(service->store().cnStamp());
        settings->setPrimaryScreenPosition(domain, {"127.0.0.1"});
        WebServices services;
        services.settings = settings;
        services.mainThread = rx::observe_on_event_loop();
        services.localeName = [] { return std::string("ru"); };
        services.opensslPath = webconfig::opensslProgram();
        services.caBundlePath = tkxtest::TestCa::instance().caBundlePath();
        executer = std::make_shared<WebExecuter>(services);
        executer->chooseDomain("");
        repository = std::make_shared<TKXRepository>(
            executer, settings, [](std::exception_ptr, const std::function<void(std::exception&)>&) {});

        // The cache: the service's replies, the server list grown to 200 locations.
        body = RequestParams(settings->token()).addClientInfo(*executer).toJson();
        CacheDataSource cache;
        for (const char* endpoint : kNine) {
            // Asks the service object directly, so filling the cache needs no network request.
            std::string text = service->handle("POST", endpoint, "text/html; charset=UTF-8", body).body;
            // Only the server list is enlarged; the other eight texts are stored as the service
            // gave them.
            if (std::string(endpoint) == "hosts-win") {
                auto hosts = nlohmann::json::parse(text);
                benchsupport::growLocations(hosts, 200);
                text = hosts.dump();
            }
            // The endpoint is both group and key, and the bare reads look the text up in the same
            // way.
            cache.write(endpoint, endpoint, text);
        }
        cachePath = FlatIniCache().path();
    }

    std::unique_ptr<websim::WebApiSimulator> api;
    std::shared_ptr<websim::ApiService> service;
    std::string domain, body;
    std::shared_ptr<ProdSettingsRepository> settings;
    std::shared_ptr<WebExecuter> executer;
    std::shared_ptr<TKXRepository> repository;
    QString cachePath;
};

World* g_world = nullptr;

void BM_CachedConfig(benchmark::State& state) {
    for (auto _ : state) {
        // Blocks until the first value arrives; each iteration subscribes anew and so repeats the
        // read.
        const Config c = g_world->repository->cachedConfig().as_blocking().first();
        // A count of 200 shows that the enlarged list from the cache was read, not the service's
        // own.
        if (c.locations.size() != 200) state.SkipWithError("wrong location count");
    }
}
BENCHMARK(BM_CachedConfig)->Unit(benchmark::kMicrosecond);

void BM_BareSettingsReadAndParseOfTheConfigTexts(benchmark::State& state) {
    for (auto _ : state) {
        // Made inside the loop, so that opening the settings is part of each measured read.
        QSettings ini(g_world->cachePath, QSettings::IniFormat);
        std::size_t members = 0;
        for (const char* endpoint : kConfigEndpoints) {
            ini.beginGroup(endpoint);
            const std::string text = ini.value(endpoint).toString().toStdString();
            ini.endGroup();
            // With false as the last argument, malformed text gives a discarded value instead of
            // an exception.
            const auto json = nlohmann::json::parse(text, nullptr, false);
            members += json.size();
        }
        // Using the sum keeps the compiler from removing the parsing as work without effect.
        benchmark::DoNotOptimize(members);
    }
}
BENCHMARK(BM_BareSettingsReadAndParseOfTheConfigTexts)->Unit(benchmark::kMicrosecond);

void BM_CachedAccountInfo(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(g_world->repository->cachedAccountInfo().as_blocking().first());
}
BENCHMARK(BM_CachedAccountInfo)->Unit(benchmark::kMicrosecond);

void BM_BareSettingsReadAndParseOfTheAccountTexts(benchmark::State& state) {
    for (auto _ : state) {
        QSettings ini(g_world->cachePath, QSettings::IniFormat);
        std::size_t members = 0;
        for (const char* endpoint : {"account", "web-token"}) {
            ini.beginGroup(endpoint);
            members += nlohmann::json::parse(ini.value(endpoint).toString().toStdString()).size();
            ini.endGroup();
        }
        benchmark::DoNotOptimize(members);
    }
}
BENCHMARK(BM_BareSettingsReadAndParseOfTheAccountTexts)->Unit(benchmark::kMicrosecond);

void BM_RefreshData(benchmark::State& state) {
    for (auto _ : state) {
        if (!g_world->repository->refreshData().as_blocking().first()) state.SkipWithError("refresh failed");
    }
}
// Wall time is what counts, since the calling thread mostly waits and its CPU time would hide the
// requests. Registered after the cached reads, so by default those run first, on the cache as
// World left it.
BENCHMARK(BM_RefreshData)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NineRequestsDirectlyInParallel(benchmark::State& state) {
    const std::string base = "https://" + g_world->domain + "/";
    const requests::Headers headers = {{"Content-Type", "text/html; charset=UTF-8"}};
    // These only describe the requests. Each subscription in the timed loop sends them again, so
    // building the list isn't measured.
    std::vector<rx::observable<std::string>> all;
    for (const char* endpoint : kNine) {
        // Reads, as the repository's: they go on the kept connections as its requests do.
        requests::Request r;
        r.url = base + endpoint;
        r.body = g_world->body;
        r.headers = headers;
        r.timeoutMs = 10000;
        r.method = "POST";
        // Names under .test aren't in public DNS, so the loopback address is given with the
        // request.
        r.resolveAddresses = {"127.0.0.1"};
        r.repeatable = true;
        // A thread for each request lets the nine run at once instead of one after another.
        all.push_back(requests::request(std::move(r)).subscribe_on(rx::serialize_new_thread()));
    }
    // The lambda returns each observable unchanged; flat_map subscribes to them without waiting
    // for the one before and merges their replies into one stream.
    const auto merged = rx::observable<>::iterate(all).flat_map([](const auto& o) { return o; });
    for (auto _ : state) {
        std::size_t replies = 0;
        // Returns when all the merged requests have completed, so an iteration lasts as long as
        // the slowest of them.
        merged.as_blocking().subscribe([&](const std::string&) { ++replies; });
        if (replies != 9) state.SkipWithError("a request failed");
    }
}
BENCHMARK(BM_NineRequestsDirectlyInParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // libcurl's global setup comes first, before World starts anything that may use the library
    // from another thread.
    curl_global_init(CURL_GLOBAL_ALL);
    return benchsupport::runWithWorld<World>(argc, argv, "tkx-repository-bench-", g_world,
                                             [] { benchsupport::silenceLogs(); });
}
