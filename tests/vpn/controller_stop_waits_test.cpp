// What the connection's owner cannot see of its own rules, through the real controller against the
// daemon simulator: work still under way when a stop lands (a back-end's connect or attach, the
// start's look at the back-ends, a WireGuard status poll or tool run, the start's look at a tunnel
// still being made, a disconnect's teardown), each stop in turn (Disconnect, a sign-out, the program's end). The stop
// waits for the work; the back-end's teardown begins only once it has ended; nothing reaches the daemon after the end;
// a new attempt's connect waits for an earlier connect or attach of the same back-end; a tunnel still being made at the
// start is followed and taken down like one that is up.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControllerFixture.h"
#include "TunnelTestSupport.h"
#include "VpnFakes.h"
#include "checker/DaemonCallsAssumed.h"
#include "records/VpnProtocolId.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/control/VpnController.h"

namespace {

using namespace std::chrono_literals;

enum class Stop { Disconnect, SignOut, End };

const char* stopName(Stop stop) {
    switch (stop) {
        case Stop::Disconnect:
            return "Disconnect";
        case Stop::SignOut:
            return "a sign-out";
        case Stop::End:
            return "the end";
    }
    return "";
}

// The daemon's clock (that of its request log): a request stamped after it came after this moment.
std::int64_t daemonNow(SimDaemon& sim) {
    return sim.get("/timeline?since=9000000000000")["now_ms"].get<std::int64_t>();
}

// The requests the daemon received after `mark`, as it logged them. The end of a task cut short
// (the daemon client asks for the end of a command whose call it dropped) is no request.
std::vector<std::string> callsAfter(SimDaemon& sim, std::int64_t mark) {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) {
        if (r.value("at_ms", std::int64_t{0}) <= mark) continue;
        if (r.value("method", std::string()) == "Execute" && r.at("request").value("killProcess", false)) continue;
        out.push_back(r.dump());
    }
    return out;
}

// ---- the controller's own waits, with recording back-ends whose connect the test holds

using vpntest::ControllerTest;
using vpntest::Gate;
using vpntest::waitUntil;

// A connect or an attach of the back-end is held while each stop lands, or while a new attempt
// of the same back-end comes to its own connect (its tunnel went before the first connect ended),
// and the end after that; the start's look at the back-ends, or the first of the requests a
// connection queues as it comes up, is held while the end lands.
TEST_F(ControllerTest, AStopOrANewConnectWaitsForTheBackEndsConnectOrAttach) {
    enum class Work { Connect, Attach, Look, Queued };
    enum class Then { Stop, NewAttempt, NewAttemptThenEnd };
    const struct Row {
        Work work;
        Then then;
        Stop stop;
    } rows[] = {
        {Work::Connect, Then::Stop, Stop::Disconnect},
        {Work::Connect, Then::Stop, Stop::SignOut},
        {Work::Connect, Then::Stop, Stop::End},
        {Work::Attach, Then::Stop, Stop::Disconnect},
        {Work::Attach, Then::Stop, Stop::SignOut},
        {Work::Attach, Then::Stop, Stop::End},
        {Work::Connect, Then::NewAttempt, Stop::End},
        {Work::Attach, Then::NewAttempt, Stop::End},
        {Work::Connect, Then::NewAttemptThenEnd, Stop::End},
        {Work::Look, Then::Stop, Stop::End},
        {Work::Queued, Then::Stop, Stop::End},
    };
    for (const Row& row : rows) {
        const char* work = row.work == Work::Connect  ? "a connect"
                           : row.work == Work::Attach ? "an attach"
                           : row.work == Work::Look   ? "the start's look"
                                                      : "the connection's split-tunnel set-up";
        SCOPED_TRACE(std::string(work) + " held, then " +
                     (row.then == Then::Stop ? stopName(row.stop) : "a new attempt's connect") +
                     (row.then == Then::NewAttemptThenEnd ? ", then the end" : ""));
        makeController({2, 3, 4});
        const auto backend = backends[2];
        // The look's tunnel, once found, is attached to at once and comes up; the connection
        // queues its split-tunnel set-up, then the route split's end (no split chosen).
        Gate& held = row.work == Work::Look     ? backend->checkGate
                     : row.work == Work::Queued ? splitTunnel->initializeGate
                                                : backend->connectGate;
        held.close();
        controller->initialize();
        if (row.work == Work::Connect || row.work == Work::Queued) {
            controller->userRequestedConnect();
        } else {
            backend->setUp(true);
            controller->checkConnection().subscribe([](bool) {}, [](rx::error_ptr) {});
        }
        ASSERT_TRUE(waitUntil([&] { return held.waiting() == 1; }));

        if (row.work == Work::Look || row.work == Work::Queued) {
            // The end waits for the request still on its way and sends nothing after it: the
            // tunnel the look found is left to the next start, not attached to (and its
            // connection's requests sent) after the end; the requests queued behind the held
            // one are dropped. It lands on a thread of its own, to be seen waiting.
            auto end = std::make_shared<std::atomic<std::int64_t>>(0);
            std::thread ender([last = std::move(controller), end, this]() mutable {
                last.reset();
                *end = daemonNow(sim);
            });
            EXPECT_FALSE(waitUntil([&] { return end->load() != 0; }, 1s))
                << "the end did not wait for the work on its way";
            held.open();
            ender.join();
            EXPECT_FALSE(waitUntil([&] { return !callsAfter(sim, *end).empty(); }, 1s))
                << "the daemon was asked after the end: " << ::testing::PrintToString(callsAfter(sim, *end));
            if (row.work == Work::Look) {
                EXPECT_TRUE(backend->connects().empty()) << "the tunnel found was attached to after the end";
            }
            continue;
        }

        if (row.then != Then::Stop) {
            // The tunnel of the held work fails before that work has ended: the owner waits for
            // the retry and begins a new attempt with the same back-end.
            backend->states.on_next(
                StatusPack{DISCONNECTED, std::make_exception_ptr(std::runtime_error("the tunnel went"))});
            ASSERT_TRUE(passRetryWait());
            EXPECT_FALSE(waitUntil([&] { return backend->connects().size() > 1; }, 1s))
                << "the new attempt's connect went to the back-end beside the earlier one";
            if (row.then == Then::NewAttemptThenEnd) {
                // The end lands while the new attempt's connect waits for the earlier one: the wait
                // does not keep the controller past its end, and that connect is not made after
                // it, nor its connection's requests sent.
                std::weak_ptr<VpnController> ended = controller;
                controller.reset();
                const std::int64_t end = daemonNow(sim);
                EXPECT_TRUE(ended.expired()) << "the waiting connect kept the controller past its end";
                backend->connectGate.open();
                ASSERT_TRUE(waitUntil([&] { return backend->log.count("connected") == 1; }));
                EXPECT_FALSE(
                    waitUntil([&] { return backend->connects().size() > 1 || !callsAfter(sim, end).empty(); }, 1s))
                    << "after the end, connects: " << backend->connects().size()
                    << ", the daemon asked: " << ::testing::PrintToString(callsAfter(sim, end));
                continue;
            }
            backend->connectGate.open();
            ASSERT_TRUE(waitUntil([&] { return backend->connects().size() == 2; }));
            EXPECT_EQ(backend->log.count("connected"), 2u);
            EXPECT_TRUE(awaitStatus(CONNECTED));
            continue;
        }

        auto stopped = std::make_shared<std::atomic<bool>>(false);
        std::int64_t end = 0;
        switch (row.stop) {
            case Stop::Disconnect:
                controller->disconnect().subscribe([stopped](bool) { *stopped = true; },
                                                   [stopped](rx::error_ptr) { *stopped = true; });
                break;
            case Stop::SignOut:
                controller->deinitialize();
                break;
            case Stop::End:
                controller.reset();
                end = daemonNow(sim);
                break;
        }
        if (row.stop == Stop::End) {
            backend->connectGate.open();
            ASSERT_TRUE(waitUntil([&] { return backend->log.count("connected") == 1; }));
            EXPECT_FALSE(waitUntil([&] { return !callsAfter(sim, end).empty(); }, 1s))
                << "the daemon was asked after the end: " << ::testing::PrintToString(callsAfter(sim, end));
            EXPECT_EQ(backend->disconnects(), 0) << "the end leaves the tunnel to the next start";
            continue;
        }
        // A teardown that does not wait begins at once; given a second, it would have.
        EXPECT_FALSE(waitUntil([&] { return backend->disconnects() > 0; }, 1s))
            << "the back-end's teardown began with its connect or attach still under way";
        EXPECT_FALSE(stopped->load()) << "the stop ended before the work it waits for";
        backend->connectGate.open();
        ASSERT_TRUE(waitUntil([&] { return backend->disconnects() == 1; }));
        EXPECT_EQ(backend->log.all(), (std::vector<std::string>{"connected", "disconnect"}));
        EXPECT_TRUE(awaitStatus(DISCONNECTED));
        if (row.stop == Stop::Disconnect) {
            EXPECT_TRUE(waitUntil([&] { return stopped->load(); }));
        }
    }
}

// ---- the real WireGuard back-end's requests, held by the daemon simulator

using namespace tunneltest;

class StopWaitsTunnelTest : public TunnelTest {
 protected:
    void SetUp() override {
        TunnelTest::SetUp();
        QCoreApplication::setApplicationVersion("2.0.0");
        Config config = tunnelConfigWithPresets();
        repository = std::make_shared<vpntest::FakeRepository>();
        repository->setConfig(config);
        settings->setSavedProtocol(config.presets[VPN_PROTOCOL_VEXLINK].front());
        killSwitch = std::make_shared<vpntest::RecordingKillSwitch>(tkxd);
    }
    void TearDown() override {
        if (controller) controller->deinitialize();
        controller.reset();
        awaitWorkersEnded();
        TunnelTest::TearDown();
    }

    // A controller as the program makes it; unless `startLooks` is false, its start has looked for
    // a tunnel an ended program left and found none (a connect before that look looks first).
    // `ownerStep`, when given, follows the owner's steps.
    void makeController(bool startLooks = true, decltype(VpnControllerSetup::ownerStep) ownerStep = {}) {
        VpnControllerSetup setup;
        setup.factories.killSwitch = [ks = killSwitch] { return ks; };
        setup.factories.backends = realBackends(backendSetup());
        setup.ownerStep = std::move(ownerStep);
        controller = std::make_shared<VpnController>(services, repository,
                                                     std::make_shared<vpntest::RecordingSplitTunnel>(), setup);
        statuses = rx::testing::recorder<StatusPack>();
        statuses.subscribe_to(controller->status());
        controller->initialize();
        if (!startLooks) return;
        auto looked = std::make_shared<std::atomic<bool>>(false);
        controller->checkConnection().subscribe([looked](bool) { *looked = true; },
                                                [looked](rx::error_ptr) { *looked = true; });
        ASSERT_TRUE(spinUntil([&] { return looked->load(); })) << "the start's look was never answered";
    }
    void setKillSwitch(bool on) {
        settings->setKillSwitch(on);
        controller->setKillSwitchEnabled(on);
    }

    // The runs of a command line holding `command`, each as the daemon logged it: by default the
    // status tool's (polls and the run after connecting).
    std::vector<nlohmann::json> toolRuns(const char* command = kTool) {
        std::vector<nlohmann::json> out;
        for (const auto& r : sim.requests("Execute"))
            if (r.at("request").value("commandLine", std::string()).find(command) != std::string::npos)
                out.push_back(r);
        return out;
    }
    // A run the daemon is still working on.
    bool toolRunHeld(const char* command = kTool) {
        for (const auto& r : toolRuns(command))
            if (!r.contains("answer") && !r.contains("ended_ms")) return true;
        return false;
    }
    // The daemon takes `ms` over each run of the status tool.
    void slowToolRuns(int ms) {
        sim.post("/faults",
                 {{"method", "Execute"}, {"action", "slow"}, {"delay_ms", ms}, {"command", kTool}, {"kill", false}});
    }
    // When the daemon received the teardown's first command (the tunnel service's uninstall), or 0.
    std::int64_t teardownBegan() {
        for (const auto& r : sim.requests("Execute"))
            if (r.at("request").value("commandLine", std::string()).find("/uninstalltunnelservice") !=
                std::string::npos)
                return r.value("at_ms", std::int64_t{0});
        return 0;
    }
    // The runs the daemon received before `moment` and had not answered (or ended) by then.
    std::size_t toolRunsOpenAt(std::int64_t moment, const char* command = kTool) {
        std::size_t open = 0;
        for (const auto& r : toolRuns(command)) {
            if (r.value("at_ms", std::int64_t{0}) > moment) continue;
            const std::int64_t done =
                std::max(r.value("answered_ms", std::int64_t{0}), r.value("ended_ms", std::int64_t{0}));
            if (done == 0 || done > moment) ++open;
        }
        return open;
    }
    bool holds(const char* what) { return state()[what]["enabled"] == true; }

    // The stop lands; returns the daemon's clock at the end (0 for the other stops).
    std::int64_t land(Stop stop, std::shared_ptr<std::atomic<bool>> stopped) {
        switch (stop) {
            case Stop::Disconnect:
                controller->disconnect().subscribe([stopped](bool) { *stopped = true; },
                                                   [stopped](rx::error_ptr) { *stopped = true; });
                return 0;
            case Stop::SignOut:
                controller->deinitialize();
                return 0;
            case Stop::End:
                controller.reset();
                return daemonNow(sim);
        }
        return 0;
    }

    static constexpr const char* kTool = "tkxvl.exe";
    static constexpr const char* kMarker = "local_network";
    std::shared_ptr<vpntest::RecordingKillSwitch> killSwitch;
    std::shared_ptr<vpntest::FakeRepository> repository;
    std::shared_ptr<VpnController> controller;
    rx::testing::recorder<StatusPack> statuses;
};

TEST_F(StopWaitsTunnelTest, AStopWaitsForTheBackEndsRequestsAndNothingGoesOutAfterTheEnd) {
    enum class Work {
        Poll,           // a status poll while the tunnel waits for its handshake
        ToolRun,        // the tool's run after connecting
        StartLook,      // the start finds a tunnel an ended program was still making
        LeakAfterLoss,  // DNS-leak protection kept for a connection lost under the kill switch
        Marker,         // the local-network marker sent as the tunnel is installed
        Teardown,       // a disconnect's teardown (its tunnel service's removal, then the log's dump)
    };
    const struct Row {
        const char* name;
        Work work;
        Stop stop;
    } rows[] = {
        {"a poll", Work::Poll, Stop::Disconnect},
        {"a poll", Work::Poll, Stop::SignOut},
        {"a poll", Work::Poll, Stop::End},
        {"the tool run after connecting", Work::ToolRun, Stop::Disconnect},
        {"the tool run after connecting", Work::ToolRun, Stop::SignOut},
        {"the tool run after connecting", Work::ToolRun, Stop::End},
        {"the start's look at a tunnel being made", Work::StartLook, Stop::Disconnect},
        {"the start's look at a tunnel being made", Work::StartLook, Stop::SignOut},
        {"the start's look at a tunnel being made", Work::StartLook, Stop::End},
        {"a connection lost under the kill switch", Work::LeakAfterLoss, Stop::Disconnect},
        {"a connection lost under the kill switch", Work::LeakAfterLoss, Stop::SignOut},
        {"the local-network marker", Work::Marker, Stop::Disconnect},
        {"the local-network marker", Work::Marker, Stop::SignOut},
        // The quit's own teardown is still at the daemon as the end comes: the end waits for it (its
        // last step reached the daemon after the end).
        {"a disconnect's teardown", Work::Teardown, Stop::End},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", then " + stopName(row.stop));
        sim.post("/reset", nlohmann::json::object());
        makeController();
        setKillSwitch(row.work == Work::LeakAfterLoss);
        bool held = false;  // a tool run is at the daemon as the stop lands
        switch (row.work) {
            case Work::Poll:
                sim.post("/state", {{"handshake_ms", 600000}});
                slowToolRuns(3000);
                controller->userRequestedConnect();
                ASSERT_TRUE(spinUntil([&] { return toolRunHeld(); }));
                held = true;
                break;
            case Work::ToolRun:
                // Every run of the tool is slow, the polls before the handshake too: the run after
                // connecting is held whenever it goes.
                sim.post("/state", {{"handshake_ms", 0}});
                slowToolRuns(2500);
                controller->userRequestedConnect();
                ASSERT_TRUE(awaitStatus(statuses, CONNECTED, 20s));
                ASSERT_TRUE(spinUntil([&] { return toolRunHeld(); })) << "no tool run after connecting";
                held = true;
                break;
            case Work::StartLook: {
                // A program made the tunnel and ended (killed) before its handshake.
                sim.post("/state", {{"handshake_ms", 600000}});
                controller->userRequestedConnect();
                ASSERT_TRUE(spinUntil([&] { return !state()["tunnels"].empty(); }));
                ASSERT_TRUE(spinUntil([&] { return !toolRuns().empty(); }));
                controller->haltForTesting();
                controller.reset();
                ASSERT_TRUE(awaitWorkersEnded());
                // It had kept the DNS-leak protection of a connection before (a reconnect was under way).
                ASSERT_TRUE(tkxd->enableDnsLeakProtection(std::string()).as_blocking().first());
                makeController(false);
                auto found = std::make_shared<std::atomic<int>>(-1);
                controller->checkConnection().subscribe([found](bool f) { *found = f ? 1 : 0; },
                                                        [found](rx::error_ptr) { *found = 0; });
                ASSERT_TRUE(spinUntil([&] { return found->load() >= 0; }));
                EXPECT_EQ(found->load(), 1) << "the start did not count the tunnel still being made";
                EXPECT_TRUE(awaitStatus(statuses, CONNECTING)) << "the tunnel found is not followed";
                break;
            }
            case Work::LeakAfterLoss:
                sim.post("/state", {{"handshake_ms", 0}});
                controller->userRequestedConnect();
                ASSERT_TRUE(awaitStatus(statuses, CONNECTED, 20s));
                ASSERT_TRUE(spinUntil([&] { return holds("dns_leak"); }));
                sim.post("/state", {{"drop_tunnels", true}});
                ASSERT_TRUE(spinUntil([&] { return controller->connectionState().lostConnection; }));
                ASSERT_TRUE(holds("dns_leak")) << "the protection is kept for the lost connection";
                break;
            case Work::Marker:
                sim.post("/faults", {{"method", "Execute"},
                                     {"action", "slow"},
                                     {"delay_ms", 3000},
                                     {"command", kMarker},
                                     {"kill", false}});
                controller->userRequestedConnect();
                ASSERT_TRUE(spinUntil([&] { return toolRunHeld(kMarker); }));
                break;
            case Work::Teardown:
                sim.post("/state", {{"handshake_ms", 0}});
                controller->userRequestedConnect();
                ASSERT_TRUE(awaitStatus(statuses, CONNECTED, 20s));
                sim.post("/faults", {{"method", "Execute"},
                                     {"action", "slow"},
                                     {"delay_ms", 2000},
                                     {"command", "/uninstalltunnelservice"},
                                     {"kill", false}});
                controller->disconnect().subscribe([](bool) {}, [](rx::error_ptr) {});
                ASSERT_TRUE(spinUntil([&] { return toolRunHeld("/uninstalltunnelservice"); }));
                break;
        }

        auto stopped = std::make_shared<std::atomic<bool>>(false);
        const std::int64_t end = land(row.stop, stopped);
        if (row.stop == Stop::End) {
            ASSERT_TRUE(awaitWorkersEnded());
            EXPECT_FALSE(spinUntil([&] { return !callsAfter(sim, end).empty(); }, 1s))
                << "the daemon was asked after the end: " << ::testing::PrintToString(callsAfter(sim, end));
            // The teardown ran to its last step before the end (cut short, it left the tunnel's
            // interface and driver behind; a step it began as the end came reached the daemon after it).
            if (row.work == Work::Teardown) {
                EXPECT_FALSE(toolRuns("netsh interface delete interface").empty()) << "the teardown was cut short";
            }
            if (row.work == Work::StartLook) {
                EXPECT_FALSE(state()["tunnels"].empty()) << "left to the next start";
                EXPECT_TRUE(holds("dns_leak")) << "the tunnel's protection is left to the next start with it";
            }
            continue;
        }
        if (row.stop == Stop::Disconnect) {
            ASSERT_TRUE(spinUntil([&] { return stopped->load(); }, 20s));
        }
        ASSERT_TRUE(spinUntil([&] { return controller->settled(); }, 20s));
        EXPECT_TRUE(state()["tunnels"].empty()) << "a tunnel stays after the stop";
        EXPECT_TRUE(spinUntil([&] { return !holds("dns_leak"); })) << "DNS-leak protection stays after the stop";
        if (row.work == Work::Marker) {
            EXPECT_EQ(toolRunsOpenAt(daemonNow(sim), kMarker), 0u)
                << "the stop ended while the local-network marker was still at the daemon";
        }
        if (held) {
            ASSERT_NE(teardownBegan(), 0);
            EXPECT_EQ(toolRunsOpenAt(teardownBegan()), 0u)
                << "the teardown went to the daemon while a request of the tunnel's watch was still there";
        }
    }
}

}  // namespace

namespace {

// What the owner heard of a daemon request: an answer of the kill switch's or DNS-leak protection's,
// or a teardown's end.
struct Heard {
    std::string what;  // "engage", "release", "question", "leak on", "leak off", "teardown"
    bool ok = false;
    bool failed = false;
};

// The owner's steps, kept from the controller's thread.
class HeardLog {
 public:
    void step(const connection::Event& e) {
        std::optional<Heard> h;
        if (const auto* a = std::get_if<connection::KillSwitchAnswer>(&e))
            h = Heard{a->request == connection::Request::Engage    ? "engage"
                      : a->request == connection::Request::Release ? "release"
                                                                   : "question",
                      a->ok, a->failed};
        if (const auto* l = std::get_if<connection::LeakAnswer>(&e))
            h = Heard{l->raise ? "leak on" : "leak off", l->ok, l->failed};
        if (const auto* t = std::get_if<connection::TeardownDone>(&e)) h = Heard{"teardown", !t->failed, t->failed};
        if (!h) return;
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back(*h);
    }
    std::vector<Heard> of(const std::string& what) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Heard> out;
        for (const Heard& h : heard_)
            if (h.what == what) out.push_back(h);
        return out;
    }

 private:
    mutable std::mutex mutex_;
    std::vector<Heard> heard_;
};

}  // namespace

// A request whose call the daemon is slow over, its link dropped while it is on its way, through the
// real daemon link, the real kill switch, DNS-leak protection and back-ends: what the owner hears is
// what the checker's model assumes of that call (tests/vpn/checker/DaemonCallsAssumed.h): a failure,
// never an answer of another sending (a question may be asked again on the fresh link). Each call in
// turn: the engage of an attempt, the release once connected, the start's question, DNS-leak
// protection on once connected and off at the disconnect, and the TLS tunnel core's teardown.
TEST_F(StopWaitsTunnelTest, TheOwnerHearsWhatTheCheckerAssumesOfACallWhoseLinkDropped) {
    const struct Row {
        const char* heard;   // what the owner hears
        const char* method;  // the call made slow
        const char* use;     // its use, as the checker's assumptions name it
        bool killSwitch;
        int protocol;
        bool disconnects;  // the call goes out at the user's disconnect (else at the connect)
    } rows[] = {
        {"engage", "EnableKillswitch", "the kill switch's engage", true, VPN_PROTOCOL_VEXLINK, false},
        {"release", "DisableKillswitch", "the kill switch's release", true, VPN_PROTOCOL_VEXLINK, false},
        {"question", "IsKillswitchEnabled", "whether the daemon runs the kill switch", true, VPN_PROTOCOL_VEXLINK,
         false},
        {"leak on", "EnableDnsLeakProtection", "DNS-leak protection on", false, VPN_PROTOCOL_VEXLINK, false},
        {"leak off", "DisableDnsLeakProtection", "DNS-leak protection off", false, VPN_PROTOCOL_VEXLINK, true},
        {"teardown", "StopVpn", "the TLS tunnel core's stop", false, VPN_PROTOCOL_VEXLINK_TLS_PLUS, true},
    };
    constexpr int kSlowMs = 1500;
    const Config config = tunnelConfigWithPresets();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.heard);
        const checker::DaemonCallAssumed* assumed = nullptr;
        for (const auto& a : checker::kDaemonCallsAssumed)
            if (std::string(a.rpc) == row.method && std::string(a.use) == row.use) assumed = &a;
        ASSERT_NE(assumed, nullptr) << "the checker assumes nothing of it";
        sim.post("/reset", nlohmann::json::object());
        sim.post("/state", {{"connect_ms", 0}, {"handshake_ms", 0}, {"disconnect_ms", 0}});
        settings->setKillSwitch(row.killSwitch);
        settings->setSavedProtocol(config.presets.at(row.protocol).front());
        const auto slowed = [&] { return sim.requests(row.method).size(); };
        std::size_t heardBefore = 0;  // what the owner heard of such a request before the slow one
        const auto slowAndDrop = [&] {
            const std::size_t before = slowed();
            sim.fault({{"method", row.method}, {"action", "slow"}, {"delay_ms", kSlowMs}, {"times", 1}});
            return before;
        };
        const auto heard = std::make_shared<HeardLog>();
        std::size_t before = 0;
        if (std::string(row.heard) == "question") before = slowAndDrop();
        makeController(false, [heard](const connection::Event& e, const std::vector<connection::Effect>&,
                                      const connection::ConnectionState&) { heard->step(e); });
        if (std::string(row.heard) != "question") {
            if (!row.disconnects) before = slowAndDrop();
            controller->userRequestedConnect();
            if (row.disconnects) {
                ASSERT_TRUE(awaitStatus(statuses, CONNECTED));
                ASSERT_TRUE(spinUntil([&] { return !heard->of("leak on").empty(); })) << "DNS-leak protection up";
                before = slowAndDrop();
                heardBefore = heard->of(row.heard).size();
                controller->disconnect().subscribe([](bool) {}, [](rx::error_ptr) {});
            }
        }
        ASSERT_TRUE(spinUntil([&] { return slowed() > before; })) << "the call never reached the daemon";
        ASSERT_GT(sim.dropLinks(), 0);
        ASSERT_TRUE(spinUntil([&] { return heard->of(row.heard).size() > heardBefore; })) << "the owner heard nothing";
        const Heard h = heard->of(row.heard).at(heardBefore);
        if (assumed->onLinkDrop == checker::OnLinkDrop::Fails) {
            EXPECT_TRUE(h.failed) << "the owner heard an answer: ok " << h.ok;
            EXPECT_FALSE(h.ok);
        } else {
            // Asked again on the fresh link: its answer (the daemon runs none), or that asking's failure.
            EXPECT_FALSE(h.ok);
        }
        EXPECT_EQ(sim.requests(row.method).size() - before, h.failed ? 1u : 2u) << "sent once, or asked again";
        controller->deinitialize();
        controller.reset();
        // The slow call ends at the daemon before the next row.
        ASSERT_TRUE(spinUntil(
            [&] {
                for (const auto& c : sim.calls(row.method))
                    if (!c.answeredMs && !c.endedMs) return false;
                return true;
            },
            std::chrono::milliseconds(kSlowMs) + 10s));
        ASSERT_TRUE(awaitWorkersEnded());
    }
}
