// DNS-leak protection, run in process: port 53 leaves only from the folder's programs
// and through tunnel adapters, and IPv6 is blocked except loopback.
#include <sstream>

#include <QDirIterator>
#include <QRegularExpression>

#include "DnsLeakGuard.h"
#include "FirewallFixture.h"

using namespace winshim::testing;

namespace {

const GUID& CONNECT4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
const GUID& CONNECT6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
const GUID& RECV6 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;

class DnsLeakTest : public FirewallFixture {
 protected:
    // What main does: the guard, every executable of the folder, the blocks once, the tunnels.
    void start() {
        guard = std::make_unique<DnsLeakGuard>(errors);
        // A failed ASSERT leaves start() but not the calling test, which then goes on with the
        // guard as it stands.
        ASSERT_TRUE(guard->installed()) << errors.str();
        // The search goes into subfolders, so core/vexcore.exe is found too, while the name filter
        // passes over readme.txt.
        QDirIterator it(QString::fromStdString(appDir()), {QStringLiteral("*.exe")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) guard->addDnsRules(it.next().toStdWString());
        ASSERT_TRUE(guard->blockDns()) << errors.str();
        guard->rescanTunnelAdapters();
    }

    // Declared before guard so that it is destroyed after it, since the guard is built on this
    // stream.
    std::ostringstream errors;
    std::unique_ptr<DnsLeakGuard> guard;
};

}  // namespace

// Each row gives a label, a layer, a connection and whether it must be blocked; 17 is UDP and 6 is
// TCP. A tunnel lifts the port 53 block over IPv4 but not the IPv6 block, while a folder program
// gets through on port 53 over both.
TEST_F(DnsLeakTest, DnsLeavesOnlyFromTheFolderAndThroughTheTunnel) {
    const std::uint64_t tunnel = addTunnelAdapter(9);
    start();
    Connection loopback6 = browser(true);
    loopback6.remoteAddress = loopback6.localAddress = "::1";
    loopback6.flags = FWP_CONDITION_FLAG_IS_LOOPBACK;
    tkxtest::expectVerdicts({
        {"outside program, UDP 53", &CONNECT4, browser(false, 53, 17), true},
        {"outside program, TCP 53", &CONNECT4, browser(false, 53, 6), true},
        {"outside program, UDP 53 over IPv6", &CONNECT6, browser(true, 53, 17), true},
        {"outside program, 53 through the tunnel", &CONNECT4, via(browser(false, 53, 17), tunnel), false},
        {"folder program, 53", &CONNECT4, folderProgram(false, 53), false},
        {"folder program, 53 over IPv6", &CONNECT6, folderProgram(true, 53), false},
        {"outside program, web over IPv4", &CONNECT4, browser(false), false},
        {"outside program, web over IPv6", &CONNECT6, browser(true), true},
        {"inbound over IPv6", &RECV6, browser(true), true},
        {"IPv6 through the tunnel", &CONNECT6, via(browser(true, 53, 17), tunnel), true},
        {"IPv6 loopback", &CONNECT6, loopback6, false},
    });
}

// start() ends with a rescan that finds no tunnel, so the adapter added afterwards stays blocked
// until the next one. The last rescan must leave the filter count as it was: a tunnel already
// permitted gets no second set.
TEST_F(DnsLeakTest, TunnelThatAppearsLaterGetsItsDnsPermitAtTheRescan) {
    start();
    const std::uint64_t tunnel = addTunnelAdapter(12);
    EXPECT_TRUE(blocked(CONNECT4, via(browser(false, 53, 17), tunnel)));
    guard->rescanTunnelAdapters();
    EXPECT_FALSE(blocked(CONNECT4, via(browser(false, 53, 17), tunnel)));
    const auto recorded = guard->session().filterIds().size();
    guard->rescanTunnelAdapters();
    EXPECT_EQ(guard->session().filterIds().size(), recorded);
}

// Without application ids the folder's permits are missing, yet the port 53 blocks still go in, so
// even the folder's own program is held.
TEST_F(DnsLeakTest, DnsStaysBlockedWhenNoExecutableYieldsAnApplicationId) {
    failCall("FwpmGetAppIdFromFileName0", ERROR_ACCESS_DENIED, -1);
    start();
    EXPECT_TRUE(blocked(CONNECT4, browser(false, 53, 17)));
    EXPECT_TRUE(blocked(CONNECT4, folderProgram(false, 53)));
    // 132 filters: the six executable permits, two for each of three files, are absent, and there
    // is no tunnel.
    EXPECT_EQ(guard->session().filterIds().size(), 2u + 128u + 2u);
}

// The four failures in the loop strike while a guard is constructed and must show in installed().
// The fifth is armed after a good construction, so that it strikes the filters of blockDns()
// instead.
TEST_F(DnsLeakTest, ProtectionThatCannotBePutInPlaceIsReportedAsFailure) {
    for (const char* call :
         {"FwpmEngineOpen0", "UuidCreate", "FwpmSubLayerAdd0", "FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_CONNECT_V6"}) {
        SCOPED_TRACE(call);
        clearFailures();
        failCall(call, ERROR_ACCESS_DENIED, 1);
        DnsLeakGuard failed(errors);
        EXPECT_FALSE(failed.installed());
    }
    clearFailures();
    DnsLeakGuard guard(errors);
    ASSERT_TRUE(guard.installed());
    failCall("FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_CONNECT_V4", FWP_E_INVALID_PARAMETER, 1);
    EXPECT_FALSE(guard.blockDns());
}

// A missing permit blocks more, not less, so installed() stays true and the failure is told
// through the error stream or a false return. Each failure is armed for one call, so a step that
// failed succeeds when repeated.
TEST_F(DnsLeakTest, APermitThatFailsIsReportedAndProtectionHolds) {
    failCall("FwpmFilterAdd0:FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V6", FWP_E_INVALID_PARAMETER, 1);
    DnsLeakGuard partial(errors);
    ASSERT_TRUE(partial.installed());
    EXPECT_NE(errors.str().find("holds without all of the loopback permits"), std::string::npos) << errors.str();

    const std::wstring exe = QString::fromStdString(folderExe()).toStdWString();
    failCall("FwpmGetAppIdFromFileName0:" + folderExe(), ERROR_ACCESS_DENIED, 1);
    EXPECT_FALSE(partial.addDnsRules(exe));
    EXPECT_TRUE(partial.addDnsRules(exe));

    const std::uint64_t tunnel = addTunnelAdapter(9);
    failCall("FwpmFilterAdd0:FWPM_LAYER_ALE_AUTH_CONNECT_V6", FWP_E_INVALID_PARAMETER, 1);
    EXPECT_FALSE(partial.rescanTunnelAdapters());
    EXPECT_TRUE(partial.rescanTunnelAdapters()) << "the failed permit is added at the next rescan";

    // The blocks go in after the tunnel's permits here, the reverse of start(), and the permit
    // must still win.
    ASSERT_TRUE(partial.blockDns());
    EXPECT_TRUE(blocked(CONNECT4, browser(false, 53, 17)));
    EXPECT_FALSE(blocked(CONNECT4, folderProgram(false, 53)));
    EXPECT_FALSE(blocked(CONNECT4, via(browser(false, 53, 17), tunnel)));
}

TEST_F(DnsLeakTest, FilterSetIsTheDesignedOne) {
    addTunnelAdapter(9);
    start();
    const Snapshot snap = snapshot(::getpid());
    const std::string name = QString::fromStdWString(guard->instanceName()).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"))
                    .match(QString::fromStdString(name))
                    .hasMatch())
        << name;
    ASSERT_EQ(snap.subLayers.size(), 1u);
    EXPECT_EQ(snap.subLayers[0].name, name);
    EXPECT_EQ(snap.subLayers[0].weight, 0x100);
    const std::size_t executables = 3, tunnels = 1;
    // 2 + 128 + 6 + 2 + 2 = 140. The next check shows that the engine holds as many filters as the
    // session recorded.
    EXPECT_EQ(guard->session().filterIds().size(), 2u + 128u + 2 * executables + 2u + 2 * tunnels);
    EXPECT_EQ(snap.filters.size(), guard->session().filterIds().size());

    int permits = 0, blocks = 0, tunnelPermits = 0;
    for (const auto& f : snap.filters) {
        // Ten of the 140 carry the instance name: six for executables, two blocks and two for the
        // tunnel. The port must be their first condition, so the order in which conditions are
        // added matters.
        if (f.name != name) continue;
        EXPECT_TRUE(f.description.empty());
        ASSERT_FALSE(f.conditions.empty());
        EXPECT_EQ(f.conditions[0].field, "FWPM_CONDITION_IP_REMOTE_PORT");
        EXPECT_EQ(f.conditions[0].number, 53u);
        if (f.action == FWP_ACTION_BLOCK) {
            ++blocks;
            EXPECT_EQ(f.weightType, FWP_EMPTY);
        } else if (f.weightType == FWP_EMPTY) {
            // Among the permits, an automatic weight marks those of the tunnel; the executables'
            // permits have a fixed 15.
            ++tunnelPermits;
        } else {
            ++permits;
            EXPECT_EQ(f.weightRange, 15);
        }
    }
    EXPECT_EQ(permits, 2 * static_cast<int>(executables));
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(tunnelPermits, 2);

    DnsLeakGuard second(errors);
    EXPECT_NE(second.instanceName(), guard->instanceName());
}
