// What the owner's checker assumes of each daemon call (tests/vpn/checker/DaemonCallsAssumed.h),
// measured on the daemon link against the daemon simulator: every use of every call the program
// sends is made slow at the daemon, the daemon's links are dropped while it is on its way, and
// the row says how many times the daemon received it and what its caller got; then, with the
// kill switch's block confirmed on a link that has gone since, whether the fence held it back.
// A measured row that differs from its assumed one fails, and so does a call of the service that
// has no assumed row, or a use of a call in the daemon link that no row names.
#include <google/protobuf/descriptor.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "ClientFixture.h"
#include "checker/DaemonCallsAssumed.h"
#include "daemon/BlockFence.h"
#include "testsupport/SpinUntil.h"
#include "tkxd.grpc.pb.h"

using namespace std::chrono_literals;

namespace {

using checker::DaemonCallAssumed;
using checker::Kind;
using checker::OnLinkDrop;

// Long enough that the links drop before the daemon carries the call out, also on a busy machine.
constexpr int kSlowMs = 1500;

class CallAssumptions : public ClientFixture {
 protected:
    // As the program holds it: a channel of its own, renewed through the service handshake.
    std::shared_ptr<Tkxd> daemon() {
        const auto handshake = [] { return ServiceExecuter::getCreds().as_blocking().first(); };
        return std::make_shared<Tkxd>(std::make_shared<DaemonConnection>(makeDaemonChannel(handshake()), handshake),
                                      10s);
    }
};

// One use of a call as the program makes it, and how the daemon's record tells it from the rest.
struct Use {
    const char* rpc;
    const char* use;
    std::function<rx::observable<bool>(const Tkxd&)> call;
    // Execute only: the task requests whose command line holds this text, or the kill requests.
    const char* command = nullptr;
    bool kill = false;
};

// What the daemon and the caller showed.
struct Measured {
    std::size_t received = 0;  // sendings of the use the daemon received
    bool failed = false;       // the caller got an error (a kill's caller: its warning was logged)
    std::string outcome;       // the error, or the value
    bool heldBack = false;     // under the fence, on a link the block was not confirmed on
};

template <class T>
rx::observable<bool> done(rx::observable<T> o) {
    return o.map([](const T&) { return true; });
}

std::string kindName(const std::optional<Kind>& work) {
    if (!work) return "none";
    static const char* const names[] = {"Engage",  "Release", "Ask",    "LeakOn",   "LeakOff",
                                        "Prepare", "Connect", "Attach", "Teardown", "Check"};
    return names[static_cast<int>(*work)];
}

// Every call the daemon link's sources start (TKXD_START(Name)).
std::set<std::string> callsTheLinkStarts() {
    std::set<std::string> names;
    const QDir dir(QStringLiteral(TKX_DAEMON_LINK_DIR));
    const QRegularExpression start(QStringLiteral("TKXD_START\\((\\w+)\\)"));
    for (const QString& file : dir.entryList({"*.cpp", "*.h"}, QDir::Files)) {
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file.toStdString());
        auto it = start.globalMatch(QString::fromUtf8(f.readAll()));
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            if (name != QStringLiteral("Rpc")) names.insert(name.toStdString());  // the macro's own parameter
        }
    }
    return names;
}

TEST_F(CallAssumptions, EveryCallBehavesAsTheCheckerAssumes) {
    const std::string manager = "\"C:/app/tools/tkxvexlink.exe\"";
    const std::vector<Use> uses{
        {"EnableKillswitch", "the kill switch's engage", [](const Tkxd& d) { return d.enableKillSwitch({}, {}); }},
        {"DisableKillswitch", "the kill switch's release", [](const Tkxd& d) { return d.disableKillSwitch(); }},
        {"IsKillswitchEnabled", "whether the daemon runs the kill switch",
         [](const Tkxd& d) { return d.isKillSwitchEnabled(); }},
        {"EnableDnsLeakProtection", "DNS-leak protection on",
         [](const Tkxd& d) { return d.enableDnsLeakProtection({}); }},
        {"DisableDnsLeakProtection", "DNS-leak protection off",
         [](const Tkxd& d) { return d.disableDnsLeakProtection(); }},
        {"StartVpn", "the TLS tunnel core's start", [](const Tkxd& d) { return d.startVpn(SingBoxSettings{}); }},
        {"StopVpn", "the TLS tunnel core's stop", [](const Tkxd& d) { return d.stopVpn(); }},
        {"GetVpnStatusSingle", "the TLS tunnel core's state", [](const Tkxd& d) { return done(d.getVpnStatus()); }},
        {"Execute", "a command line that installs a tunnel service",
         [manager](const Tkxd& d) {
             return done(d.execute(manager + " /installtunnelservice \"C:/data/vexlink1.conf\"", false));
         },
         "/installtunnelservice"},
        {"Execute", "a command line that uninstalls a tunnel service",
         [manager](const Tkxd& d) { return done(d.execute(manager + " /uninstalltunnelservice \"vexlink1\"", false)); },
         "/uninstalltunnelservice"},
        {"Execute", "the tunnel tool's report",
         [](const Tkxd& d) { return done(d.execute("\"C:/app/tools/tkxvl.exe\"", false)); }, "tkxvl.exe"},
        {"Execute", "any other command line", [](const Tkxd& d) { return done(d.execute("sc query tkxd", false)); },
         "sc query"},
        {"Execute", "the end of a task", [](const Tkxd& d) { return done(d.killProcess("tkxvexlink.exe", false)); },
         nullptr, true},
        {"EnableRouteSplit", "the route split on", [](const Tkxd& d) { return d.enableRouteSplit({"10.0.0.0/8"}); }},
        {"DisableRouteSplit", "the route split off", [](const Tkxd& d) { return d.disableRouteSplit(); }},
        {"PerformSplitTunneling", "split tunnelling on",
         [](const Tkxd& d) { return d.performSplitTunneling(1, {"C:/a.exe"}, {}, {}); }},
        {"DeinitializeSplitTunnel", "split tunnelling off", [](const Tkxd& d) { return d.deinitializeSplitTunnel(); }},
        {"MacDropDns", "the DNS drop after a VexLink teardown", [](const Tkxd& d) { return d.macDropDns(); }},
        {"StopTkxfb", "the push receiver's stop", [](const Tkxd& d) { return d.stopTkxfb(); }},
    };
    const std::string killWarning = "Tkxd::execute error occured on kill process";
    const std::string heldBackError = BlockLinkChanged().what();

    // The daemon's receipts of one use.
    const auto received = [this](const Use& u) {
        std::size_t n = 0;
        for (const auto& r : sim.requests(u.rpc)) {
            const nlohmann::json& request = r.at("request");
            if (std::string(u.rpc) != "Execute") ++n;
            else if (u.kill) n += request.value("killProcess", false) ? 1 : 0;
            else if (!request.value("killProcess", false) &&
                     request.value("commandLine", std::string()).find(u.command) != std::string::npos)
                ++n;
        }
        return n;
    };
    const auto fault = [](const Use& use, nlohmann::json description) {
        description["method"] = use.rpc;
        if (std::string(use.rpc) == "Execute") {
            description["kill"] = use.kill;
            if (use.command) description["command"] = use.command;
        }
        return description;
    };
    // Makes the use's call and waits for what its caller gets.
    struct Outcome {
        bool ended = false;
        bool failed = false;
        std::string text;
    };
    const auto makeCall = [](const Use& u, const Tkxd& d) {
        auto out = std::make_shared<Outcome>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        u.call(d)
            .subscribe_on(rx::serialize_new_thread())
            .subscribe([out](bool value) { out->text = value ? "true" : "false"; },
                       [out, ended](rx::error_ptr e) {
                           out->failed = true;
                           out->text = rx::what(e);
                           *ended = true;
                       },
                       [ended] { *ended = true; });
        return std::make_pair(out, ended);
    };

    std::map<std::pair<std::string, std::string>, Measured> measured;
    for (const Use& u : uses) {
        SCOPED_TRACE(std::string(u.rpc) + ": " + u.use);
        // The row before it has ended, the end of its tasks included.
        ASSERT_TRUE(tkxtest::spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(0ms); }, 15s));
        sim.clearFaults();
        // The call made slow, the daemon's links dropped once it has it.
        {
            auto d = daemon();
            const std::size_t before = received(u);
            const std::size_t warned = log.count(killWarning);
            sim.fault(fault(u, {{"action", "slow"}, {"delay_ms", kSlowMs}, {"times", 1}}));
            auto [out, ended] = makeCall(u, *d);
            ASSERT_TRUE(tkxtest::spinUntil([&] { return received(u) > before; }, 10s)) << "never reached the daemon";
            ASSERT_GT(sim.dropLinks(), 0);
            // The caller's thread has ended: a task's end, sent as its subscription ends, included.
            ASSERT_TRUE(tkxtest::spinUntil(
                [&, ended = ended] { return ended->load() && rx::schedulers::wait_for_new_threads_to_end(0ms); }, 10s))
                << "no outcome";
            Measured& m = measured[{u.rpc, u.use}];
            m.received = received(u) - before;
            // A kill's caller is the task's end: what it heard goes to the log.
            m.failed = u.kill ? log.count(killWarning) > warned : out->failed;
            m.outcome = u.kill ? (m.failed ? killWarning : "(no warning)") : out->text;
        }
        // The block confirmed on a link that has gone since: the use's call under the fence.
        {
            sim.clearFaults();
            auto d = daemon();
            std::atomic<std::uint64_t> link{0};
            auto watch = d->links().subscribe([&link](std::uint64_t l) { link = l; });
            d->requireBlockFence(true);
            ASSERT_TRUE(d->enableKillSwitch({}, {}).as_blocking().first());
            const std::uint64_t confirmedOn = link;
            ASSERT_GT(sim.dropLinks(), 0);
            ASSERT_TRUE(tkxtest::spinUntil([&] { return link > confirmedOn; }, 10s)) << "no new link";
            const std::size_t before = received(u);
            std::string error = "(no error)";
            try {
                u.call(*d).as_blocking().first();
            } catch (const std::exception& e) {
                error = e.what();
            }
            measured[{u.rpc, u.use}].heldBack = error == heldBackError && received(u) == before;
            watch.unsubscribe();
        }
    }

    // Each measured row against its assumed one.
    std::set<std::pair<std::string, std::string>> assumedUses;
    for (const DaemonCallAssumed& a : checker::kDaemonCallsAssumed) {
        SCOPED_TRACE(std::string(a.rpc) + ": " + a.use + " (the model's " + kindName(a.work) + ")");
        assumedUses.insert({a.rpc, a.use});
        const auto it = measured.find({a.rpc, a.use});
        if (it == measured.end()) {
            ADD_FAILURE() << "assumed, but no row of this test makes it";
            continue;
        }
        const Measured& m = it->second;
        std::ostringstream seen;
        seen << "received " << m.received << " times, the caller got " << (m.failed ? "the error " : "the value ")
             << m.outcome << (m.heldBack ? ", held back by the fence" : "");
        // Only a question may be asked again, and it is asked once more at most.
        if (a.sentAgainByLink) EXPECT_TRUE(m.received == 1 || m.received == 2) << seen.str();
        else EXPECT_EQ(m.received, 1u) << "the link sent it again on its own: " << seen.str();
        if (a.onLinkDrop == OnLinkDrop::Fails) {
            EXPECT_TRUE(m.failed) << "the caller heard another sending's answer: " << seen.str();
        } else {
            // Asked once only, the caller has that asking's failure; asked again, its answer.
            EXPECT_TRUE(m.received == 2 || m.failed) << seen.str();
        }
        EXPECT_EQ(m.heldBack, a.fenced) << seen.str();
        // What the model reads into each field holds together with the work it names.
        const bool question = a.work == Kind::Ask || a.work == Kind::Check;
        EXPECT_TRUE(!a.sentAgainByLink || question) << "the link may send again only a question";
        EXPECT_EQ(a.sentAgainByLink, a.onLinkDrop == OnLinkDrop::AskedAgain);
        EXPECT_EQ(a.fenced, a.work == Kind::Connect) << "the fence holds back the calls that make a tunnel";
    }
    for (const auto& [key, m] : measured)
        EXPECT_TRUE(assumedUses.count(key)) << key.first << ": " << key.second << " is made, but nothing assumes it";

    // Every call of the service is assumed or never sent; every call the link starts is assumed.
    const google::protobuf::ServiceDescriptor* service =
        google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(tkxd::TkxdService::service_full_name());
    ASSERT_NE(service, nullptr);
    std::set<std::string> assumedCalls,
        neverSent(std::begin(checker::kDaemonCallsNeverSent), std::end(checker::kDaemonCallsNeverSent));
    for (const DaemonCallAssumed& a : checker::kDaemonCallsAssumed) assumedCalls.insert(a.rpc);
    for (int i = 0; i < service->method_count(); ++i) {
        const std::string name = service->method(i)->name();
        EXPECT_NE(assumedCalls.count(name) + neverSent.count(name), 0u) << name << ": the checker assumes nothing";
        EXPECT_FALSE(assumedCalls.count(name) && neverSent.count(name)) << name << ": assumed and never sent";
    }
    for (const std::string& name : callsTheLinkStarts()) {
        EXPECT_TRUE(assumedCalls.count(name)) << name << ": the daemon link sends it, the checker assumes nothing";
        EXPECT_FALSE(neverSent.count(name)) << name << ": the daemon link sends it";
    }
    // The slow calls end before the daemon does.
    EXPECT_TRUE(tkxtest::spinUntil(
        [this] {
            for (const auto& c : sim.calls())
                if (!c.answeredMs && !c.endedMs) return false;
            return true;
        },
        10s));
}

}  // namespace
