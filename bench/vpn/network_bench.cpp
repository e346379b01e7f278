// Connecting and refreshing over a real network's round trip: the service far away behind the
// simulators' latency line (50 ms round trip, TKX_BENCH_RTT_MS sets another), the real
// repository, web executer and HTTP client, the real controller and back-ends against the
// daemon simulator. Each figure is taken with the connections the program keeps (the start's
// refresh left them open), after the server dropped them (a new TCP connection and a resumed
// TLS session), and, for the click, after a pause longer than the server keeps idle connections
// (it closed them itself, as a TLS server does: the close alert, then the end of the stream), after a
// minute's pause (TKX_BENCH_LONG_PAUSE_S sets it, default 70 s), and as the first click after the
// program's start (the start's discovery named the API domain, the start's refresh went out, the
// user clicks: the connections it left serve the attempt). The anchor of each is
// measured in the same rounds: the same requests made with bare libcurl, in parallel, each over a new connection: the
// requests' own round trip and one TCP and TLS handshake, the floor the goals are set against (click to the first
// daemon request <= 1.5x the floor; click to Connected <= the daemon's delay + the floor + 500 ms).
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "ApiService.h"
#include "ControllerWorld.h"
#include "LatencyLine.h"
#include "LoadAverage.h"
#include "PairedRounds.h"
#include "SimDaemon.h"
#include "VpnFakes.h"
#include "WebApiSimulator.h"
#include "WorldMain.h"
#include "common/requests.h"
#include "daemon/DaemonChannel.h"
#include "daemon/Tkxd.h"
#include "repository/TKXRepository.h"
#include "rx/rxqt.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/TestCa.h"
#include "vpn/VpnServices.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "vpn/control/VpnController.h"
#include "web/RequestParams.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"
#include "web/WebServices.h"
#include "winshim/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kHandshakeMs = 300;  // the daemon simulator: tunnel service installed until its handshake shows
// How long the server keeps an idle connection (announced in its replies), and the pause of the
// rows after a pause: longer, so that the server has closed what the start's refresh left.
constexpr int kServerKeepAliveSeconds = 5;
constexpr auto kPause = std::chrono::milliseconds(kServerKeepAliveSeconds * 1000 + 1500);
// The pause of the rows after a long pause: the user comes back after a minute or more.
std::chrono::seconds longPause() {
    const char* text = std::getenv("TKX_BENCH_LONG_PAUSE_S");
    return std::chrono::seconds(text && *text ? std::max(1, std::atoi(text)) : 70);
}
const char* const kConfigEndpoints[] = {"hosts-win", "wg", "awg", "obfs/xray", "obfs/xray-ports", "obfs/t2s"};
const char* const kAccountEndpoints[] = {"account", "web-token"};

int roundTripMs() {
    const char* text = std::getenv("TKX_BENCH_RTT_MS");
    return text && *text ? std::max(0, std::atoi(text)) : 50;
}

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The service far away, the daemon simulator, the settings signed in, the GUI thread's run loop,
// the web executer and repository, and a controller with the three real back-ends.
struct World {
    std::shared_ptr<simnet::RoundTrip> roundTrip = std::make_shared<simnet::RoundTrip>(0);
    std::unique_ptr<websim::WebApiSimulator> api;
    std::unique_ptr<simnet::LatencyLine> line;
    std::shared_ptr<websim::ApiService> service;
    std::string domain, body;
    SimDaemon sim;
    std::unique_ptr<rxqt::run_loop> loop = std::make_unique<rxqt::run_loop>();
    std::shared_ptr<ProdSettingsRepository> settings = std::make_shared<ProdSettingsRepository>();
    std::shared_ptr<WebExecuter> executer;
    std::shared_ptr<TKXRepository> repository;
    std::shared_ptr<VpnController> controller;
    std::atomic<int> guiStatus{-1};
    rx::composite_subscription subscription;

    World() {
        const auto& ca = tkxtest::TestCa::instance();
        requests::setCaBundlePath(ca.caBundlePath());
        api = std::make_unique<websim::WebApiSimulator>(ca.serverCertPath(), ca.serverKeyPath(), 0,
                                                        kServerKeepAliveSeconds);
        line = std::make_unique<simnet::LatencyLine>(api->port(), roundTrip);
        // The name the simulators' demo serves the web API under; pinned to 127.0.0.1 as a resolution left it.
        domain = "localhost:" + std::to_string(line->port());
        service = std::make_shared<websim::ApiService>(domain);
        websim::SimAccount account;
        account.email = "bench@tkx.test";
        account.password = "bench-password";
        account.paidTill = 4102444800;
        service->store().putAccount(account);
        api->setService(service);

        settings->clear();
        settings->setToken(service->store().signIn("bench@tkx.test", "bench-password", "bench", "win", "").token);
        settings->setDownloadedGeoRuTs(service->store().ruStamp());
        settings->setDownloadedGeoCnTs(service->store().cnStamp());
        settings->setPrimaryScreenPosition(domain, {"127.0.0.1"});
        WebServices web;
        web.settings = settings;
        web.mainThread = loop->observe_on_run_loop();
        web.localeName = [] { return std::string("en"); };
        web.opensslPath = webconfig::opensslProgram();
        web.caBundlePath = ca.caBundlePath();
        executer = std::make_shared<WebExecuter>(web);
        executer->chooseDomain("");
        repository = std::make_shared<TKXRepository>(
            executer, settings, [](std::exception_ptr, const std::function<void(std::exception&)>&) {});
        body = RequestParams(settings->token()).addClientInfo(*executer).toJson();

        sim.start({"--handshake-ms", std::to_string(kHandshakeMs)});
        VpnServices services = benchvpn::daemonServices(sim.grpcPort(), settings, loop->observe_on_run_loop());
        VpnControllerSetup setup;
        setup.factories = benchvpn::realBackends();
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<vpntest::RecordingSplitTunnel>(), setup);
        controller->status()
            .observe_on(loop->observe_on_run_loop())
            .subscribe(subscription, [this](const StatusPack& p) { guiStatus = p.status; });
        // The start's refresh: the cache filled, the saved preset VexLink (WireGuard).
        if (!refresh()) throw std::runtime_error("the first refresh failed");
        const Config config = repository->cachedConfig().as_blocking().first();
        settings->setSavedProtocol(config.presets.at(2).front());
        controller->initialize();
        roundTrip->set(roundTripMs());
    }

    ~World() {
        subscription.unsubscribe();
        controller->deinitialize();
        controller.reset();
        repository.reset();
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(15));
        line->stop();
        api->stop();
    }

    // Runs the GUI thread's events for a while, or until `done`.
    void pump(
        Clock::duration d, const std::function<bool()>& done = [] { return false; }) {
        const auto end = Clock::now() + d;
        while (Clock::now() < end && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(100us);
        }
    }

    // The refresh the program makes at its start (nine requests at once); true when it worked.
    bool refresh() {
        std::atomic<int> outcome{0};
        repository->refreshData()
            .subscribe_on(rx::serialize_new_thread())
            .subscribe([&](bool) { outcome = 1; }, [&](rx::error_ptr) { outcome = -1; });
        pump(30s, [&] { return outcome != 0; });
        return outcome == 1;
    }

    // The requests of `endpoints` made with bare libcurl, each on a thread of its own over a new
    // connection: milliseconds until the last reply, or -1.
    double bareRequests(const std::vector<std::string>& endpoints) {
        std::atomic<int> failed{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (const std::string& endpoint : endpoints) {
            threads.emplace_back([&, endpoint] {
                CURL* easy = curl_easy_init();
                curl_slist* resolve = curl_slist_append(nullptr, (domain + ":127.0.0.1").c_str());
                curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/html; charset=UTF-8");
                const std::string url = "https://" + domain + "/" + endpoint;
                curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
                curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve);
                curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
                curl_easy_setopt(easy, CURLOPT_CAINFO, tkxtest::TestCa::instance().caBundlePath().c_str());
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
                curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
                curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
                long status = 0;
                if (curl_easy_perform(easy) != CURLE_OK) ++failed;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                if (status != 200) ++failed;
                curl_slist_free_all(headers);
                curl_slist_free_all(resolve);
                curl_easy_cleanup(easy);
            });
        }
        for (auto& t : threads) t.join();
        return failed ? -1 : msSince(start);
    }

    // Waits until the daemon simulator has received no request for a while, so that the next
    // one belongs to the next click.
    void awaitDaemonQuiet() {
        size_t seen = sim.requests().size();
        for (int i = 0; i < 100; ++i) {
            pump(150ms);
            const size_t now = sim.requests().size();
            if (now == seen) return;
            seen = now;
        }
    }

    double firstDaemonRequestAfter(std::int64_t clickMs) {
        std::int64_t first = -1;
        for (const auto& r : sim.requests()) {
            const std::int64_t at = r.at("at_ms").get<std::int64_t>();
            if (at >= clickMs && (first < 0 || at < first)) first = at;
        }
        return first < 0 ? -1 : double(first - clickMs);
    }
};

World* world = nullptr;

// How the connections stand when the user acts.
enum class Connections { Kept, Dropped, AfterPause, AfterLongPause, AfterStart };

std::string named(Connections c) {
    switch (c) {
        case Connections::Kept:
            return "kept";
        case Connections::Dropped:
            return "dropped by the server";
        case Connections::AfterPause:
            return "closed by the server after a pause longer than its keep-alive";
        case Connections::AfterLongPause:
            return "closed by the server after a pause of " + std::to_string(longPause().count()) + " s";
        case Connections::AfterStart:
            return "left by the start's refresh, the first click after the start";
    }
    return "";
}

void prepare(Connections c) {
    world->awaitDaemonQuiet();
    if (c == Connections::AfterStart) {
        // A start: no connection is left from before (a new process has none), the discovery
        // names the domain the program used last time, and the start's refresh goes out.
        world->line->dropConnections();
        world->pump(50ms);
        world->executer->reset();
        world->executer->chooseDomain(world->domain);
        world->refresh();
        return;
    }
    // The start's refresh leaves a connection per parallel request; a server that dropped them
    // leaves the client a TLS session to resume.
    world->refresh();
    if (c == Connections::Dropped) {
        world->line->dropConnections();
        world->pump(50ms);
    } else if (c == Connections::AfterPause) {
        world->pump(kPause);
    } else if (c == Connections::AfterLongPause) {
        world->pump(longPause());
    }
}

// The floor in milliseconds: one round of parallel requests and a TCP and TLS 1.3 handshake.
double floorMs() { return 3.0 * world->roundTrip->ms(); }

void BM_ConnectOverRoundTrip(benchmark::State& state) {
    const auto c = Connections(state.range(0));
    const bool killSwitch = state.range(1) != 0;
    world->controller->setKillSwitchEnabled(killSwitch);
    const std::vector<std::string> endpoints(std::begin(kConfigEndpoints), std::end(kConfigEndpoints));
    std::vector<double> first, connected;
    int intoClosed = 0;  // requests of the attempts that went into connections the server had closed
    int opened = 0;      // connections the attempts opened
    const auto attempt = [&] {
        prepare(c);
        const int closedBefore = world->line->sendsAfterServerClosed();
        const int connectionsBefore = world->line->connections();
        const std::int64_t clickMs = wallMs();
        const auto start = Clock::now();
        spdlog::info("bench: click");
        world->controller->userRequestedConnect();
        world->pump(30s, [] { return world->guiStatus == CONNECTED; });
        if (world->guiStatus != CONNECTED) return -1.0;
        const double ms = msSince(start);
        intoClosed += world->line->sendsAfterServerClosed() - closedBefore;
        opened += world->line->connections() - connectionsBefore;
        first.push_back(world->firstDaemonRequestAfter(clickMs));
        connected.push_back(ms);
        // As the home page turns the connection off: the block goes with it.
        world->controller->disconnectAndReleaseKillSwitch().subscribe([](bool) {}, [](rx::error_ptr) {});
        world->pump(30s, [] { return world->guiStatus == DISCONNECTED; });
        return first.back();
    };
    const auto floor = [&] {
        world->line->dropConnections();
        world->pump(50ms);
        return world->bareRequests(endpoints);
    };
    const std::string what = std::string("click to the first daemon request over a ") +
                             std::to_string(world->roundTrip->ms()) + " ms round trip, connections " + named(c) +
                             ", kill switch " + (killSwitch ? "on" : "off") +
                             " / the attempt's six requests bare, in parallel, over new connections";
    benchsupport::pairedRounds(state, what, attempt, floor);
    world->controller->setKillSwitchEnabled(false);
    if (first.empty()) return;
    const double f = benchsupport::median(first), k = benchsupport::median(connected);
    const double computed = floorMs();
    state.counters["first_request_ms"] = f;
    state.counters["connected_ms"] = k;
    std::printf(
        "  against the computed floor (%d round trips = %.0f ms): first daemon request %.1f ms = %.2fx (goal <= "
        "1.5x); Connected %.1f ms = the daemon's %d ms + the floor + %.0f ms (goal <= 500 ms) (medians of %zu); "
        "requests sent into connections the server had closed: %d; connections the attempts opened: %d in %zu "
        "(load %.1f)\n",
        3, computed, f, f / computed, k, kHandshakeMs, k - kHandshakeMs - computed, first.size(), intoClosed, opened,
        first.size(), loadAverage());
    std::fflush(stdout);
}
BENCHMARK(BM_ConnectOverRoundTrip)
    ->ArgNames({"connections", "killswitch"})
    ->Args({int(Connections::Kept), 0})
    ->Args({int(Connections::Dropped), 0})
    ->Args({int(Connections::Kept), 1})
    ->Args({int(Connections::Dropped), 1})
    ->Args({int(Connections::AfterPause), 0})
    ->Args({int(Connections::AfterPause), 1})
    ->Args({int(Connections::AfterStart), 0})
    ->Args({int(Connections::AfterStart), 1})
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
// A minute's pause a round: fewer rounds.
BENCHMARK(BM_ConnectOverRoundTrip)
    ->ArgNames({"connections", "killswitch"})
    ->Args({int(Connections::AfterLongPause), 0})
    ->Args({int(Connections::AfterLongPause), 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The account's refresh (its two requests at once, as a push's "refresh_subscription" asks it)
// and the whole refresh (nine requests at once, as at the start and every hour).
void BM_RefreshOverRoundTrip(benchmark::State& state) {
    const auto c = Connections(state.range(0) % 2);
    const bool whole = state.range(0) >= 2;
    std::vector<std::string> endpoints(std::begin(kAccountEndpoints), std::end(kAccountEndpoints));
    if (whole) {
        endpoints.insert(endpoints.end(), std::begin(kConfigEndpoints), std::end(kConfigEndpoints));
        endpoints.push_back("translations");
    }
    const auto refresh = [&] {
        prepare(c);
        std::atomic<int> outcome{0};
        const auto start = Clock::now();
        if (whole) {
            world->repository->refreshData()
                .subscribe_on(rx::serialize_new_thread())
                .subscribe([&](bool) { outcome = 1; }, [&](rx::error_ptr) { outcome = -1; });
        } else {
            world->repository->fetchAccountInfo()
                .subscribe_on(rx::serialize_new_thread())
                .subscribe([&](const AccountInfo&) { outcome = 1; }, [&](rx::error_ptr) { outcome = -1; });
        }
        while (outcome == 0 && Clock::now() - start < 30s) std::this_thread::sleep_for(100us);
        const double ms = outcome == 1 ? msSince(start) : -1;
        world->pump(20ms);  // the publications on the GUI thread
        return ms;
    };
    const auto floor = [&] {
        world->line->dropConnections();
        world->pump(50ms);
        return world->bareRequests(endpoints);
    };
    const std::string what =
        std::string(whole ? "the whole refresh (nine requests)" : "the account's refresh (two requests)") + " over a " +
        std::to_string(world->roundTrip->ms()) + " ms round trip, connections " + named(c) +
        " / the same requests bare, in parallel, over new connections";
    benchsupport::pairedRounds(state, what, refresh, floor);
    std::printf("  the computed floor: 3 round trips = %.0f ms (load %.1f)\n", floorMs(), loadAverage());
    std::fflush(stdout);
}
BENCHMARK(BM_RefreshOverRoundTrip)
    ->ArgName("case")
    ->Arg(0)  // the account's, connections kept
    ->Arg(1)  // the account's, dropped
    ->Arg(2)  // the whole, kept
    ->Arg(3)  // the whole, dropped
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_ALL);
    return benchsupport::runWithWorld<World>(argc, argv, "tkx-network-bench-", world, [] {
        // TKX_BENCH_LOG=<file>: the program's log lines with their times and threads, to see
        // where an attempt spends its time.
        if (const char* log = std::getenv("TKX_BENCH_LOG"); log && *log) {
            auto logger = spdlog::basic_logger_mt("bench", log, true);
            logger->set_pattern("%H:%M:%S.%f [%t] %v");
            logger->set_level(spdlog::level::debug);
            logger->flush_on(spdlog::level::debug);
            spdlog::set_default_logger(logger);
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                spdlog::info("{}", text.toStdString());
            });
        } else {
            benchsupport::silenceLogs();
        }
    });
}
