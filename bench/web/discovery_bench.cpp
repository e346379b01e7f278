// Discovery against nine loopback resolvers of which one answers after 20 ms and the
// others hang, against a single direct query to that resolver, in interleaved rounds (the
// medians and their ratio printed); and a c-ares lookup of a local name against getaddrinfo.
#include "DohSimulator.h"
#include "PairedRounds.h"
#include "testsupport/TestCa.h"
#include "web/DiscoveryPayload.h"
#include "web/HostResolver.h"
#include "web/ResolverRace.h"
#include "web/WebBuildValues.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netdb.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <list>
#include <mutex>

namespace {

using namespace std::chrono_literals;

const std::string kName = "benchlabel.disco.tkx.test";

ResolverEntry entryFor(const websim::DohSimulator& sim, int index) {
    ResolverEntry e;
    e.index = index;
    e.kind = ResolverEntry::DoH;
    e.host = "doh.tkx.test";
    e.ip = "127.0.0.1";
    e.port = sim.port();
    e.path = "/dns-query";
    e.txtRecord = kName;
    return e;
}

// Subscribes, waits for the first value, then unsubscribes (the hanging resolvers are
// cancelled in the background).
template <class T>
bool firstValue(const rx::observable<T>& source) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    auto sub = source.subscribe(
        [&](const T&) {
            std::lock_guard<std::mutex> lock(m);
            ok = done = true;
            cv.notify_all();
        },
        [&](rx::error_ptr) {
            std::lock_guard<std::mutex> lock(m);
            done = true;
            cv.notify_all();
        });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, 10s, [&] { return done; });
    }
    sub.unsubscribe();
    return ok;
}

struct Resolvers {
    Resolvers() {
        const auto& ca = tkxtest::TestCa::instance();
        for (int i = 0; i < 9; ++i) {
            sims.emplace_back(ca.serverCertPath(), ca.serverKeyPath());
            websim::ResolverScript script("api.tkx.test", TKX_WEB_TEST_PASSPHRASE,
                                          i == 4 ? websim::ResolverFault::None : websim::ResolverFault::Hang,
                                          i == 4 ? 20ms : 0ms);
            sims.back().setScript(script);
            list.push_back(entryFor(sims.back(), i + 1));
        }
    }
    std::list<websim::DohSimulator> sims;
    std::vector<ResolverEntry> list;
};

// The race against one direct query to the resolver that answers, in interleaved rounds.
void BM_Discovery_vs_SingleDirectQuery(benchmark::State& state) {
    Resolvers resolvers;
    const std::string ca = tkxtest::TestCa::instance().caBundlePath();
    const ResolverEntry answering = resolvers.list[4];
    const auto race = [&] {
        return benchsupport::timeMs([&] {
            return firstValue(resolveAllReturnFirst(1, resolvers.list, 10000, webconfig::opensslProgram(), ca));
        });
    };
    const auto single = [&] {
        return benchsupport::timeMs([&] {
            return firstValue(queryHttpsResolver(answering, 10000, ca).map([](const std::string& reply) {
                return decodeDiscoveryPayload(ResolverEntry::DoH, reply);
            }));
        });
    };
    benchsupport::pairedRounds(state, "API-domain discovery, 9 resolvers (one answers after 20 ms) / one direct query",
                               race, single);
}
// Each race leaves one hanging request per silent resolver until the simulators stop.
BENCHMARK(BM_Discovery_vs_SingleDirectQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(21);

void BM_ResolveHostLocalName(benchmark::State& state) {
    for (auto _ : state) {
        if (!firstValue(resolveHost("localhost", 10000))) state.SkipWithError("not resolved");
    }
}
BENCHMARK(BM_ResolveHostLocalName)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_GetaddrinfoLocalName(benchmark::State& state) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    for (auto _ : state) {
        addrinfo* result = nullptr;
        if (getaddrinfo("localhost", nullptr, &hints, &result) != 0) state.SkipWithError("not resolved");
        if (result) freeaddrinfo(result);
    }
}
BENCHMARK(BM_GetaddrinfoLocalName)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_ALL);
    spdlog::set_level(spdlog::level::err);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
