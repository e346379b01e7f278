// The kill switch, run in process: what it lets through and what it stops, asked of the
// engine connection by connection; its filter set checked once as a table.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "FirewallFixture.h"
#include "KillSwitch.h"

using namespace winshim::testing;

namespace {

const GUID& CONNECT4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
const GUID& CONNECT6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
const GUID& RECV4 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
const GUID& RECV6 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
const GUID& REDIRECT4 = FWPM_LAYER_ALE_CONNECT_REDIRECT_V4;

class KillSwitchTest : public FirewallFixture {
 protected:
    // On a second call the new object is made before the old one is destroyed, and its start()
    // runs after that. A failed ASSERT leaves this helper, not the calling test.
    void start() {
        killSwitch = std::make_unique<KillSwitch>(QString::fromStdString(appDir()), errors, out);
        ASSERT_TRUE(killSwitch->start()) << errors.str();
    }

    // A UDP connection of the System process, which is named by the bytes of its name instead of a
    // path. With remote set, port belongs to the far end; otherwise it is the local port and the
    // far end stays at 443, as for the DHCP client on 68.
    Connection system(std::uint16_t port, bool remote, bool ipv6 = false) const {
        Connection c = browser(ipv6, remote ? port : 443, 17);
        c.appPath.clear();
        c.appId = appIdOfText(L"System");
        if (!remote) c.localPort = port;
        return c;
    }
    // The same choice of end as in system(), but over IPv4 alone and with a path on the drive C
    // that SetUp maps.
    Connection svchost(std::uint16_t port, bool remote = true, std::uint8_t protocol = 17) const {
        Connection c = browser(false, remote ? port : 443, protocol);
        c.appPath = L"C:\\Windows\\System32\\svchost.exe";
        if (!remote) c.localPort = port;
        return c;
    }
    // Without remote, the far end is the loopback address of the IP version. The local address is
    // loopback in either case, so a test can vary the far address and the flags separately.
    Connection loopback(bool ipv6, const char* remote = nullptr, UINT32 flags = FWP_CONDITION_FLAG_IS_LOOPBACK) const {
        Connection c = browser(ipv6);
        c.remoteAddress = remote ? remote : ipv6 ? "::1" : "127.0.0.1";
        c.localAddress = ipv6 ? "::1" : "127.0.0.1";
        c.flags = flags;
        return c;
    }
    // Both streams come before killSwitch so that they outlive it.
    std::ostringstream errors;
    std::wostringstream out;
    std::unique_ptr<KillSwitch> killSwitch;
};

}  // namespace

// Each row ends with whether the connection must be blocked. Several rows differ in one thing to
// show how narrow a permit is: System on UDP 53 passes over IPv4 but not over IPv6, and the
// service host passes on port 53 with protocol 17 but not with 6.
TEST_F(KillSwitchTest, HoldsTrafficOutsideTheTunnelAndLetsThroughWhatItMust) {
    const std::uint64_t tunnel = addTunnelAdapter(9);
    start();
    Connection lan = browser(false);
    lan.remoteAddress = "192.168.1.1";
    tkxtest::expectVerdicts({
        {"internet over IPv4", &CONNECT4, browser(false), true},
        {"internet over IPv6", &CONNECT6, browser(true), true},
        {"inbound over IPv4", &RECV4, browser(false), true},
        {"inbound over IPv6", &RECV6, browser(true), true},
        {"DNS of an outside program", &CONNECT4, browser(false, 53, 17), true},
        {"local network without the loopback flag", &CONNECT4, lan, true},
        {"loopback IPv4", &CONNECT4, loopback(false), false},
        {"loopback IPv6", &CONNECT6, loopback(true), false},
        {"loopback inbound IPv4", &RECV4, loopback(false), false},
        {"app-container loopback", &CONNECT4, loopback(false, nullptr, FWP_CONDITION_FLAG_IS_APPCONTAINER_LOOPBACK),
         false},
        {"loopback traffic to 10.0.0.0/8", &CONNECT4, loopback(false, "10.1.2.3"), false},
        {"loopback traffic to fe80::/10", &CONNECT6, loopback(true, "fe80::1"), false},
        {"tunnel adapter over IPv4", &CONNECT4, via(browser(false), tunnel), false},
        {"tunnel adapter over IPv6", &CONNECT6, via(browser(true), tunnel), false},
        {"folder program over IPv4", &CONNECT4, folderProgram(false), false},
        {"folder program over IPv6", &CONNECT6, folderProgram(true), false},
        {"folder program inbound", &RECV4, folderProgram(false), false},
        {"folder program redirect", &REDIRECT4, folderProgram(false), false},
        {"System DNS", &CONNECT4, system(53, true), false},
        {"System DHCP server port", &CONNECT4, system(67, true), false},
        {"System DHCP client port", &CONNECT4, system(68, false), false},
        {"System DHCPv6 server port", &CONNECT4, system(547, true), false},
        {"System IKE redirected", &REDIRECT4, system(500, true), false},
        {"System DNS over IPv6", &CONNECT6, system(53, true, true), true},
        {"System other UDP", &CONNECT4, system(443, true), true},
        {"service host DNS", &CONNECT4, svchost(53), false},
        {"service host IKE", &CONNECT4, svchost(500), false},
        {"service host L2TP", &CONNECT4, svchost(1701), false},
        {"service host IKE NAT-T", &CONNECT4, svchost(4500), false},
        {"service host DHCP client", &CONNECT4, svchost(68, false), false},
        {"service host DNS over TCP", &CONNECT4, svchost(53, true, 6), true},
        {"service host other UDP", &CONNECT4, svchost(443), true},
    });
}

TEST_F(KillSwitchTest, TunnelThatAppearsLaterIsPermittedAtTheNextRescanAndKeptWhenItGoes) {
    start();
    // The name is in capitals here and in lower case elsewhere, so the match must ignore case.
    const std::uint64_t tunnel = addTunnelAdapter(12, "VEXLINK");
    EXPECT_TRUE(blocked(CONNECT4, via(browser(false), tunnel))) << "nothing changes before the rescan";
    killSwitch->rescanTunnelAdapters();
    EXPECT_FALSE(blocked(CONNECT4, via(browser(false), tunnel)));
    EXPECT_FALSE(blocked(CONNECT6, via(browser(true), tunnel)));

    const auto recorded = killSwitch->session().filterIds().size();
    killSwitch->rescanTunnelAdapters();
    EXPECT_EQ(killSwitch->session().filterIds().size(), recorded) << "a permitted tunnel is not permitted again";

    // With the adapter gone, a rescan withdraws nothing: the LUID stays listed and its permits
    // stay in the engine.
    removeAdapter(12);
    killSwitch->rescanTunnelAdapters();
    EXPECT_FALSE(blocked(CONNECT4, via(browser(false), tunnel))) << "the permit stays after the adapter is gone";
    EXPECT_EQ(killSwitch->tunnelLuids(), std::vector<std::uint64_t>{tunnel});
}

TEST_F(KillSwitchTest, TunnelPermitThatFailedIsTriedAgainAtTheNextRescan) {
    start();
    const std::uint64_t tunnel = addTunnelAdapter(12);
    // The single failure hits the IPv4 permit of the tunnel. The rescan must return false and
    // leave the tunnel due for another try, so that the second rescan, with the failure spent,
    // completes it.
    failCall("FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_CONNECT_V4", FWP_E_INVALID_PARAMETER, 1);
    EXPECT_FALSE(killSwitch->rescanTunnelAdapters());
    EXPECT_TRUE(blocked(CONNECT4, via(browser(false), tunnel)));
    const auto& ids = killSwitch->session().filterIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UINT64{0}), 0) << "a failed add is never recorded";

    EXPECT_TRUE(killSwitch->rescanTunnelAdapters());
    EXPECT_FALSE(blocked(CONNECT4, via(browser(false), tunnel)));

    // An adapter whose index does not convert is skipped until it does.
    TestAdapter late;
    late.index = 14;
    late.friendlyName = "vexlink-b";
    late.luidFails = true;
    // addTunnelAdapter() would not do here: it asks for the LUID at once and expects success,
    // while this adapter's lookup is set to fail.
    addAdapter(late);
    killSwitch->rescanTunnelAdapters();
    EXPECT_EQ(killSwitch->tunnelLuids().size(), 1u);
}

// The engine session, the sublayer and the block filters are essential, so one failure makes
// start() return false. The streams are local to each round, so the text found belongs to that
// failure. teardown() must cope with a start that stopped halfway and leave no session open.
TEST_F(KillSwitchTest, ProtectionThatCannotBePutInPlaceIsReportedAsFailure) {
    const std::vector<std::pair<std::string, DWORD>> failures = {
        {"FwpmEngineOpen0", ERROR_ACCESS_DENIED},
        {"UuidCreate", RPC_S_UUID_NO_ADDRESS},
        {"FwpmSubLayerAdd0", FWP_E_ALREADY_EXISTS},
        {"FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_CONNECT_V4", FWP_E_INVALID_PARAMETER},
        {"FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6", FWP_E_INVALID_PARAMETER},
    };
    for (const auto& [call, code] : failures) {
        SCOPED_TRACE(call);
        clearFailures();
        failCall(call, code, 1);
        std::ostringstream errors;
        std::wostringstream out;
        KillSwitch ks(QString::fromStdString(appDir()), errors, out);
        EXPECT_FALSE(ks.start());
        EXPECT_FALSE(errors.str().empty());
        ks.teardown();
        EXPECT_EQ(snapshot(::getpid()).sessions, 0);
    }
}

// Here the failures fall on permits, so start() succeeds, names the incomplete group and keeps the
// blocks. The fixture's own kill switch starts last, without failures, to show that nothing is
// reported when nothing is missing.
TEST_F(KillSwitchTest, APermitThatFailsIsReportedAndTheKillSwitchStillHolds) {
    struct Failure {
        std::string call;
        // 1 fails one matching call, -1 keeps failing. Loopback and folder permits have redirect
        // filters too, and could use up a single failure before the system service rules meet it.
        int count;
        const char* reported;
    };
    const std::vector<Failure> failures = {
        {"FwpmFilterAdd0:FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6", 1, "the loopback permits"},
        {"FwpmGetAppIdFromFileName0:" + folderExe(), 1, "the permits of the program's folder"},
        {"FwpmFilterAdd0:FWPM_LAYER_ALE_CONNECT_REDIRECT_V6", -1, "the system service rules"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.call);
        clearFailures();
        failCall(failure.call, FWP_E_INVALID_PARAMETER, failure.count);
        std::ostringstream errors;
        std::wostringstream out;
        KillSwitch ks(QString::fromStdString(appDir()), errors, out);
        ASSERT_TRUE(ks.start());
        EXPECT_NE(errors.str().find(std::string("the kill switch holds without all of ") + failure.reported),
                  std::string::npos)
            << errors.str();
        EXPECT_TRUE(blocked(CONNECT4, browser(false)));
        EXPECT_TRUE(blocked(CONNECT6, browser(true)));
        ks.teardown();
    }
    // The last failure is armed with -1 and would otherwise reach this start() too.
    clearFailures();
    start();
    EXPECT_TRUE(errors.str().empty()) << errors.str();
}

TEST_F(KillSwitchTest, TeardownRemovesEverythingAndDeletesOnlyRecordedFilters) {
    // One loopback permit fails: its id is not recorded, so teardown never deletes an
    // id that is not the program's.
    failCall("FwpmFilterAdd0:FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6", FWP_E_INVALID_PARAMETER, 1);
    start();
    const auto& ids = killSwitch->session().filterIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), UINT64{0}), 0);
    // 131, one short of what a start without tunnels records; the folder and service filters are
    // not in this list.
    EXPECT_EQ(ids.size(), 4u + 128u - 1u);

    killSwitch->teardown();
    EXPECT_EQ(killSwitch->session().engine(), nullptr);
    EXPECT_EQ(snapshot(::getpid()).sessions, 0);
    EXPECT_FALSE(blocked(CONNECT4, browser(false)));
}

TEST_F(KillSwitchTest, FilterSetIsTheDesignedOne) {
    const std::uint64_t tunnel = addTunnelAdapter(9);
    start();
    const Snapshot snap = snapshot(::getpid());
    const std::size_t executables = 3;  // tkxkillswitch.exe, tkxdnsleak.exe, core/vexcore.exe

    ASSERT_EQ(snap.subLayers.size(), 1u);
    EXPECT_EQ(snap.subLayers[0].name, "tkxkillswitch");
    EXPECT_EQ(snap.subLayers[0].description, "tkxkillswitch");
    EXPECT_EQ(snap.subLayers[0].weight, 0xFFFE);
    // 134 recorded ids against 248 filters in the engine: 134, plus 6 × 3 for the folder, plus 96
    // service rules. The folder and service filters are therefore outside filterIds().
    EXPECT_EQ(killSwitch->session().filterIds().size(), 4u + 128u + 2u);
    EXPECT_EQ(snap.filters.size(), 4u + 128u + 2u + 6 * executables + 96u);
    EXPECT_TRUE(out.str().empty()) << "every range parses";

    std::map<std::string, int> byText;
    for (const auto& f : snap.filters) {
        EXPECT_EQ(f.subLayerKey, snap.subLayers[0].key);
        // Weight and action belong in the key because the 96 service rules share their text with
        // the four inbound blocks; "8 block", "10 permit" and "10 block" tell them apart.
        ++byText[f.name + " | " + f.description + " | " + std::to_string(f.weightRange) +
                 (f.action == FWP_ACTION_PERMIT ? " permit" : " block")];
    }
    const std::string folderPermit = "Filter to permit all inbound connections (TCP/UDP etc) " + folderExe();
    const std::string folderRedirect = "Filter to permit all redirects (TCP/UDP etc) " + folderExe();
    // The loopback rows add up to 128: 8 single filters, 16 in each of four IPv4 groups and 14 × 4
    // for IPv6. The whole table covers 236 filters. The other 12 are six each for the two
    // executables whose texts are not listed, so an unexpected extra shows in the total of 248
    // above.
    const std::map<std::string, int> expected = {
        {"Receive/Accept Layer Block | Filter to block all inbound connections (TCP/UDP etc). | 8 block", 4},
        {"Loopback inbound v4 (TCP/UDP etc). | Loopback inbound v4 (TCP/UDP etc). | 15 permit", 1},
        {"Loopback inbound v6 (TCP/UDP etc). | Loopback inbound v6 (TCP/UDP etc). | 15 permit", 1},
        {"Loopback outbound v4 (TCP/UDP etc). | Loopback outbound v4 (TCP/UDP etc). | 15 permit", 1},
        {"Loopback outbound v6 (TCP/UDP etc). | Loopback outbound v6 (TCP/UDP etc). | 15 permit", 1},
        {"Loopback redirect v4 (TCP/UDP etc). | Loopback redirect v4 (TCP/UDP etc). | 15 permit", 1 + 16},
        {"Loopback redirect v6 (TCP/UDP etc). | Loopback redirect v6 (TCP/UDP etc). | 15 permit", 1},
        {"Loopback resource assignment v4 (TCP/UDP etc). | Loopback resource assignment v4 (TCP/UDP etc). | 15 permit",
         1 + 16},
        {"Loopback resource assignment v6 (TCP/UDP etc). | Loopback resource assignment v6 (TCP/UDP etc). | 15 permit",
         1},
        {"Loopback connect v4 (TCP/UDP etc). | Loopback connect v4 (TCP/UDP etc). | 15 permit", 16},
        {"Loopback auth recv v4 (TCP/UDP etc). | Loopback auth recv v4 (TCP/UDP etc). | 15 permit", 16},
        {"Loopback connect v6 (TCP/UDP etc). | Loopback connect v6 (TCP/UDP etc). | 15 permit", 14 * 4},
        {"Receive/Accept Layer Block | Allow tap adapter to connect. | 15 permit", 2},
        {"Receive/Accept Layer Block | Filter to block all inbound connections (TCP/UDP etc). | 10 permit", 48},
        {"Receive/Accept Layer Block | Filter to block all inbound connections (TCP/UDP etc). | 10 block", 48},
        {folderPermit + " | " + folderPermit + " | 15 permit", 4},
        {folderRedirect + " | " + folderRedirect + " | 15 permit", 2},
    };
    // The lookup inserts a zero for a text the engine lacks, so a missing filter shows as a wrong
    // count.
    for (const auto& [text, count] : expected) EXPECT_EQ(byText[text], count) << text;

    // The tunnel permits name the adapter's LUID; "System" is named by its 14 bytes.
    int tunnelConditions = 0, systemRules = 0;
    for (const auto& f : snap.filters)
        for (const auto& c : f.conditions) {
            if (c.field == "FWPM_CONDITION_IP_LOCAL_INTERFACE" && c.number == tunnel) ++tunnelConditions;
            if (c.field == "FWPM_CONDITION_ALE_APP_ID" && c.bytes == appIdOfText(L"System")) {
                // Six UTF-16 characters and the terminator, two bytes each: 7 × 2 = 14.
                EXPECT_EQ(c.bytes.size(), 14u);
                ++systemRules;
            }
        }
    EXPECT_EQ(tunnelConditions, 2);
    EXPECT_EQ(systemRules, 32);
}

TEST_F(KillSwitchTest, ServiceHostRulesNameBothCopiesInA32BitProgramAndOneOtherwise) {
    // Takes a fresh snapshot at each call and gathers the service host paths that the filters
    // name; the set folds the repeats from many rules into one.
    auto serviceHostNames = [&] {
        std::set<std::string> names;
        for (const auto& f : snapshot(::getpid()).filters)
            for (const auto& c : f.conditions)
                if (c.field == "FWPM_CONDITION_ALE_APP_ID" && c.bytes.size() > 14) {
                    std::string text;
                    // The id is UTF-16 with the low byte first, so the even positions hold the
                    // characters of these paths; zeros, such as the terminator, are dropped.
                    // Testing i + 1 keeps an odd last byte out.
                    for (size_t i = 0; i + 1 < c.bytes.size(); i += 2)
                        if (c.bytes[i]) text += static_cast<char>(c.bytes[i]);
                    if (text.find("svchost") != std::string::npos) names.insert(text);
                }
        return names;
    };
    start();
    EXPECT_EQ(serviceHostNames(), (std::set<std::string>{"\\device\\harddiskvolume4\\windows\\syswow64\\svchost.exe",
                                                         "\\device\\harddiskvolume4\\windows\\system32\\svchost.exe"}));
    // Ends the first session so that the next snapshot shows the filters of the second one alone.
    killSwitch->teardown();

    SystemProfile native;
    // Windows reports this value for a process that does not run under WOW64, and the rules then
    // name the system32 copy alone. The profile is set before start() so that the rules are built
    // under it.
    native.processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    setSystemProfile(native);
    start();
    EXPECT_EQ(serviceHostNames(), std::set<std::string>{"\\device\\harddiskvolume4\\windows\\system32\\svchost.exe"});
}

// Version 6.1 is Windows 7; app containers came with 6.2. The conditions must then ask for the
// loopback bit alone, so a connection that carries just the app-container flag stays blocked.
TEST_F(KillSwitchTest, BeforeWindows8OnlyTheLoopbackFlagItselfCounts) {
    SystemProfile windows7;
    windows7.major = 6;
    windows7.minor = 1;
    setSystemProfile(windows7);
    start();
    EXPECT_FALSE(blocked(CONNECT4, loopback(false)));
    EXPECT_TRUE(blocked(CONNECT4, loopback(false, nullptr, FWP_CONDITION_FLAG_IS_APPCONTAINER_LOOPBACK)));
    for (const auto& f : snapshot(::getpid()).filters)
        for (const auto& c : f.conditions)
            if (c.field == "FWPM_CONDITION_FLAGS") {
                EXPECT_EQ(c.match, FWP_MATCH_FLAGS_ALL_SET);
                EXPECT_EQ(c.number, 0x00000001u);
            }
}
