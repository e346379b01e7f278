// TalvexVPN as a program from the staged folder, started again after a session in which the
// user signed in, turned the kill switch on and chose to connect at start: it connects by
// itself, and while that attempt is under way the filtering engine blocks the internet (the
// real kill-switch program under the daemon simulator); once connected the block is lifted.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "AppTestEnvironment.h"
#include "PushSimulator.h"
#include "SimDaemon.h"
#include "WebSimProcess.h"
#include "WebTestSupport.h"
#include "common/requests.h"
#include "demo/LoopbackServices.h"
#include "repository/WebLoginRepository.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TestCa.h"
#include "web/WebExecuter.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace {

const std::string kProgram = tkxtest::appDir() + "/TalvexVPN";
constexpr DWORD kEthernetIndex = 12;
// Long enough that the attempt can be looked at however slow the machine; then the usual.
constexpr int kHeldTunnelStartMs = 3600 * 1000;
constexpr int kTunnelStartMs = 1500;

std::string programLog() {
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/logs/Talvex VPN.log");
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::map<std::string, std::string> programEnvironment() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return {{"QT_QPA_PLATFORM", "xcb"}};
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_QUICK_BACKEND", "software"}};
}

class Restart : public ::testing::Test {
 protected:
    void SetUp() override {
        winshim::testing::TestAdapter ethernet;
        ethernet.index = kEthernetIndex;
        ethernet.friendlyName = "Ethernet";
        ethernet.description = "Intel Ethernet";
        ethernet.ipv4 = {{"192.168.1.10", "255.255.255.0"}};
        ethernet.gateways = {"192.168.1.1"};
        winshim::testing::setAdapters({ethernet});
        QDir().mkpath(QString::fromStdString(daemon.root() + "/elsewhere"));
        std::ofstream(browser()) << "MZ";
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

    SimDaemon daemon;  // first: points this process and the program at its emulated system
};

TEST_F(Restart, WithConnectAtStartItConnectsUnderTheStoredKillSwitch) {
    const auto& ca = tkxtest::TestCa::instance();
    auto& web = repotest::WebSimProcess::instance();
    pushsim::PushSimulator push(ca.serverCertPath(), ca.serverKeyPath());
    std::map<std::string, std::string> env = programEnvironment();
    env["TKX_SIM_DOH_PORT"] = std::to_string(web.dohPort);
    env["TKX_SIM_DOT_PORT"] = std::to_string(web.dotPort);
    env["TKX_SIM_DNS_PORT"] = std::to_string(web.dnsPort);
    env["TKX_SIM_CA_BUNDLE"] = ca.caBundlePath();
    env["TKXFB_PUSH_HTTPS_PORT"] = std::to_string(push.httpsPort());
    env["TKXFB_PUSH_MCS_PORT"] = std::to_string(push.mcs().port());
    env["TKXFB_PUSH_CA_BUNDLE"] = ca.caBundlePath();

    // What the earlier session left: the signed-in session and the user's two choices.
    requests::setCaBundlePath(ca.caBundlePath());
    for (const auto& [name, value] : env) qputenv(name.c_str(), QByteArray::fromStdString(value));
    TKXApplicationSetup unused;
    useLoopbackServices(unused);
    auto settings = std::make_shared<ProdSettingsRepository>();
    settings->setLanguage("en_US");
    {
        auto executer = std::make_shared<WebExecuter>(webtest::testWebServices(settings, apptest::mainThread()));
        WebLoginRepository login(executer, settings);
        std::atomic<bool> done{false};  // set on the request's worker
        auto s = login.login(web.demoEmail, web.demoPassword, "")
                     .subscribe([&done](const LoginInfo&) { done = true; }, [&done](rx::error_ptr) { done = true; });
        ASSERT_TRUE(tkxtest::spinUntil([&] { return done.load(); }, 30s));
        ASSERT_FALSE(settings->token().empty());
    }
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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
