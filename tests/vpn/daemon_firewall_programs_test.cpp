// The daemon simulator's mode that runs the real firewall programs: the enable calls start the
// staged programs (not the path a request names) and EnableKillswitch answers once the block is
// in place, the disable calls end them, and the filtering engine shows their protection while
// they run.
#include <signal.h>

#include "VpnTestSupport.h"

namespace {

using namespace vpntest;

TEST_F(FirewallProgramsTest, EnableRunsTheStagedProgramAndDisableEndsIt) {
    ASSERT_FALSE(internetBlocked());
    // The client names the kill switch in its own folder, where there is none.
    ASSERT_TRUE(tkxd->enableKillSwitch("", {}).as_blocking().first());
    const int killSwitch = programPid("kill_switch");
    ASSERT_GT(killSwitch, 0);
    EXPECT_TRUE(internetBlocked()) << "the daemon answers once the block is in place";
    ASSERT_TRUE(tkxd->enableKillSwitch("", {}).as_blocking().first());
    EXPECT_EQ(programPid("kill_switch"), killSwitch) << "a second enable keeps the running program";

    ASSERT_TRUE(tkxd->enableDnsLeakProtection("").as_blocking().first());
    const int dnsLeak = programPid("dns_leak");
    EXPECT_GT(dnsLeak, 0);
    EXPECT_NE(dnsLeak, killSwitch);

    ASSERT_TRUE(tkxd->disableKillSwitch().as_blocking().first());
    EXPECT_EQ(programPid("kill_switch"), 0);
    EXPECT_NE(::kill(killSwitch, 0), 0) << "the program has ended";
    EXPECT_FALSE(internetBlocked()) << "its filters left with it";

    ASSERT_TRUE(tkxd->disableDnsLeakProtection().as_blocking().first());
    EXPECT_EQ(programPid("dns_leak"), 0);
    EXPECT_EQ(calls({"EnableKillswitch", "DisableKillswitch", "EnableDnsLeakProtection", "DisableDnsLeakProtection"}),
              (std::vector<std::string>{"EnableKillswitch", "EnableKillswitch", "EnableDnsLeakProtection",
                                        "DisableKillswitch", "DisableDnsLeakProtection"}));
}

TEST_F(FirewallProgramsTest, ResetEndsTheRunningPrograms) {
    ASSERT_TRUE(tkxd->enableKillSwitch("", {}).as_blocking().first());
    const int killSwitch = programPid("kill_switch");
    ASSERT_GT(killSwitch, 0);
    sim.post("/reset", nlohmann::json::object());
    EXPECT_EQ(programPid("kill_switch"), 0);
    EXPECT_NE(::kill(killSwitch, 0), 0);
}

}  // namespace
