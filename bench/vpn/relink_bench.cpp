// The daemon link's window for a restart right before a tunnel request. The block fence holds a
// tunnel request back unless the daemon confirmed the block on the link it would go over, and reads
// that link from the channel itself; a channel that lost its connection and made a new one before
// anyone looked at it still reads as the link counted before, until the link's watch wakes up to the
// change and counts the new one. A tunnel request sent in that moment goes to a daemon that holds no
// block. Measured here: from the moment the channel is ready again after the daemon restarted (as a
// tight look at the channel sees it) to the watch counting the new link, over many restarts of the
// daemon simulator; the time the restart itself took (connection gone to ready again) beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "SimDaemon.h"
#include "WorldMain.h"
#include "daemon/DaemonChannel.h"
#include "daemon/ServiceExecuter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct World {
    World() {
        sim.start({"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"});
        const auto handshake = [] { return ServiceExecuter::getCreds().as_blocking().first(); };
        connection = std::make_shared<DaemonConnection>(makeDaemonChannel(handshake()), handshake);
        connection->links().subscribe([this](std::uint64_t link) {
            if (link == 0) return;
            counted.store(Clock::now().time_since_epoch().count());
            lastLink.store(link);
        });
    }
    SimDaemon sim;
    std::shared_ptr<DaemonConnection> connection;
    std::atomic<std::uint64_t> lastLink{0};
    std::atomic<Clock::rep> counted{0};
};
World* world = nullptr;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_RestartSeenByTheLinksWatch(benchmark::State& state) {
    World& w = *world;
    std::vector<double> windows;
    std::vector<double> restarts;
    for (auto _ : state) {
        const auto channel = w.connection->channel();
        while (channel->GetState(true) != GRPC_CHANNEL_READY) std::this_thread::sleep_for(1ms);
        while (w.lastLink.load() == 0) std::this_thread::sleep_for(1ms);
        const std::uint64_t before = w.lastLink.load();
        const auto begun = Clock::now();
        w.sim.restartKeepingTunnels();
        // The channel's own view, looked at as often as a thread can: gone, then ready again.
        Clock::time_point gone{}, back{};
        const auto until = begun + 30s;
        while (Clock::now() < until) {
            const grpc_connectivity_state s = channel->GetState(false);
            if (gone == Clock::time_point{} && s != GRPC_CHANNEL_READY) gone = Clock::now();
            if (gone != Clock::time_point{} && s == GRPC_CHANNEL_READY) {
                back = Clock::now();
                break;
            }
        }
        while (w.lastLink.load() == before && Clock::now() < until) std::this_thread::yield();
        if (back == Clock::time_point{} || w.lastLink.load() == before) {
            state.SkipWithError("the restart was not seen");
            break;
        }
        const Clock::time_point counted{Clock::duration(w.counted.load())};
        const double window = std::max(0.0, ms(counted - back));
        windows.push_back(window);
        restarts.push_back(ms(back - gone));
        state.SetIterationTime(window / 1000.0);
    }
    if (windows.empty()) return;
    std::sort(windows.begin(), windows.end());
    std::sort(restarts.begin(), restarts.end());
    state.counters["window_median_ms"] = windows[windows.size() / 2];
    state.counters["window_max_ms"] = windows.back();
    state.counters["restart_min_ms"] = restarts.front();
    state.counters["restart_median_ms"] = restarts[restarts.size() / 2];
}
BENCHMARK(BM_RestartSeenByTheLinksWatch)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runWithWorld<World>(argc, argv, "tkx-relink-bench-", world,
                                             [] { benchsupport::silenceLogs(); });
}
