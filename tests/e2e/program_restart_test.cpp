// TalvexVPN as a program from the staged folder, started again after a session in which the
// user signed in, turned the kill switch on and chose to connect at start: it connects by
// itself, and while that attempt is under way the filtering engine blocks the internet (the
// real kill-switch program under the daemon simulator); once connected the block is lifted.
// A location the user chose is where it connects after a restart, not the recommended one.
#include <gtest/gtest.h>

#include <QDir>

#include <fstream>

#include "AppTestEnvironment.h"
#include "BlockMonitor.h"
#include "ProgramUnderTest.h"
#include "PushSimulator.h"
#include "SimDaemon.h"
#include "WebSimProcess.h"
#include "common/requests.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace {

using programtest::programLog;

const std::string kProgram = programtest::program();
constexpr DWORD kEthernetIndex = 12;
// Long enough that the attempt can be looked at however slow the machine; then the usual.
constexpr int kHeldTunnelStartMs = 3600 * 1000;
constexpr int kTunnelStartMs = 1500;

class Restart : public ::testing::Test {
 protected:
    void SetUp() override {
        e2e::prepareMachine(kEthernetIndex, browser());
        const std::string held = std::to_string(kHeldTunnelStartMs);
        daemon.start({"--firewall-programs", tkxtest::appDir(), "--connect-ms", held, "--handshake-ms", held,
                      "--disconnect-ms", "200"});
    }

    std::string browser() const { return daemon.root() + "/elsewhere/browser.exe"; }

    // Whether the engine blocks the browser's web connection over Ethernet.
    bool webBlocked(bool ipv6) {
        NET_LUID luid{};
        ConvertInterfaceIndexToLuid(kEthernetIndex, &luid);
        winshim::testing::Connection c;
        c.appPath = QString::fromStdString(browser()).toStdWString();
        c.localAddress = ipv6 ? "2001:db8::10" : "192.168.1.10";
        c.remoteAddress = ipv6 ? "2001:db8:1::1" : "93.184.216.34";
        c.localPort = 50123;
        c.remotePort = 443;
        c.protocol = 6;
        c.localInterface = luid.Value;
        return winshim::testing::classify(ipv6 ? FWPM_LAYER_ALE_AUTH_CONNECT_V6 : FWPM_LAYER_ALE_AUTH_CONNECT_V4, c)
                   .action == FWP_ACTION_BLOCK;
    }

    bool programRuns(const std::string& key) {
        const auto state = daemon.get("/state");
        return state.contains(key) && state[key].value("pid", 0) > 0;
    }

    // The program's environment: the simulators' resolvers, CA and push services.
    std::map<std::string, std::string> environmentFor(pushsim::PushSimulator& push) {
        std::map<std::string, std::string> env = programtest::displayEnvironment();
        programtest::pointAtSimulators(env, repotest::WebSimProcess::instance(), push);
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        return env;
    }

    // What an earlier session left: the demo account signed in. Null when the sign-in failed.
    std::shared_ptr<ProdSettingsRepository> signedInSession() {
        return programtest::signedInSession(repotest::WebSimProcess::instance(), apptest::mainThread());
    }

    // The daemon's tunnels by name, each with the server its configuration names (empty when
    // the configuration is gone).
    std::map<std::string, std::string> tunnelEndpoints() {
        std::map<std::string, std::string> endpoints;
        const auto state = daemon.get("/state");
        for (const auto& tunnel : state.value("tunnels", nlohmann::json::array())) {
            std::string& endpoint = endpoints[tunnel.value("name", std::string())];
            std::ifstream config(tunnel.value("config_file", std::string()));
            for (std::string line; std::getline(config, line);)
                if (line.rfind("Endpoint = ", 0) == 0) endpoint = line.substr(11);
        }
        return endpoints;
    }

    struct Run {
        std::string log;       // what this run wrote to the program's log
        std::string endpoint;  // the server of the tunnel it asked the daemon for
    };

    // Starts the program and waits until its connect at start has chosen a location and asked
    // the daemon for a tunnel of its own, then ends the program.
    Run runUntilATunnelIsAskedFor(const std::map<std::string, std::string>& env) {
        const std::size_t logBefore = programLog().size();
        const auto logOfRun = [logBefore] {
            const std::string log = programLog();
            return log.size() >= logBefore ? log.substr(logBefore) : log;
        };
        const auto earlier = tunnelEndpoints();  // an ended run leaves its tunnel behind
        const auto newEndpoint = [&] {
            for (const auto& [name, endpoint] : tunnelEndpoints())
                if (!earlier.count(name) && !endpoint.empty()) return endpoint;
            return std::string();
        };
        tkxtest::ChildProcess program;
        program.start(kProgram, {}, env);
        Run run;
        EXPECT_TRUE(tkxtest::spinUntil(
            [&] {
                run.endpoint = newEndpoint();
                return !run.endpoint.empty() && logOfRun().find("Selected location:") != std::string::npos;
            },
            90s))
            << program.output() << logOfRun();
        program.terminate();
        EXPECT_GE(program.wait(20s), 0);
        EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << program.output();
        run.log = logOfRun();
        return run;
    }

    SimDaemon daemon;  // first: points this process and the program at its emulated system
};

TEST_F(Restart, WithConnectAtStartItConnectsUnderTheStoredKillSwitch) {
    pushsim::PushSimulator push(tkxtest::TestCa::instance().serverCertPath(),
                                tkxtest::TestCa::instance().serverKeyPath());
    const std::map<std::string, std::string> env = environmentFor(push);
    auto settings = signedInSession();
    ASSERT_TRUE(settings);
    settings->setKillSwitch(true);
    settings->setAutoConnect(true);
    ASSERT_FALSE(webBlocked(false));

    tkxtest::ChildProcess program;
    program.start(kProgram, {}, env);
    // Nobody touches the program: it connects, and the attempt runs under the kill switch.
    EXPECT_TRUE(tkxtest::spinUntil([&] { return programRuns("kill_switch"); }, 90s))
        << program.output() << programLog();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return webBlocked(false) && webBlocked(true); }, 30s));
    EXPECT_FALSE(daemon.requests("EnableKillswitch").empty());

    // Let go, the tunnel comes up: the kill switch is released, DNS-leak protection runs.
    daemon.post("/state", {{"connect_ms", kTunnelStartMs}, {"handshake_ms", kTunnelStartMs}});
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !programRuns("kill_switch") && programRuns("dns_leak"); }, 60s))
        << programLog();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !webBlocked(false); }, 15s));

    program.terminate();
    EXPECT_GE(program.wait(20s), 0);
    EXPECT_EQ(program.output().find("Sanitizer"), std::string::npos) << program.output();
}

// The user chose the Netherlands between two runs, as the locations page stores a choice: the
// run after it connects there, not to the recommended location the run before it used.
TEST_F(Restart, TheLocationTheUserChoseIsWhereItConnectsAfterARestart) {
    pushsim::PushSimulator push(tkxtest::TestCa::instance().serverCertPath(),
                                tkxtest::TestCa::instance().serverKeyPath());
    const std::map<std::string, std::string> env = environmentFor(push);
    auto settings = signedInSession();
    ASSERT_TRUE(settings);
    // The folder is this test program's: a run before this test may have left a location.
    settings->removeCurrentLocationCode();
    settings->setCurrentLocationChosen(false);
    settings->setAutoConnect(true);

    // Nothing chosen yet: the recommended location, Germany on 127.0.0.1.
    const Run first = runUntilATunnelIsAskedFor(env);
    EXPECT_EQ(first.endpoint.substr(0, first.endpoint.find(':')), "127.0.0.1") << first.endpoint;
    EXPECT_NE(first.log.find("Selected location: Germany ( de )"), std::string::npos) << first.log;

    // The first run ended while its tunnel was still being made: the next start would take that
    // tunnel over rather than make one of its own. It goes, as if it had failed.
    daemon.post("/state", {{"drop_tunnels", true}});
    ASSERT_TRUE(tkxtest::spinUntil(
        [&] { return daemon.get("/state").value("tunnels", nlohmann::json::array()).empty(); }, 10s));

    // The Netherlands chosen, stored as the locations page stores a choice: on 127.0.0.2.
    settings->setCurrentLocationCode("nl");
    settings->setCurrentLocationChosen(true);
    const Run second = runUntilATunnelIsAskedFor(env);
    EXPECT_EQ(second.endpoint.substr(0, second.endpoint.find(':')), "127.0.0.2") << second.endpoint;
    EXPECT_NE(second.log.find("Selected location: Netherlands ( nl )"), std::string::npos) << second.log;
    EXPECT_EQ(second.log.find("Selected location: Germany"), std::string::npos) << second.log;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
