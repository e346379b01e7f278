// Every command line the WireGuard back-end sends, with its fill rule: the values in
// placeholder order, texts that look like placeholders left alone, and values that
// could break out of their quotes refused.
#include <gtest/gtest.h>

#include "records/VpnProtocolId.h"
#include "vpn/backends/TunnelServiceCommands.h"
#include "vpn/backends/TunnelTools.h"

// Compares whole lines, quotes included, since the paths hold spaces and an unquoted one would be
// split into several arguments.
TEST(TunnelCommands, EveryCommandLine) {
    const QString manager = "C:/Program Files/Talvex VPN/vexlink/0.5.3/x64/tkxvexlink.exe";
    struct Case {
        QString line, expected;
    } cases[] = {
        {installTunnelServiceCommand(manager, "C:/Users/a b/AppData/Local/vexlinkab12cd34.conf"),
         "\"C:/Program Files/Talvex VPN/vexlink/0.5.3/x64/tkxvexlink.exe\" /installtunnelservice "
         "\"C:/Users/a b/AppData/Local/vexlinkab12cd34.conf\""},
        {uninstallTunnelServiceCommand(manager, "vexlinkab12cd34"),
         "\"C:/Program Files/Talvex VPN/vexlink/0.5.3/x64/tkxvexlink.exe\" /uninstalltunnelservice "
         "\"vexlinkab12cd34\""},
        {removeDriverCommand(manager),
         "\"C:/Program Files/Talvex VPN/vexlink/0.5.3/x64/tkxvexlink.exe\" /removedriver"},
        {deleteInterfaceCommand("vexlinkab12cd34"), "netsh interface delete interface \"vexlinkab12cd34\""},
        {dumpTunnelLogCommand(manager), "\"C:/Program Files/Talvex VPN/vexlink/0.5.3/x64/tkxvexlink.exe\" /dumplog"},
        {stopServiceCommand("AmneziaWGTunnel$vexlinkold"), "sc stop \"AmneziaWGTunnel$vexlinkold\""},
        {deleteServiceCommand("WireGuardTunnel$vexlinkold"), "sc delete \"WireGuardTunnel$vexlinkold\""},
        {localNetworkMarkerCommand(true), "touch \"/Library/Application Support/TalvexVPN/local_network\""},
        {localNetworkMarkerCommand(false), "rm \"/Library/Application Support/TalvexVPN/local_network\""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
    // These are the prefixes seen in the stop and delete rows above and in serviceNameBase of the
    // tool sets below; the order is compared as well.
    EXPECT_EQ(tunnelServicePrefixes(), QStringList({"WireGuardTunnel$", "AmneziaWGTunnel$"}));
}

// Values go to the placeholder numbers that are present, lowest first, and fill each place where
// that number occurs. "%1 %1 %5" with p and q gives "p p q", and "%1 %2" with a single value
// leaves %2 standing.
TEST(TunnelCommands, FillRule) {
    // The second value fills %3 when %2 is absent, as a chain of QString::arg would.
    struct Case {
        QString format;
        QStringList values;
    } same[] = {
        {"\"%1\" /installtunnelservice \"%3\"", {"a", "b"}},
        {"%2 then %1 then %2", {"x", "y"}},
        {"%1 %1 %5", {"p", "q"}},
        {"100% %1", {"v"}},
        {"%1 %2", {"only"}},
    };
    for (const auto& c : same) {
        QString chained = c.format;
        // QString::arg serves as the reference. It is a fair one only because no value in these
        // rows contains a percent sign; the cases after the loop show where the two part.
        for (const QString& v : c.values) chained = chained.arg(v);
        EXPECT_EQ(fillCommand(c.format, c.values), chained) << c.format.toStdString();
    }

    // A value's own text never fills a later placeholder.
    EXPECT_EQ(installTunnelServiceCommand("C:/tools%3/m.exe", "C:/data/100%1/vexlinkab12cd34.conf"),
              "\"C:/tools%3/m.exe\" /installtunnelservice \"C:/data/100%1/vexlinkab12cd34.conf\"");
    // Shows why fillCommand is not a chain of arg calls. The first call puts "C:/tools%3/m.exe" in
    // place, and the second then fills both %3, which yields C:/toolsC:/d.conf/m.exe.
    EXPECT_NE(QString("\"%1\" /installtunnelservice \"%3\"").arg("C:/tools%3/m.exe").arg("C:/d.conf"),
              "\"C:/tools%3/m.exe\" /installtunnelservice \"C:/d.conf\"");

    // A double quote would end the quoted argument early, so it is refused wherever it stands: in
    // the middle, alone or at the end. The three calls cover a second placeholder, a service name
    // and the program path itself.
    for (const QString& bad : {QString("C:/a\" & calc & \"b.conf"), QString("\""), QString("x\"")}) {
        EXPECT_THROW(installTunnelServiceCommand("C:/m.exe", bad), std::invalid_argument);
        EXPECT_THROW(stopServiceCommand("WireGuardTunnel$" + bad), std::invalid_argument);
        EXPECT_THROW(dumpTunnelLogCommand(bad), std::invalid_argument);
    }
}

TEST(TunnelCommands, ToolFoldersFollowTheMachine) {
    const std::string app = "C:/Program Files/Talvex VPN";
    struct Case {
        const char* name;
        // As the rows show, the three flags are ARM64, 64-bit and Windows 10 or later, in that
        // order.
        MachineProfile machine;
        // The folders are chosen per tool, not once per machine: on ARM64 this one stays at x64
        // while the other two have arm64 folders.
        const char* vexlink;
        const char* awg;
        // Ends in a slash, unlike the two above, because the file name is appended to it directly.
        // Only this tool has a separate folder for systems before Windows 10.
        const char* core;
    } cases[] = {
        {"x64, Windows 10", {false, true, true}, "/vexlink/0.5.3/x64", "/awg/amd64", "/tkxtlsplus/amd64/"},
        {"arm64", {true, true, true}, "/vexlink/0.5.3/x64", "/awg/arm64", "/tkxtlsplus/arm64/"},
        {"32-bit", {false, false, true}, "/vexlink/0.5.3/x86", "/awg/x86", "/tkxtlsplus/i386/"},
        {"x64, Windows 8.1", {false, true, false}, "/vexlink/0.5.3/x64", "/awg/amd64", "/tkxtlsplus/amd64-legacy/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireguardTools wg = wireguardTools(VPN_PROTOCOL_VEXLINK, app, c.machine);
        EXPECT_EQ(wg.managerPath, app + c.vexlink + "/tkxvexlink.exe");
        // The tool comes already quoted, ready to start a command line, while managerPath is bare
        // because the command functions put the quotes around it. Quoting the latter here would
        // make them throw.
        EXPECT_EQ(wg.toolCommand, "\"" + app + c.vexlink + "/tkxvl.exe\"");
        EXPECT_EQ(wg.serviceNameBase, "WireGuardTunnel$");
        EXPECT_EQ(wg.logPrefix, "tkxwg");
        // The random variant uses other programs, another service prefix and another log prefix,
        // so services and logs of the two can be told apart.
        WireguardTools awg = wireguardTools(VPN_PROTOCOL_VEXLINK_RANDOM, app, c.machine);
        EXPECT_EQ(awg.managerPath, app + c.awg + "/tkxamneziawg.exe");
        EXPECT_EQ(awg.toolCommand, "\"" + app + c.awg + "/tkxawg.exe\"");
        EXPECT_EQ(awg.serviceNameBase, "AmneziaWGTunnel$");
        EXPECT_EQ(awg.logPrefix, "tkxawg");
        EXPECT_EQ(tlsCorePath(app, c.machine), app + c.core + "tkxtlsplus.exe");
    }
    // This protocol has no WireGuard tools, so asking for them throws instead of returning an
    // empty set. Its program is found through tlsCorePath.
    EXPECT_THROW(wireguardTools(VPN_PROTOCOL_VEXLINK_TLS_PLUS, app, {}), std::invalid_argument);
}
