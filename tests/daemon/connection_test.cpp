// The daemon connection over time, against the simulator: an idle client keeps its connection,
// a question whose connection the daemon dropped is asked once more on a fresh one (and no other
// call is sent again), a daemon that restarts on another port is reached again
// through a new service handshake, a daemon that is gone is told and logged without a flood,
// and under the kill switch a tunnel goes only over the link the daemon confirmed its block on,
// with the answers about the block taken in the order their calls were sent.
#include <atomic>
#include <thread>

#include "ClientFixture.h"
#include "daemon/BlockFence.h"
#include "daemon/RepeatedWarning.h"
#include "daemon/TkxdCall.h"
#include "rx/testing.h"
#include "testsupport/SpinUntil.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kSimArgs{"--connect-ms", "0", "--disconnect-ms", "0", "--handshake-ms", "0"};

class Connection : public ClientFixture {
 protected:
    std::shared_ptr<DaemonConnection> handshaking() {
        return std::make_shared<DaemonConnection>(channel,
                                                  [] { return ServiceExecuter::getCreds().as_blocking().first(); });
    }
    // As the program holds it: a channel of its own, held by the connection only.
    std::shared_ptr<DaemonConnection> ownChannel() {
        const auto handshake = [] { return ServiceExecuter::getCreds().as_blocking().first(); };
        return std::make_shared<DaemonConnection>(makeDaemonChannel(handshake()), handshake);
    }
};

// Proves that nothing closes the connection within several keep-alive periods, so it waits
// for them: no outcome to wait for.
TEST_F(Connection, AnIdleClientKeepsItsConnection) {
    ASSERT_TRUE(client->stopTkxfb().as_blocking().first());
    ASSERT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
    std::this_thread::sleep_for(3 * kDaemonKeepaliveTime + kDaemonKeepaliveTimeout);
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY) << "the daemon closed the idle connection";
    // A single attempt on the same channel: nothing to hide a closed connection behind.
    tkxd::MacDropDnsRequest request;
    EXPECT_NO_THROW(tkxd_call::callOnce<tkxd::MacDropDnsReply>(channel, 5000ms, request, TKXD_START(MacDropDns)));
}

TEST_F(Connection, AQuestionWhoseConnectionWasDroppedIsAskedOnceMoreOnAFreshOne) {
    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "drop"}, {"times", 1}});
    EXPECT_FALSE(client->isKillSwitchEnabled().as_blocking().first());
    EXPECT_EQ(sim.requests("IsKillswitchEnabled").size(), 2u);

    // Dropped again on the repetition: the call fails, once repeated only.
    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "drop"}, {"times", 2}});
    EXPECT_NE(errorOf(client->isKillSwitchEnabled()).find("status code: 14"), std::string::npos);
    EXPECT_EQ(sim.requests("IsKillswitchEnabled").size(), 4u);

    // "Unavailable" answered over a sound connection is the daemon's answer, not repeated.
    sim.fault({{"method", "IsKillswitchEnabled"}, {"action", "fail"}, {"code", 14}, {"message", "busy"}, {"times", 1}});
    EXPECT_EQ(errorOf(client->isKillSwitchEnabled()), "gRPC failed - status: busy, status code: 14");
    EXPECT_EQ(sim.requests("IsKillswitchEnabled").size(), 5u);
}

// A call whose connection went may have reached the daemon already, and the daemon may still carry
// it out after anything sent since: only a question, whose second asking changes nothing, is made
// once more. Any other call (a release, a stop and a switch off too) returns its error to its
// caller, which knows what may still land; the next call goes out on a sound connection. Every
// call with a slow answer whose link drops: tests/daemon/call_assumptions_test.cpp.
TEST_F(Connection, OnlyAQuestionIsRepeated) {
    const auto done = [](auto o) { return o.map([](const auto&) { return true; }); };
    struct Case {
        const char* method;
        std::function<rx::observable<bool>()> call;
        bool repeated;
    };
    const std::vector<Case> cases{
        {"GetVpnStatusSingle", [&] { return done(client->getVpnStatus()); }, true},
        {"IsKillswitchEnabled", [&] { return client->isKillSwitchEnabled(); }, true},
        {"StopVpn", [&] { return client->stopVpn(); }, false},
        {"DisableKillswitch", [&] { return client->disableKillSwitch(); }, false},
        {"DisableDnsLeakProtection", [&] { return client->disableDnsLeakProtection(); }, false},
        {"DisableRouteSplit", [&] { return client->disableRouteSplit(); }, false},
        {"MacDropDns", [&] { return client->macDropDns(); }, false},
        {"StartVpn", [&] { return client->startVpn(SingBoxSettings{}); }, false},
        {"EnableKillswitch", [&] { return client->enableKillSwitch({}, {}); }, false},
        {"EnableDnsLeakProtection", [&] { return client->enableDnsLeakProtection({}); }, false},
        {"EnableRouteSplit", [&] { return client->enableRouteSplit({"10.0.0.0/8"}); }, false},
        {"Execute", [&] { return done(client->execute("sc query tkxd", false)); }, false},
    };
    const auto tasks = [this](const std::string& method) {
        std::size_t n = 0;
        for (const auto& r : sim.requests(method)) {
            const nlohmann::json& request = r.at("request");
            if (!request.is_object() || !request.value("killProcess", false)) ++n;
        }
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        sim.fault({{"method", c.method}, {"action", "drop"}, {"times", 1}, {"kill", false}});
        const std::size_t before = tasks(c.method);
        const std::string error = errorOf(c.call());
        if (c.repeated) EXPECT_EQ(error, "(no error)");
        else EXPECT_NE(error.find("status code: 14"), std::string::npos) << error;
        EXPECT_EQ(tasks(c.method) - before, c.repeated ? 2u : 1u);
        EXPECT_TRUE(client->stopTkxfb().as_blocking().first()) << "the next call gets through";
    }
}

// Whether the daemon can be reached, as the calls find it: gone once a call finds nothing
// listening and no fresh connection, there again once a call is answered; a daemon answering
// with an error of its own is there.
TEST_F(Connection, TheLinkTellsWhetherTheDaemonCanBeReached) {
    Tkxd daemon(handshaking(), 5s);
    rx::testing::recorder<bool> available;
    available.subscribe_to(daemon.available());
    sim.fault({{"method", "StopVpn"}, {"action", "fail"}, {"message", "busy"}, {"times", 1}});
    EXPECT_EQ(errorOf(daemon.stopVpn()), "gRPC failed - status: busy, status code: 2");
    sim.stop();
    EXPECT_NE(errorOf(daemon.stopVpn()).find("status code: 14"), std::string::npos);
    EXPECT_FALSE(daemon.isAvailable());
    sim.start(kSimArgs);
    EXPECT_TRUE(daemon.stopVpn().as_blocking().first());
    EXPECT_TRUE(daemon.isAvailable());
    EXPECT_EQ(available.values(), (std::vector<bool>{true, false, true}));
}

TEST_F(Connection, ARestartedDaemonIsReachedAgainOnItsNewPort) {
    Tkxd daemon(handshaking(), 5s);
    ASSERT_TRUE(daemon.macDropDns().as_blocking().first());
    const int firstPort = sim.grpcPort();
    // The service comes back on a port of its own choosing; a free one, so not the first.
    for (int i = 0; i < 5 && sim.grpcPort() == firstPort; ++i) {
        sim.stop();
        sim.start(kSimArgs);
    }
    ASSERT_NE(sim.grpcPort(), firstPort);

    EXPECT_TRUE(daemon.macDropDns().as_blocking().first());
    EXPECT_EQ(sim.requests("MacDropDns").size(), 1u) << "reached the new daemon";
    EXPECT_TRUE(daemon.stopVpn().as_blocking().first()) << "and stays there";
    // A client without the handshake keeps asking the old port.
    EXPECT_NE(errorOf(client->macDropDns()).find("status code: 14"), std::string::npos);
}

// A daemon that restarted holds no block, whether or not the program heard of the restart yet. While
// the fence is required a call that makes a tunnel goes only over the link the block was confirmed
// on: over another it never reaches the daemon, and once the new daemon confirmed the block it
// goes. Not required, it goes as it comes.
TEST_F(Connection, UnderTheFenceATunnelGoesOnlyOverTheLinkTheBlockWasConfirmedOn) {
    const auto done = [](auto o) { return o.map([](const auto&) { return true; }); };
    struct Case {
        const char* method;
        std::function<rx::observable<bool>(Tkxd&)> call;
    };
    const std::vector<Case> cases{
        {"StartVpn", [](Tkxd& d) { return d.startVpn(SingBoxSettings{}); }},
        {"Execute",
         [&](Tkxd& d) {
             return done(d.execute("\"C:\\tools\\manager.exe\" /installtunnelservice \"C:\\t\\a.conf\"", false));
         }},
    };
    const auto sent = [this](const std::string& method) {
        std::size_t n = 0;
        for (const auto& r : sim.requests(method)) {
            const nlohmann::json& request = r.at("request");
            if (!request.is_object() || !request.value("killProcess", false)) ++n;
        }
        return n;
    };
    const std::string heldBack = BlockLinkChanged().what();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        Tkxd daemon(ownChannel(), 5s);
        std::atomic<std::uint64_t> link{0};
        daemon.links().subscribe([&link](std::uint64_t l) { link = l; });
        // Restarts the daemon and waits until the link to the new one stands.
        const auto restart = [&] {
            const std::uint64_t before = link;
            sim.restartKeepingTunnels();
            ASSERT_TRUE(tkxtest::spinUntil([&] { return link > before; })) << "no new link";
        };

        daemon.requireBlockFence(true);
        std::size_t before = sent(c.method);
        EXPECT_EQ(errorOf(c.call(daemon)), heldBack) << "no block confirmed at all";
        ASSERT_TRUE(daemon.enableKillSwitch({}, {}).as_blocking().first());
        EXPECT_EQ(errorOf(c.call(daemon)), "(no error)") << "over the link the block was confirmed on";
        EXPECT_EQ(sent(c.method) - before, 1u);

        restart();
        before = sent(c.method);
        EXPECT_EQ(errorOf(c.call(daemon)), heldBack);
        EXPECT_EQ(sent(c.method), before) << "the new daemon, which holds no block, never saw it";
        EXPECT_FALSE(daemon.isKillSwitchEnabled().as_blocking().first()) << "the block went with the daemon";
        EXPECT_EQ(errorOf(c.call(daemon)), heldBack) << "a no confirms nothing";
        ASSERT_TRUE(daemon.enableKillSwitch({}, {}).as_blocking().first());
        EXPECT_EQ(errorOf(c.call(daemon)), "(no error)") << "the block confirmed on the new link";
        EXPECT_EQ(sent(c.method) - before, 1u);

        // A question answered yes ties the block as an engage does: a client that engaged nothing.
        {
            Tkxd asker(ownChannel(), 5s);
            asker.requireBlockFence(true);
            EXPECT_EQ(errorOf(c.call(asker)), heldBack);
            ASSERT_TRUE(asker.isKillSwitchEnabled().as_blocking().first());
            EXPECT_EQ(errorOf(c.call(asker)), "(no error)");
        }
        // A lift leaves no block to go under.
        ASSERT_TRUE(daemon.disableKillSwitch().as_blocking().first());
        EXPECT_EQ(errorOf(c.call(daemon)), heldBack) << "the block was lifted";

        daemon.requireBlockFence(false);
        restart();
        before = sent(c.method);
        EXPECT_EQ(errorOf(c.call(daemon)), "(no error)") << "not required: sent as it comes";
        EXPECT_EQ(sent(c.method) - before, 1u);
    }
}

// Answers about the block are read in any order; the fence takes them in the order their calls
// went. A "no" read after a later yes was asked before that yes, and a yes read after a later
// lift was lifted since. A question answered while a move sent before it is on its way may have
// read the daemon before the move was carried out: it tells nothing.
TEST(BlockFenceOrder, TheAnswerOfTheCallSentLastHolds) {
    const std::uint64_t link = 7;
    struct Answer {
        int sent;                   // the call's place in sending order
        std::optional<bool> holds;  // none: the call failed
    };
    struct Case {
        const char* what;
        std::string sent;          // one letter a call, in sending order: e engage, q question, l lift
        std::vector<Answer> read;  // in the order read
        bool tied;
    };
    const std::vector<Case> cases{
        {"a question's no read after the engage sent after it", "qe", {{2, true}, {1, false}}, true},
        {"the same two read as sent", "qe", {{1, false}, {2, true}}, true},
        {"an engage's yes read after the lift sent after it", "el", {{2, false}, {1, true}}, false},
        {"a later question's no after an engage", "eq", {{1, true}, {2, false}}, false},
        {"a question's no read while the engage sent before it was on its way", "eq", {{2, false}, {1, true}}, true},
        {"a question's yes read while the lift sent before it was on its way",
         "elq",
         {{1, true}, {3, true}, {2, true}},
         false},
        {"a question's yes read while an engage that then failed was on its way",
         "eq",
         {{2, true}, {1, std::nullopt}},
         false},
        {"a question sent after the engage that failed", "eq", {{1, std::nullopt}, {2, true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BlockFence fence;
        std::vector<std::uint64_t> tickets;
        for (char call : c.sent)
            tickets.push_back(fence.ticket(call == 'q' ? BlockFence::Call::Asks : BlockFence::Call::Moves));
        for (const Answer& a : c.read) {
            const std::uint64_t ticket = tickets.at(a.sent - 1);
            if (a.holds) fence.answered(ticket, c.sent.at(a.sent - 1) != 'l' && *a.holds, link, link);
            else fence.ended(ticket);
        }
        EXPECT_EQ(fence.blockLink().has_value(), c.tied);
    }
}

// The same order through the daemon link, against the daemon: a call about the block takes its
// place as it is sent, not as its answer is read. The first call's answer comes late: the daemon
// did what it asked at once ("delay"), or only just before it answered ("slow"); the second, sent
// once the daemon has the first, is answered at once. A question's late "no" does not undo the
// engage's yes, a question's "no" read before the yes of an engage the daemon had not yet carried
// out does not keep it from counting, and an engage's late yes does not tie the block that the
// lift sent after it took down: a tunnel goes, or is held back, as the daemon's block stands.
TEST_F(Connection, TheFenceTakesTheAnswersInTheOrderTheirCallsWereSent) {
    struct Case {
        const char* what;
        const char* late;    // the first call's method
        const char* action;  // how it is late
        std::function<rx::observable<bool>(Tkxd&)> first, second;
        bool secondAnswer;
        bool blockStands;
    };
    const std::vector<Case> cases{
        {"a question answered after the engage sent after it", "IsKillswitchEnabled", "delay",
         [](Tkxd& d) { return d.isKillSwitchEnabled(); }, [](Tkxd& d) { return d.enableKillSwitch({}, {}); }, true,
         true},
        {"an engage answered after the lift sent after it", "EnableKillswitch", "delay",
         [](Tkxd& d) { return d.enableKillSwitch({}, {}); }, [](Tkxd& d) { return d.disableKillSwitch(); }, true,
         false},
        {"a question answered before the engage sent before it was carried out", "EnableKillswitch", "slow",
         [](Tkxd& d) { return d.enableKillSwitch({}, {}); }, [](Tkxd& d) { return d.isKillSwitchEnabled(); }, false,
         true},
    };
    const std::string heldBack = BlockLinkChanged().what();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.post("/reset", nlohmann::json::object());
        sim.clearFaults();
        Tkxd daemon(ownChannel(), 5s);
        daemon.requireBlockFence(true);
        sim.fault({{"method", c.late}, {"action", c.action}, {"delay_ms", 1500}, {"times", 1}});
        const std::size_t received = sim.requests(c.late).size();
        auto firstAnswered = std::make_shared<std::atomic<bool>>(false);
        c.first(daemon)
            .subscribe_on(rx::serialize_new_thread())
            .subscribe([firstAnswered](bool) { *firstAnswered = true; },
                       [firstAnswered](rx::error_ptr) { *firstAnswered = true; });
        ASSERT_TRUE(tkxtest::spinUntil([&] { return sim.requests(c.late).size() > received; }, 10s))
            << "the first call never reached the daemon";
        ASSERT_EQ(c.second(daemon).as_blocking().first(), c.secondAnswer);
        ASSERT_TRUE(tkxtest::spinUntil([&] { return firstAnswered->load(); }, 10s)) << "the first call's answer";
        ASSERT_EQ(sim.get("/state")["kill_switch"]["enabled"].get<bool>(), c.blockStands);
        EXPECT_EQ(errorOf(daemon.startVpn(SingBoxSettings{})), c.blockStands ? "(no error)" : heldBack);
    }
}

// Every call while the service is gone asks it again; the failure is logged once, not once a
// call (the next report, a minute later at the earliest, says how many were held back).
TEST_F(Connection, WhileTheServiceCannotTellThePortCallsFailAndTheNextOneAsksAgain) {
    Tkxd daemon(handshaking(), 5s);
    sim.stop();
    for (int i = 0; i < 10; ++i) EXPECT_NE(errorOf(daemon.stopVpn()).find("status code: 14"), std::string::npos);
    EXPECT_EQ(log.count("daemon link: the service handshake failed"), 1u);
    sim.start(kSimArgs);
    EXPECT_TRUE(daemon.stopVpn().as_blocking().first());
}

// The same failure over and over is logged once, then at most once a period with how many
// were held back; once it is over, its next occurrence is logged at once.
TEST_F(Connection, ARepeatedWarningIsLoggedOnceAPeriodWithItsCount) {
    RepeatedWarning::Clock::time_point now{};
    RepeatedWarning warning(std::chrono::seconds(60), [&now] { return now; });
    struct Step {
        std::chrono::seconds after;
        bool logged;
    };
    const Step steps[] = {{0s, true}, {1s, false}, {30s, false}, {29s, true}, {59s, false}, {1s, true}};
    for (const Step& step : steps) {
        now += step.after;
        EXPECT_EQ(warning.warn("daemon gone"), step.logged) << (now.time_since_epoch().count());
    }
    EXPECT_TRUE(log.contains("daemon gone (and 2 more times since it was last logged)"));
    EXPECT_TRUE(log.contains("daemon gone (and 1 more times since it was last logged)"));
    warning.reset();
    EXPECT_TRUE(warning.warn("daemon gone"));
    EXPECT_EQ(log.count("daemon gone"), 4u);
}

}  // namespace
