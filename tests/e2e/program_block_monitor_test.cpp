// The kill switch across an ended program: TalvexVPN from the staged folder, signed in with the
// kill switch on and connect at start chosen, killed with SIGKILL while connected (each protocol)
// or during an attempt, then started again without connect at start. A block monitor
// (BlockMonitor.h) watches the filtering engine's verdict on a browser's connections, the daemon
// simulator and the program's status lines in its log: the first run's attempt must run under the
// block; the second run must find the tunnel left running and show it as Connected without
// touching it, follow a tunnel still being made to its handshake, or, over a block left without a
// tunnel that is up, lift it (or take the attempt up).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>

#include "AppTestEnvironment.h"
#include "BlockMonitor.h"
#include "ProgramUnderTest.h"
#include "PushSimulator.h"
#include "SimDaemon.h"
#include "WebSimProcess.h"
#include "records/VpnProtocolId.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace {

using Mark = e2e::BlockMonitor::Mark;

const std::string kProgram = programtest::program();
constexpr DWORD kEthernetIndex = 12;
constexpr int kQuickMs = 300;
constexpr int kHeldMs = 3600 * 1000;
// How long after its sign-in a start may take to decide whether it takes up the tunnel an ended
// program left: the running-tunnel check answers within 0.1 s, and its answer may wait behind the
// making of the page on a busy machine's GUI thread for seconds.
constexpr std::int64_t kDecideMs = 15000;

// The program's status lines ("current status: A -> B") written since the reader was made, each
// with the moment the log gives it.
class StatusLog {
 public:
    StatusLog()
        : path_(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString() +
                "/logs/Talvex VPN.log") {
        std::ifstream in(path_, std::ios::ate);
        offset_ = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    }

    std::vector<std::pair<std::int64_t, std::string>> operator()() {
        std::vector<std::pair<std::int64_t, std::string>> found;
        std::ifstream in(path_);
        if (!in || !in.seekg(offset_)) return found;
        std::string line;
        while (std::getline(in, line)) {
            if (in.eof()) break;  // a line still being written: read again next time
            offset_ = in.tellg();
            // Its services built, it has asked who the user is: its page is on its way, not
            // connected until a status line says otherwise.
            if (line.find("Tkx: User is") != std::string::npos) found.emplace_back(timeOf(line), "signed in");
            // A start that found no tunnel to take up and does not connect: it lifts a block
            // left from before.
            if (line.find("TKXApplication: no connect at start") != std::string::npos)
                found.emplace_back(timeOf(line), "connects nothing");
            const std::string marker = "current status: ";
            const auto at = line.find(marker);
            if (at == std::string::npos) continue;
            const auto arrow = line.find("-> ", at);
            if (arrow == std::string::npos) continue;
            found.emplace_back(timeOf(line), line.substr(arrow + 3));
        }
        return found;
    }

 private:
    // "[2024-05-01 12:00:00:123]...", local time.
    static std::int64_t timeOf(const std::string& line) {
        std::tm t{};
        int ms = 0;
        if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d:%d]", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                        &t.tm_min, &t.tm_sec, &ms) != 7)
            return e2e::BlockMonitor::nowMs();
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        return static_cast<std::int64_t>(std::mktime(&t)) * 1000 + ms;
    }

    const std::string path_;
    std::streamoff offset_ = 0;
};

struct Row {
    const char* name;
    int protocol;
    bool connectedWhenKilled;  // else during the attempt
    // During the attempt: the handshake comes once the second run has started, and the second
    // run must follow the tunnel to it.
    bool handshakeAfterRestart = false;
};

const Row kRows[] = {
    {"connect at app start, kill -9 while connected, then start: VexLink", VPN_PROTOCOL_VEXLINK, true},
    {"connect at app start, kill -9 while connected, then start: VexLink Random", VPN_PROTOCOL_VEXLINK_RANDOM, true},
    {"connect at app start, kill -9 while connected, then start: VexLink TLS Plus", VPN_PROTOCOL_VEXLINK_TLS_PLUS,
     true},
    {"kill -9 during an attempt, then start", VPN_PROTOCOL_VEXLINK, false},
    {"kill -9 during an attempt, then start, the tunnel comes up: VexLink Random", VPN_PROTOCOL_VEXLINK_RANDOM, false,
     true},
    {"kill -9 during an attempt, then start, the tunnel comes up: VexLink TLS Plus", VPN_PROTOCOL_VEXLINK_TLS_PLUS,
     false, true},
};

class EndedProgram : public ::testing::TestWithParam<Row> {
 protected:
    void SetUp() override {
        e2e::prepareMachine(kEthernetIndex, browser());
        const std::string start = std::to_string(GetParam().connectedWhenKilled ? kQuickMs : kHeldMs);
        daemon.start({"--firewall-programs", tkxtest::appDir(), "--connect-ms", start, "--handshake-ms", start,
                      "--disconnect-ms", "100"});
    }

    std::string browser() const { return daemon.root() + "/elsewhere/browser.exe"; }

    // The program's environment: the simulators' resolvers, CA and push services.
    std::map<std::string, std::string> environmentFor(pushsim::PushSimulator& push) {
        std::map<std::string, std::string> env = programtest::displayEnvironment();
        programtest::pointAtSimulators(env, repotest::WebSimProcess::instance(), push);
        return env;
    }

    // What an earlier session left: the demo account signed in. Null when the sign-in failed.
    std::shared_ptr<ProdSettingsRepository> signedInSession() {
        return programtest::signedInSession(repotest::WebSimProcess::instance(), apptest::mainThread());
    }

    std::unique_ptr<e2e::BlockMonitor> watch(const std::string& scenario) {
        NET_LUID luid{};
        ConvertInterfaceIndexToLuid(kEthernetIndex, &luid);
        e2e::BlockMonitor::Setup setup;
        setup.scenario = scenario;
        setup.daemon = &daemon;
        setup.browserPath = browser();
        setup.ethernetLuid = luid.Value;
        setup.statusLines = StatusLog();
        return std::make_unique<e2e::BlockMonitor>(setup);
    }

    int requestsOf(const std::string& method) { return static_cast<int>(daemon.requests(method).size()); }

    // The requests so far that make a tunnel: the tunnel service's installation (VexLink, VexLink
    // Random) or the TLS core's start (VexLink TLS Plus). The checks and status queries around
    // them (Execute too) make none.
    int tunnelsAskedFor() {
        int count = requestsOf("StartVpn");
        for (const auto& r : daemon.requests("Execute")) {
            const auto& body = r.value("request", nlohmann::json::object());
            if (body.is_object() &&
                body.value("commandLine", std::string()).find("/installtunnelservice") != std::string::npos)
                ++count;
        }
        return count;
    }

    SimDaemon daemon;  // first: points this process and the program at its emulated system
};

TEST_P(EndedProgram, LeavesNoUnprotectedAttemptAndNoBlockWithoutAWayOut) {
    const Row& row = GetParam();
    pushsim::PushSimulator push(tkxtest::TestCa::instance().serverCertPath(),
                                tkxtest::TestCa::instance().serverKeyPath());
    const auto env = environmentFor(push);
    auto settings = signedInSession();
    ASSERT_TRUE(settings);
    ConnectionPreset preset;
    preset.protocolId = preset.implementationId = row.protocol;
    settings->setSavedProtocol(preset);
    settings->setKillSwitch(true);
    settings->setAutoConnect(true);
    auto monitor = watch(row.name);
    auto& m = *monitor;
    m.mark(Mark::KillSwitchOn, "stored");

    auto first = std::make_unique<tkxtest::ChildProcess>();
    m.mark(Mark::Connect, "the program starts and connects at start");
    first->start(kProgram, {}, env);
    if (row.connectedWhenKilled) {
        ASSERT_TRUE(tkxtest::spinUntil([&] { return m.shown() == "CONNECTED"; }, 90s))
            << first->output() << m.timeline();
        EXPECT_TRUE(m.waitForVerdicts([](bool v4Blocked, bool) { return !v4Blocked; }, 15s))
            << "released once connected\n"
            << m.timeline();
        // Connected, the DNS-leak protection is asked for at once: its request is in.
        EXPECT_TRUE(tkxtest::spinUntil([&] { return requestsOf("EnableDnsLeakProtection") > 0; }, 15s));
    } else {
        // Killed only once the attempt's tunnel is being made: the second run has a tunnel to find.
        ASSERT_TRUE(tkxtest::spinUntil([&] { return tunnelsAskedFor() > 0 && m.shown() == "CONNECTING"; }, 90s))
            << first->output() << m.timeline();
        EXPECT_TRUE(m.waitForVerdicts([](bool v4Blocked, bool v6Blocked) { return v4Blocked && v6Blocked; }, 30s))
            << "the attempt runs under the block\n"
            << m.timeline();
    }
    m.mark(Mark::Ended, "kill -9");
    first->kill();
    first->wait(20s);
    first.reset();

    settings->setAutoConnect(false);
    const int dnsReleasesBefore = requestsOf("DisableDnsLeakProtection");
    tkxtest::ChildProcess second;
    const std::int64_t restarted = e2e::BlockMonitor::nowMs();
    const auto shown = [&m, restarted] { return m.shown(restarted); };
    if (row.connectedWhenKilled) {
        // The user's connection is still there: the program must show it and leave it be.
        m.mark(Mark::Connect, "the program starts again over the running tunnel");
        second.start(kProgram, {}, env);
        ASSERT_TRUE(tkxtest::spinUntil([&] { return !shown().empty(); }, 60s)) << second.output() << m.timeline();
        // Found at start: its first look at the tunnel (a few seconds on a loaded machine).
        EXPECT_TRUE(tkxtest::spinUntil([&] { return shown() == "CONNECTED"; }, 20s))
            << "the running tunnel is not shown as Connected\n"
            << m.timeline();
        EXPECT_EQ(requestsOf("DisableDnsLeakProtection"), dnsReleasesBefore)
            << "DNS-leak protection turned off under the running tunnel\n"
            << m.timeline();
    } else if (row.handshakeAfterRestart) {
        // The tunnel the ended program was making is followed: shown CONNECTING under the block,
        // then CONNECTED once its handshake comes, with DNS-leak protection never turned off under
        // it; never left running behind "Not connected".
        m.mark(Mark::Connect, "the program starts again over the tunnel being made");
        second.start(kProgram, {}, env);
        EXPECT_TRUE(tkxtest::spinUntil([&] { return shown() == "CONNECTING"; }, 60s))
            << "the tunnel being made is not followed\n"
            << second.output() << m.timeline();
        EXPECT_TRUE(m.waitForVerdicts([](bool v4Blocked, bool v6Blocked) { return v4Blocked && v6Blocked; }, 15s))
            << "the attempt it follows runs under the block\n"
            << m.timeline();
        daemon.post("/state", {{"connect_ms", 1}, {"handshake_ms", 1}});
        EXPECT_TRUE(tkxtest::spinUntil([&] { return shown() == "CONNECTED"; }, 30s))
            << "the tunnel that came up is not shown\n"
            << m.timeline();
        EXPECT_TRUE(tkxtest::spinUntil([&] { return requestsOf("EnableDnsLeakProtection") > 0; }, 15s));
        EXPECT_EQ(requestsOf("DisableDnsLeakProtection"), dnsReleasesBefore)
            << "DNS-leak protection turned off under the tunnel\n"
            << m.timeline();
    } else {
        // Not connecting at start: the block the ended program left must go, unless this start
        // takes the attempt up (then the page offers to disconnect). The start has settled once it
        // has decided which: the release is due from then. Not from the sign-in: its page is made
        // after it, and on a loaded machine the answer of the running-tunnel check (found within
        // 0.1 s) waits behind the making of the page on the GUI thread for seconds.
        m.mark(Mark::Release, "the program starts again, without connect at start");
        second.start(kProgram, {}, env);
        std::int64_t signedIn = 0;
        EXPECT_TRUE(tkxtest::spinUntil([&] { return (signedIn = m.whenShown("signed in", restarted)) != 0; }, 60s))
            << "the program did not sign in\n"
            << second.output() << m.timeline();
        std::int64_t decided = 0;
        EXPECT_TRUE(tkxtest::spinUntil(
            [&] {
                for (const char* outcome : {"connects nothing", "CONNECTING", "CONNECTED"})
                    if (const std::int64_t at = m.whenShown(outcome, restarted))
                        decided = decided ? std::min(decided, at) : at;
                return decided != 0;
            },
            60s))
            << "the start did not decide whether it takes the attempt up\n"
            << second.output() << m.timeline();
        // The block holds the computer offline until the start decides: that may wait behind the
        // page being made, but not for long.
        EXPECT_TRUE(signedIn && decided && decided - signedIn <= kDecideMs)
            << "the start decided " << decided - signedIn << " ms after its sign-in, the bound is " << kDecideMs
            << " ms\n"
            << m.timeline();
        m.settled("the start decided", decided);
        m.waitForVerdicts([](bool v4Blocked, bool v6Blocked) { return !v4Blocked && !v6Blocked; }, 15s);
        // Taking the attempt up instead is as good: the page then offers to disconnect.
        for (const char* attempt : {"CONNECTING", "CONNECTED"})
            if (const std::int64_t at = m.whenShown(attempt, restarted)) {
                m.mark(Mark::Connect, "the program took the attempt up", at);
                break;
            }
    }
    EXPECT_TRUE(second.running()) << second.output();
    EXPECT_TRUE(m.check());
    second.terminate();
    EXPECT_GE(second.wait(20s), 0);
    EXPECT_EQ(second.output().find("Sanitizer"), std::string::npos) << second.output();
}

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return e2e::rowTestName(info.param.name); }

INSTANTIATE_TEST_SUITE_P(Rows, EndedProgram, ::testing::ValuesIn(kRows), rowName);

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
