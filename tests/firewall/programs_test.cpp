// Both real programs run as processes from the application folder, as the daemon runs
// them: their filter sets are read from outside, their protection asked of the engine,
// and a stop request or a kill removes it.
#include <chrono>
#include <fstream>
#include <map>

#include "FirewallFixture.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"

using namespace std::chrono_literals;
using namespace winshim::testing;

namespace {

const GUID& CONNECT4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
const GUID& CONNECT6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;

class ProgramsTest : public FirewallFixture {
 protected:
    std::string program(const char* name) const { return tkxtest::appDir() + "/" + name; }
    std::map<std::string, std::string> environment(const std::string& dump) const {
        // The single-instance lock lives in the runtime folder: one per test.
        return {{"WINSHIM_FWPM_DUMP", dump}, {"XDG_RUNTIME_DIR", root()}};
    }
    // A program of the application folder, as the engine names its connections.
    Connection appFolderProgram(bool ipv6, std::uint16_t port = 443) const {
        Connection c = browser(ipv6, port);
        c.appPath = QString::fromStdString(program("tkxdnsleak.exe")).toStdWString();
        return c;
    }
};

int portRules(const Snapshot& s) {
    int n = 0;
    for (const auto& f : s.filters) n += f.weightRange == 10;
    return n;
}

}  // namespace

TEST_F(ProgramsTest, KillSwitchHoldsWhileItRunsAndLetsGoWhenStopped) {
    const std::string dump = root() + "/killswitch.dump";
    tkxtest::ChildProcess killSwitch;
    killSwitch.start(program("tkxkillswitch.exe"), {}, environment(dump));
    const Snapshot held = waitFor(
        killSwitch.pid(), [](const Snapshot& s) { return portRules(s) == 96; }, 10s);
    ASSERT_EQ(portRules(held), 96) << killSwitch.output();

    EXPECT_TRUE(blocked(CONNECT4, browser(false)));
    EXPECT_TRUE(blocked(CONNECT6, browser(true)));
    EXPECT_FALSE(blocked(CONNECT4, appFolderProgram(false)));
    EXPECT_EQ(readDump(dump).filters.size(), held.filters.size()) << "the dump shows what the engine holds";

    const std::uint64_t tunnel = addTunnelAdapter(17);
    // The rescan permits the tunnel for each address family in turn.
    EXPECT_TRUE(tkxtest::spinUntil(
        [&] {
            return !blocked(CONNECT4, via(browser(false), tunnel)) && !blocked(CONNECT6, via(browser(true), tunnel));
        },
        20s))
        << "a tunnel that appears is permitted within a rescan";

    killSwitch.terminate();
    EXPECT_EQ(killSwitch.wait(10s), 0) << killSwitch.output();
    EXPECT_EQ(snapshot(killSwitch.pid()).sessions, 0);
    EXPECT_TRUE(readDump(dump).filters.empty());
    EXPECT_FALSE(blocked(CONNECT4, browser(false)));
}

TEST_F(ProgramsTest, DnsLeakProtectionRunsOnceAndGoesWithItsProcess) {
    const std::string dump = root() + "/dnsleak.dump";
    tkxtest::ChildProcess dnsLeak;
    dnsLeak.start(program("tkxdnsleak.exe"), {}, environment(dump));
    auto dnsBlocked = [](const Snapshot& s) {
        for (const auto& f : s.filters)
            if (f.action == FWP_ACTION_BLOCK && f.weightType == FWP_EMPTY) return true;
        return false;
    };
    ASSERT_TRUE(dnsBlocked(waitFor(dnsLeak.pid(), dnsBlocked, 10s))) << dnsLeak.output();

    EXPECT_TRUE(blocked(CONNECT4, browser(false, 53, 17)));
    EXPECT_FALSE(blocked(CONNECT4, appFolderProgram(false, 53)));
    EXPECT_TRUE(blocked(CONNECT6, browser(true)));
    EXPECT_FALSE(blocked(CONNECT4, browser(false)));
    EXPECT_FALSE(readDump(dump).filters.empty());

    const auto second = tkxtest::runProcess(program("tkxdnsleak.exe"), {}, 10s, environment(root() + "/second.dump"));
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(snapshot().sessions, 1) << "a second copy adds nothing";

    dnsLeak.terminate();
    EXPECT_EQ(dnsLeak.wait(10s), 0) << dnsLeak.output();
    EXPECT_EQ(snapshot().sessions, 0);
    EXPECT_TRUE(readDump(dump).filters.empty());
    EXPECT_FALSE(blocked(CONNECT4, browser(false, 53, 17)));
}

TEST_F(ProgramsTest, AKilledProgramLeavesNothingBehind) {
    tkxtest::ChildProcess killSwitch;
    killSwitch.start(program("tkxkillswitch.exe"), {}, environment(root() + "/killed.dump"));
    ASSERT_EQ(portRules(waitFor(
                  killSwitch.pid(), [](const Snapshot& s) { return portRules(s) == 96; }, 10s)),
              96)
        << killSwitch.output();
    // A kill leaves no time to remove anything: the session goes with the process.
    killSwitch.kill();
    killSwitch.wait(10s);
    EXPECT_EQ(snapshot().sessions, 0);
    EXPECT_FALSE(blocked(CONNECT4, browser(false)));
}

TEST_F(ProgramsTest, WithoutAFilteringEngineBothProgramsSaySoAndEndWithAnError) {
    // A state folder that cannot be made stands for an engine that cannot be opened.
    const std::string notAFolder = root() + "/not-a-folder";
    std::ofstream(notAFolder) << "x";
    for (const char* name : {"tkxkillswitch.exe", "tkxdnsleak.exe"}) {
        auto env = environment(root() + "/unused.dump");
        env["WINSHIM_ROOT"] = notAFolder;
        const auto result = tkxtest::runProcess(program(name), {}, 10s, env);
        EXPECT_EQ(result.exitCode, 1) << name << ": " << result.err;
        EXPECT_NE(result.err.find("cannot open the filtering engine"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("protection is not in place"), std::string::npos) << result.err;
    }
}
