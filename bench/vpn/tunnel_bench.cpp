// Connect and disconnect latency of each protocol through the real controller and back-ends
// against the daemon simulator: from userRequestedConnect (or disconnect) to the state reaching
// a subscriber on the GUI thread. A connect is printed against the simulator's own delay, with
// the time from the click to the first request the simulator received.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "ControllerWorld.h"
#include "SimDaemon.h"
#include "VpnFakes.h"
#include "WorldMain.h"
#include "daemon/DaemonChannel.h"
#include "daemon/Tkxd.h"
#include "rx/rxqt.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/Process.h"
#include "vpn/VpnServices.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "vpn/control/VpnController.h"
#include "winshim/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kHandshakeMs = 300;   // tunnel service installed until the tool shows a handshake
constexpr int kConnectMs = 300;     // StartVpn until the TLS core reports CONNECTED
constexpr int kDisconnectMs = 100;  // StopVpn until the TLS core reports DISCONNECTED

std::string wg(const std::vector<std::string>& args, const std::string& input = {}) {
    auto r = tkxtest::runProcess("wg", args, 10s, {}, input);
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

Config benchConfig() {
    const std::string key = wg({"genkey"}), peer = wg({"pubkey"}, wg({"genkey"}));
    const std::string wireguard = "[Interface]\nPrivateKey = " + key +
                                  "\nAddress = 10.8.0.2/32\nDNS = 1.1.1.1\n\n[Peer]\n"
                                  "PublicKey = " +
                                  peer + "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = {ENDPOINT}\n";
    Config c;
    c.wg_template = wireguard;
    c.awg_template = wireguard;
    c.xray_template = R"({"inbounds": [{"type": "tun"}], "outbounds": [{"type": "vless", "tag": "proxy"}],
                          "route": {"rules": [{"ip_cidr": "<local_networks>"}]}})";
    c.dns1 = "10.1.1.1";
    ServerLocation de;
    de.code = "de";
    de.hosts = {"203.0.113.7"};
    c.locations = {de};
    const std::string dns = "10.254.254.254";
    c.presets[1] = {{1, 4, INT_MAX, "udp", dns}};
    c.presets[2] = {{2, 2, 51820, "", dns}};
    c.presets[3] = {{3, 3, 51821, "", dns}};
    c.presets[4] = {{4, 4, INT_MAX, "", dns}};
    c.protocols = {1, 4, 3};
    return c;
}

// The simulator, the daemon client, the settings, the GUI thread's run loop and a controller
// with the three real back-ends, made once for the whole program.
struct World {
    SimDaemon sim;
    std::unique_ptr<rxqt::run_loop> loop = std::make_unique<rxqt::run_loop>();
    std::shared_ptr<ProdSettingsRepository> settings = std::make_shared<ProdSettingsRepository>();
    std::shared_ptr<vpntest::FakeRepository> repository = std::make_shared<vpntest::FakeRepository>();
    Config config = benchConfig();
    std::shared_ptr<VpnController> controller;
    std::atomic<int> guiStatus{-1};  // the last status the GUI-thread subscriber saw
    rx::composite_subscription subscription;

    World() {
        sim.start({"--connect-ms", std::to_string(kConnectMs), "--disconnect-ms", std::to_string(kDisconnectMs),
                   "--handshake-ms", std::to_string(kHandshakeMs)});
        VpnServices services = benchvpn::daemonServices(sim.grpcPort(), settings, loop->observe_on_run_loop());
        repository->setConfig(config);

        VpnControllerSetup setup;
        setup.factories = benchvpn::realBackends();
        auto tkxd = services.tkxd;
        setup.factories.killSwitch = [tkxd] { return std::make_shared<vpntest::RecordingKillSwitch>(tkxd); };
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<vpntest::RecordingSplitTunnel>(), setup);
        controller->status()
            .observe_on(loop->observe_on_run_loop())
            .subscribe(subscription, [this](const StatusPack& p) { guiStatus = p.status; });
        controller->initialize();
    }

    ~World() {
        subscription.unsubscribe();
        controller->deinitialize();
        controller.reset();
        rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(15));
    }

    // Runs the GUI thread until the subscriber there has seen `status`; the time it took.
    double awaitGui(int status, Clock::time_point start) {
        const auto deadline = start + 30s;
        while (guiStatus != status && Clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            std::this_thread::sleep_for(100us);
        }
        return guiStatus == status ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
    }
};

World* world = nullptr;

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Waits until the simulator has received no request for a while (the requests a disconnect
// leaves behind, such as split tunnelling's release), so that the next one belongs to the click.
void awaitDaemonQuiet() {
    size_t seen = world->sim.requests().size();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(150ms);
        QCoreApplication::processEvents();
        const size_t now = world->sim.requests().size();
        if (now == seen) return;
        seen = now;
    }
}

// Milliseconds from `clickMs` (wall clock) to the first request the simulator recorded at or
// after it, or -1 when there is none.
double firstRequestAfter(std::int64_t clickMs) {
    std::int64_t first = -1;
    for (const auto& r : world->sim.requests()) {
        const std::int64_t at = r.at("at_ms").get<std::int64_t>();
        if (at >= clickMs && (first < 0 || at < first)) first = at;
    }
    return first < 0 ? -1 : double(first - clickMs);
}

// userRequestedConnect to CONNECTED on the GUI thread, and to the first request the daemon
// received, against the simulator's own delay (the tunnel's handshake, or the TLS core's
// connect): the goal is the delay plus at most 500 ms.
void BM_Connect(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    const int delayMs = protocol == 4 ? kConnectMs : kHandshakeMs;
    world->settings->setSavedProtocol(world->config.presets[protocol].front());
    std::vector<double> connected, firstRequest;
    for (auto _ : state) {
        state.PauseTiming();
        awaitDaemonQuiet();
        state.ResumeTiming();
        const std::int64_t clickMs = wallMs();
        const auto start = Clock::now();
        world->controller->userRequestedConnect();
        const double seconds = world->awaitGui(CONNECTED, start);
        if (seconds < 0) state.SkipWithError("no CONNECTED");
        state.SetIterationTime(seconds);
        state.PauseTiming();
        connected.push_back(seconds * 1000);
        firstRequest.push_back(firstRequestAfter(clickMs));
        world->controller->disconnect().subscribe([](bool) {}, [](rx::error_ptr) {});
        world->awaitGui(DISCONNECTED, Clock::now());
        state.ResumeTiming();
    }
    const double c = median(connected), f = median(firstRequest);
    state.counters["sim_delay_ms"] = delayMs;
    state.counters["connected_ms"] = c;
    state.counters["above_delay_ms"] = c - delayMs;
    state.counters["first_request_ms"] = f;
    std::printf(
        "click to Connected, protocol %d: project / simulator delay = %.4g ms / %d ms = %.2fx, %.4g ms above the "
        "delay (goal <= 500 ms); click to the first daemon request %.3g ms (goal <= 50 ms) (medians of %zu)\n",
        protocol, c, delayMs, c / delayMs, c - delayMs, f, connected.size());
    std::fflush(stdout);
}

void BM_Disconnect(benchmark::State& state) {
    const int protocol = static_cast<int>(state.range(0));
    world->settings->setSavedProtocol(world->config.presets[protocol].front());
    for (auto _ : state) {
        state.PauseTiming();
        world->controller->userRequestedConnect();
        world->awaitGui(CONNECTED, Clock::now());
        state.ResumeTiming();
        const auto start = Clock::now();
        world->controller->disconnect().subscribe([](bool) {}, [](rx::error_ptr) {});
        const double seconds = world->awaitGui(DISCONNECTED, start);
        if (seconds < 0) state.SkipWithError("no DISCONNECTED");
        state.SetIterationTime(seconds);
    }
}

BENCHMARK(BM_Connect)
    ->ArgName("protocol")
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Disconnect)
    ->ArgName("protocol")
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::runWithWorld<World>(argc, argv, "tkx-vpn-bench-", world, [] {});
}
