// Random interleavings of every event the connection meets, through the real controller, the
// real Windows kill switch and the real tunnel back-ends against the daemon simulator: the user's
// connect and stop (page, tray, the service's push), location, protocol and kill-switch changes,
// tunnels lost, the daemon refusing, slow, stopped and restarted, sign-out and sign-in, a quit
// and a kill followed by a start. After each step settles, what must always hold is checked
// against the daemon itself:
//   I1 the kill switch on, a connection wanted, none up: the daemon holds the block;
//   I2 no block once nobody wants one, its release at the daemon within 1 s of the user's act;
//   I3 the end is the user's last wish: no stop undone, no connection the user did not ask for,
//      and a connection that stays is guarded against DNS leaks;
//   I4 after a sign-out or a quit: no tunnel, no block, no DNS-leak block, no request after it;
//   I5 the status is true: CONNECTED only over a running tunnel, never DISCONNECTED over one, the
//      service's absence told;
//   I6 once the daemon's link is back, what the program believes the daemon holds, it holds.
// A failing sequence is printed with its seed, shrunk to the steps that matter, and printed as a
// row for the table of kept sequences below. TKX_EXPLORER_SECONDS sets how long the random part
// runs (45 by default), TKX_EXPLORER_SEED replays one seed.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <random>
#include <sstream>

#include "TunnelTestSupport.h"
#include "VpnFakes.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "vpn/control/VpnController.h"

namespace {

using namespace tunneltest;
using connection::Holds;

enum class Act {
    Connect,        // the connect switch, the tray's Connect
    Stop,           // the connect switch, the tray's Disconnect, the service's stop_vpn
    Location,       // another location
    Protocol,       // another protocol (arg: 2, 3 or 4)
    KillSwitch,     // the kill-switch choice (arg: 0 or 1)
    LoseTunnel,     // the tunnel goes under the program
    RefuseEngages,  // the daemon refuses every engage until told otherwise (arg: 0 ends it)
    SlowEngage,     // the next engage is answered after arg ms
    SlowHandshake,  // tunnels take arg ms to come up
    DaemonRestart,  // the daemon stops and comes back
    DaemonAway,     // the daemon stops (arg: ms before it comes back; the next step finds it back)
    SignOut,        // and signs in again at once when arg is 1
    SignIn,
    Quit,  // the user quits; the program starts again
    Kill,  // the program is killed; it starts again
    Wait,  // time passes (arg ms): retries come due
};

struct Step {
    Act act;
    int arg = 0;
};

std::string nameOf(const Step& s) {
    static const char* const names[] = {"Connect",       "Stop",          "Location",      "Protocol",
                                        "KillSwitch",    "LoseTunnel",    "RefuseEngages", "SlowEngage",
                                        "SlowHandshake", "DaemonRestart", "DaemonAway",    "SignOut",
                                        "SignIn",        "Quit",          "Kill",          "Wait"};
    return std::string("{Act::") + names[static_cast<int>(s.act)] + ", " + std::to_string(s.arg) + "}";
}

std::string sequenceText(const std::vector<Step>& steps) {
    std::string out = "{";
    for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? ", " : "") + nameOf(steps[i]);
    return out + "}";
}

std::vector<Step> randomSequence(std::uint32_t seed, int length) {
    std::mt19937 rng(seed);
    const auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // Weighted: the user's acts most often, the daemon's faults and the program's ends less.
    static const std::pair<Act, int> weights[] = {
        {Act::Connect, 8},       {Act::Stop, 5},          {Act::Location, 3},      {Act::Protocol, 3},
        {Act::KillSwitch, 5},    {Act::LoseTunnel, 3},    {Act::RefuseEngages, 2}, {Act::SlowEngage, 2},
        {Act::SlowHandshake, 3}, {Act::DaemonRestart, 2}, {Act::DaemonAway, 1},    {Act::SignOut, 2},
        {Act::SignIn, 1},        {Act::Quit, 1},          {Act::Kill, 1},          {Act::Wait, 3},
    };
    int total = 0;
    for (const auto& w : weights) total += w.second;
    std::vector<Step> steps;
    for (int i = 0; i < length; ++i) {
        int r = pick(total);
        Act act = Act::Wait;
        for (const auto& w : weights) {
            if (r < w.second) {
                act = w.first;
                break;
            }
            r -= w.second;
        }
        Step s{act, 0};
        switch (act) {
            case Act::Protocol:
                s.arg = 2 + pick(3);
                break;
            case Act::KillSwitch:
            case Act::RefuseEngages:
            case Act::SignOut:
                s.arg = pick(2);
                break;
            case Act::SlowEngage:
                s.arg = 200 + pick(1300);
                break;
            case Act::SlowHandshake:
                s.arg = pick(3) == 0 ? 0 : 300 + pick(2500);
                break;
            case Act::DaemonAway:
                s.arg = 200 + pick(1500);
                break;
            case Act::Wait:
                s.arg = 100 + pick(700);
                break;
            default:
                break;
        }
        steps.push_back(s);
    }
    return steps;
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class ConnectionExplorer : public TunnelTest {
 protected:
    void SetUp() override {
        TunnelTest::SetUp();
        QCoreApplication::setApplicationVersion("2.0.0");
        useHandshakingClient();
        Config config = tunnelConfigWithPresets();
        ServerLocation nl = tunnelLocation();
        nl.code = "nl";
        nl.name = "Netherlands";
        nl.hosts = {"203.0.113.8"};
        config.locations.push_back(nl);
        repository = std::make_shared<vpntest::FakeRepository>();
        repository->setConfig(config);
    }
    void TearDown() override {
        end(false);
        TunnelTest::TearDown();
    }

    // ---- the program

    // Starts as the application does: the controller, the sign-in's initialize, the running-tunnel
    // check, then restoring what it found or letting a block kept for a connect go.
    void startProgram() {
        VpnControllerSetup setup;
        setup.factories.backends = realBackends(backendSetup());
        setup.retryDelay = std::chrono::milliseconds(400);
        setup.blockRetryDelay = std::chrono::milliseconds(400);
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<vpntest::RecordingSplitTunnel>(), setup);
        statuses = rx::testing::recorder<StatusPack>();
        statuses.subscribe_to(controller->status());
        available = rx::testing::recorder<bool>();
        available.subscribe_to(controller->daemonAvailable());
        signedIn = true;
        controller->initialize();
        bool running = false;
        try {
            running = controller->checkConnection().as_blocking().first();
        } catch (...) {
        }
        if (running) controller->restoreConnection().as_blocking().first();
        else controller->releaseHeldBlock();
        // The user's wish after a start: the tunnel found is taken over, nothing else connects.
        wish = running;
    }

    // Ends the program: a quit (the user's stop, then the end) or a kill (nothing of its end).
    void end(bool kill) {
        if (!controller) return;
        if (kill) {
            controller->haltForTesting();
        } else {
            bool done = false;
            controller->disconnectAndReleaseKillSwitch().subscribe([&](bool) { done = true; },
                                                                   [&](rx::error_ptr) { done = true; });
            expect(spinUntil([&] { return done; }, 30s), "the quit's stop did not end");
        }
        controller.reset();
        expect(spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(0ms); }, 15s),
               "the program's workers did not end");
    }

    // ---- the steps

    void apply(const Step& s) {
        stepStarted = nowMs();
        blockBefore = daemonUp && state()["kill_switch"]["enabled"].get<bool>();
        const bool wanted = blockWanted();
        switch (s.act) {
            case Act::Connect:
                controller->userRequestedConnect();
                if (signedIn) wish = true;
                break;
            case Act::Stop:
                controller->disconnectAndReleaseKillSwitch().subscribe([](bool) {}, [](rx::error_ptr) {});
                wish = false;
                break;
            case Act::Location: {
                const std::string next = settings->currentLocationCode() == "nl" ? "de" : "nl";
                settings->setCurrentLocationCode(next);
                settings->setCurrentLocationChosen(true);
                controller->setPreferSavedLocation(true);
                controller->reconnect();
                break;
            }
            case Act::Protocol:
                settings->setSavedProtocol(tunnelPreset(s.arg, s.arg == 2 ? 51820 : s.arg == 3 ? 51821 : INT_MAX));
                controller->reconnect();
                break;
            case Act::KillSwitch:
                settings->setKillSwitch(s.arg == 1);
                controller->setKillSwitchEnabled(s.arg == 1);
                killSwitch = s.arg == 1;
                break;
            case Act::LoseTunnel:
                if (!daemonUp) break;
                sim.post("/state", {{"drop_tunnels", true}});
                if (state()["vpn"]["state"].get<int>() != 0) sim.post("/state", {{"vpn_state", 0}});
                break;
            case Act::RefuseEngages:
                engagesRefused = s.arg == 1;
                if (!daemonUp) break;
                sim.clearFaults();
                if (engagesRefused) sim.fault({{"method", "EnableKillswitch"}, {"action", "fail"}});
                break;
            case Act::SlowEngage:
                if (daemonUp)
                    sim.fault({{"method", "EnableKillswitch"}, {"action", "delay"}, {"delay_ms", s.arg}, {"times", 1}});
                break;
            case Act::SlowHandshake:
                handshakeMs = s.arg;
                if (daemonUp) sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", s.arg}});
                break;
            case Act::DaemonRestart:
                restartDaemon(0);
                break;
            case Act::DaemonAway:
                restartDaemon(s.arg);
                break;
            case Act::SignOut:
                controller->deinitialize();
                signedIn = false;
                wish = false;
                if (s.arg == 1) {
                    settle(s);
                    checkEnd("the sign-out");
                    controller->initialize();
                    signedIn = true;
                }
                break;
            case Act::SignIn:
                controller->initialize();
                signedIn = true;
                break;
            case Act::Quit:
            case Act::Kill: {
                end(s.act == Act::Kill);
                if (s.act == Act::Quit) checkEnd("the quit");
                startProgram();
                break;
            }
            case Act::Wait:  // time passes: the step itself, not a wait for an outcome
                spinFor(std::chrono::milliseconds(s.arg));
                break;
        }
        releaseDue = wanted && !blockWanted();
    }

    void restartDaemon(int awayMs) {
        if (!daemonUp) return;
        sim.stop();
        daemonUp = false;
        expect(spinUntil([&] { return !available.values().empty() && !available.values().back(); }, 10s),
               "I5: the daemon's absence is not told");
        // The daemon stays away this long: a step's own time, not a wait for an outcome.
        if (awayMs > 0) spinFor(std::chrono::milliseconds(awayMs));
        sim.start(simArgs());
        daemonUp = true;
        sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", handshakeMs}});
        if (engagesRefused) sim.fault({{"method", "EnableKillswitch"}, {"action", "fail"}});
        daemonRelinked = true;
    }

    bool blockWanted() const { return killSwitch && wish && signedIn; }

    // Waits until the controller has nothing on its way and the daemon's link is as it is.
    void settle(const Step& s) {
        expect(spinUntil([&] { return !available.values().empty() && available.values().back() == daemonUp; }, 15s),
               "I5: the daemon's presence or absence is not told");
        if (s.act == Act::LoseTunnel)
            expect(spinUntil([&] { return controller->currentStatus().as_blocking().first() != CONNECTED; }, 10s),
                   "I5: a lost tunnel still shown CONNECTED");
        // A kill-switch request that failed while the daemon refused is asked again after its
        // wait: once the daemon takes it again, that is part of the step's outcome.
        expect(spinUntil(
                   [&] {
                       const auto state = controller->connectionState();
                       return controller->settled() && !(state.block.hold.retryArmed && daemonUp && !engagesRefused);
                   },
                   20s),
               "the step did not settle");
    }

    // ---- what must hold

    std::vector<std::string> broken;

    void expect(bool ok, const std::string& rule) {
        if (ok) return;
        std::string daemon = "(gone)";
        if (daemonUp) {
            const auto st = state();
            daemon = "tunnels " + st["tunnels"].dump() + ", vpn " + std::to_string(st["vpn"]["state"].get<int>()) +
                     ", kill switch " + (st["kill_switch"]["enabled"].get<bool>() ? "on" : "off");
        }
        const std::string phase =
            controller ? std::to_string(static_cast<int>(controller->connectionState().phase)) : "(ended)";
        broken.push_back(rule + " [phase " + phase + ", daemon: " + daemon + "]");
    }

    // A tunnel service runs (the simulator moves its handshake when the timings change, so the
    // handshake is not what tells), or the TLS core is connected.
    bool tunnelRuns() {
        const auto st = state();
        for (const auto& t : st.value("tunnels", nlohmann::json::array()))
            if (t.value("running", false)) return true;
        return st["vpn"]["state"].get<int>() == CONNECTED;
    }
    bool tunnelStarted() {
        const auto st = state();
        for (const auto& t : st.value("tunnels", nlohmann::json::array()))
            if (t.value("running", false)) return true;
        const int vpn = st["vpn"]["state"].get<int>();
        return vpn == CONNECTED || vpn == CONNECTING;
    }

    void check(const Step& s) {
        const int status = controller->currentStatus().as_blocking().first();
        if (!daemonUp) {
            expect(status != CONNECTED, "I5: shown CONNECTED with the daemon gone");
            expect(!available.values().back(), "I5: the daemon's absence not told");
            return;
        }
        const auto st = state();
        const bool block = st["kill_switch"]["enabled"].get<bool>();
        if (blockWanted() && !engagesRefused && status != CONNECTED)
            expect(block, "I1: no block while a connection is wanted under the kill switch");
        if (!blockWanted()) expect(!block, "I2: a block nobody wants");
        if (releaseDue && blockBefore) {
            std::int64_t releasedAt = -1;
            for (const auto& r : sim.requests("DisableKillswitch")) {
                const auto at = r.at("at_ms").get<std::int64_t>();
                if (at >= stepStarted) {
                    releasedAt = at;
                    break;
                }
            }
            expect(releasedAt >= 0 && releasedAt - stepStarted <= 1000, "I2: the release reached the daemon " +
                                                                            std::to_string(releasedAt - stepStarted) +
                                                                            " ms after the user's act");
        }
        // A tunnel that just went is seen by the back-end's watch (every half second): shown
        // CONNECTED over none is a fault once that watch has had its turn.
        if (status == CONNECTED && !tunnelRuns())
            expect(spinUntil([&] { return controller->currentStatus().as_blocking().first() != CONNECTED; }, 3s),
                   "I5: shown CONNECTED over no running tunnel");
        if (status == DISCONNECTED) expect(!tunnelStarted(), "I5: shown DISCONNECTED over a tunnel");
        if (!signedIn || !wish) expect(!tunnelStarted() && status == DISCONNECTED, "I3: a connection nobody asked for");
        if (daemonRelinked) {
            const Holds belief = controller->connectionState().block.hold.daemon;
            if (belief != Holds::Unknown)
                expect((belief == Holds::Up) == block, "I6: the program believes another block than the daemon holds");
            daemonRelinked = false;
        }
        (void)s;
    }

    // I4: after a sign-out or a quit, nothing of ours at the daemon and no request after it.
    void checkEnd(const std::string& what) {
        if (!daemonUp) return;
        expect(spinUntil([&] { return !controller || controller->settled(); }, 20s), "the end did not settle");
        const auto st = state();
        expect(!tunnelStarted(), "I4: a tunnel after " + what);
        expect(!st["kill_switch"]["enabled"].get<bool>(), "I4: a block after " + what);
        expect(!st["dns_leak"]["enabled"].get<bool>(), "I4: a DNS-leak block after " + what);
        const std::size_t requests = sim.requests().size();
        spinFor(300ms);  // nothing to wait for: whatever comes now comes after the end
        const auto all = sim.requests();
        std::string late;
        for (std::size_t i = requests; i < all.size(); ++i) {
            // The end of a task asked for before (its kill, sent as its subscription ends) changes
            // nothing at the daemon.
            if (all[i].at("request").value("killProcess", false)) continue;
            late += " " + all[i].at("method").get<std::string>();
        }
        expect(late.empty(), "I4: a request after " + what + ":" + late);
    }

    // I3 at the end of a sequence: the faults gone, the user's last wish is what the program ends in.
    void checkLastWish() {
        if (!daemonUp) restartDaemon(0);
        sim.clearFaults();
        engagesRefused = false;
        sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}});
        const int expected = wish && signedIn ? CONNECTED : DISCONNECTED;
        // Connected over a tunnel that runs (a loss the back-end has yet to see is made good first),
        // or disconnected with none.
        const bool reached = spinUntil(
            [&] {
                return controller->settled() && controller->currentStatus().as_blocking().first() == expected &&
                       (expected == CONNECTED ? tunnelRuns() : !tunnelStarted());
            },
            40s);
        expect(reached,
               std::string("I3: the program did not end ") +
                   (expected == CONNECTED ? "connected over a running tunnel" : "disconnected with no tunnel"));
        // A connection that stays is guarded against DNS leaks once the back-end's delay is over;
        // a step of an earlier tunnel's end that came late must not have undone it.
        if (reached && expected == CONNECTED)
            expect(spinUntil([&] { return state()["dns_leak"]["enabled"].get<bool>(); }, 10s),
                   "I3: connected with no DNS-leak protection");
    }

    // Runs one sequence from a fresh program and daemon; the rules it broke, with the step.
    std::vector<std::string> run(const std::vector<Step>& steps) {
        end(false);
        if (!daemonUp) {
            sim.start(simArgs());
            daemonUp = true;
        }
        sim.clearFaults();
        sim.post("/reset", nlohmann::json::object());
        handshakeMs = 0;
        sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}, {"disconnect_ms", 0}});
        settings->setKillSwitch(false);
        settings->setAutoConnect(false);
        settings->setSavedProtocol(tunnelPreset(2, 51820));
        settings->setCurrentLocationCode("de");
        killSwitch = false;
        engagesRefused = false;
        daemonRelinked = false;
        broken.clear();
        startProgram();
        std::vector<std::string> out;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            apply(steps[i]);
            settle(steps[i]);
            check(steps[i]);
            if (steps[i].act == Act::SignOut && steps[i].arg == 0) checkEnd("the sign-out");
            for (const auto& b : broken) out.push_back("step " + std::to_string(i) + " " + nameOf(steps[i]) + ": " + b);
            broken.clear();
            if (!out.empty()) return out;
        }
        checkLastWish();
        for (const auto& b : broken) out.push_back("at the end: " + b);
        if (!out.empty() && std::getenv("TKX_EXPLORER_TRACE"))
            for (const auto& r : sim.requests())
                out.push_back(r.at("method").get<std::string>() + " " + r.at("request").dump().substr(0, 160));
        broken.clear();
        return out;
    }

    // Fewer steps that still break a rule: each step left out in turn, kept out while it still fails.
    std::vector<Step> shrink(std::vector<Step> steps) {
        for (std::size_t i = 0; i < steps.size();) {
            std::vector<Step> shorter = steps;
            shorter.erase(shorter.begin() + static_cast<long>(i));
            if (!run(shorter).empty()) steps = shorter;
            else ++i;
        }
        return steps;
    }

    void explore(const std::vector<Step>& steps, const std::string& name) {
        const auto failures = run(steps);
        if (failures.empty()) return;
        std::string report;
        for (const auto& f : failures) report += "\n  " + f;
        const std::vector<Step> small = shrink(steps);
        ADD_FAILURE() << name << report << "\n  as it came: " << sequenceText(steps)
                      << "\n  shrunk, to keep as a named case: " << sequenceText(small);
    }

    std::shared_ptr<vpntest::FakeRepository> repository;
    std::shared_ptr<VpnController> controller;
    rx::testing::recorder<StatusPack> statuses;
    rx::testing::recorder<bool> available;
    // The model: what the user wants, and the world as the steps made it.
    bool wish = false;
    bool signedIn = true;
    bool killSwitch = false;
    bool engagesRefused = false;
    bool daemonUp = true;
    bool daemonRelinked = false;
    int handshakeMs = 0;
    std::int64_t stepStarted = 0;
    bool blockBefore = false;
    bool releaseDue = false;
};

// Sequences that once broke a rule, kept as they were shrunk, with what they broke.
const std::vector<std::pair<const char*, std::vector<Step>>> kKeptSequences{
    {"kill switch off, then on, during an attempt: the block is up again",
     {{Act::KillSwitch, 1}, {Act::SlowHandshake, 3000}, {Act::Connect, 0}, {Act::KillSwitch, 0}, {Act::KillSwitch, 1}}},
    {"a stop during the reconnect's teardown is not undone",
     {{Act::SlowHandshake, 0}, {Act::Connect, 0}, {Act::Wait, 400}, {Act::Location, 0}, {Act::Stop, 0}}},
    {"a block the daemon lost is asked for again",
     {{Act::KillSwitch, 1}, {Act::SlowHandshake, 3000}, {Act::Connect, 0}, {Act::DaemonRestart, 0}}},
    {"a stop from elsewhere ends the retry",
     {{Act::RefuseEngages, 0}, {Act::Connect, 0}, {Act::LoseTunnel, 0}, {Act::Stop, 0}, {Act::Wait, 800}}},
    {"a sign-out during an attempt leaves no tunnel",
     {{Act::SlowHandshake, 2500}, {Act::Connect, 0}, {Act::SignOut, 0}, {Act::Connect, 0}}},
    {"a program killed during an attempt: its tunnel is followed by the next start",
     {{Act::KillSwitch, 1}, {Act::SlowHandshake, 2000}, {Act::Connect, 0}, {Act::Kill, 0}}},
    {"a tunnel taken over after a kill is followed when it drops",
     {{Act::Connect, 0}, {Act::Protocol, 4}, {Act::Kill, 0}, {Act::LoseTunnel, 0}}},
    {"a tunnel that goes before its handshake is made again",
     {{Act::Connect, 0}, {Act::LoseTunnel, 0}, {Act::SlowHandshake, 2481}}},
    {"a teardown's end reaches the GUI thread late: still nothing sent after the sign-out",
     {{Act::Connect, 0}, {Act::DaemonRestart, 0}, {Act::Stop, 0}, {Act::LoseTunnel, 0}, {Act::SignOut, 0}}},
    {"a protocol change, then a sign-out: no DNS-leak block left by the tunnel before",
     {{Act::Connect, 0},
      {Act::LoseTunnel, 0},
      {Act::Connect, 0},
      {Act::Protocol, 4},
      {Act::SignOut, 1},
      {Act::Connect, 0}}},
    {"a sign-out during a TLS Plus attempt: no DNS-leak block from a status answer on its way",
     {{Act::Connect, 0},
      {Act::Protocol, 4},
      {Act::Location, 0},
      {Act::Stop, 0},
      {Act::Wait, 398},
      {Act::Connect, 0},
      {Act::SignOut, 1},
      {Act::Stop, 0}}},
    {"a TLS Plus tunnel that goes before the first answer about it is made again",
     {{Act::Connect, 0}, {Act::Protocol, 4}, {Act::Connect, 0}, {Act::LoseTunnel, 0}}},
    {"a tunnel's late report of its handshake sends nothing after the sign-out",
     {{Act::KillSwitch, 0},
      {Act::SignOut, 1},
      {Act::Stop, 0},
      {Act::Connect, 0},
      {Act::SignOut, 1},
      {Act::Connect, 0},
      {Act::SlowHandshake, 2584}}},
    {"the daemon takes the engage again: the block is up after the retry",
     {{Act::KillSwitch, 1}, {Act::RefuseEngages, 1}, {Act::Connect, 0}, {Act::RefuseEngages, 0}}},
    {"a release goes out past a slow engage",
     {{Act::KillSwitch, 1}, {Act::SlowEngage, 1500}, {Act::Connect, 0}, {Act::Stop, 0}}},
    {"a daemon restarted under a TLS Plus tunnel: its DNS-leak protection is asked for again",
     {{Act::KillSwitch, 0},
      {Act::Location, 0},
      {Act::Protocol, 4},
      {Act::KillSwitch, 0},
      {Act::Location, 0},
      {Act::Connect, 0},
      {Act::LoseTunnel, 0},
      {Act::SignIn, 0},
      {Act::DaemonRestart, 0}}},
};

TEST_F(ConnectionExplorer, KeptSequences) {
    for (const auto& [name, steps] : kKeptSequences) explore(steps, name);
}

TEST_F(ConnectionExplorer, RandomSequencesKeepTheRules) {
    const char* seconds = std::getenv("TKX_EXPLORER_SECONDS");
    const char* only = std::getenv("TKX_EXPLORER_SEED");
    const auto budget = std::chrono::seconds(seconds ? std::atoi(seconds) : 45);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::uint32_t seed = only ? static_cast<std::uint32_t>(std::strtoul(only, nullptr, 10))
                              : static_cast<std::uint32_t>(std::random_device{}());
    int sequences = 0;
    do {
        const auto steps = randomSequence(seed, 10);
        const auto failures = run(steps);
        ++sequences;
        if (!failures.empty()) {
            std::string report;
            for (const auto& f : failures) report += "\n  " + f;
            const std::vector<Step> small = shrink(steps);
            FAIL() << "seed " << seed << " (TKX_EXPLORER_SEED=" << seed << " replays it)" << report
                   << "\n  as it came: " << sequenceText(steps)
                   << "\n  shrunk, to keep as a named case: " << sequenceText(small);
        }
        ++seed;
    } while (!only && std::chrono::steady_clock::now() < deadline);
    std::cout << sequences << " sequences, the last seed " << seed - 1 << "\n";
}

}  // namespace
