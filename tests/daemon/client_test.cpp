// Every daemon operation against the simulator over gRPC: the exact request each sends,
// what it makes of the reply, and how failures reach the subscriber.
#include <QCoreApplication>

#include <fstream>
#include <functional>
#include <set>

#include "ClientFixture.h"
#include "testsupport/HexText.h"
#include "testsupport/Process.h"

namespace {

// Compares a list without regard to its order or to duplicates, for program lists whose order the
// tests do not fix.
std::set<std::string> asSet(const nlohmann::json& list) { return list.get<std::set<std::string>>(); }

}  // namespace

using Client = ClientFixture;

// Each row is called twice. The first call meets the simulator's own reply and must emit true, and
// its recorded request must have no bytes at all. The second meets a reply told to carry a false
// flag, which must arrive as false and not as an error.
TEST_F(Client, OperationsWithoutArgumentsSendEmptyRequestsAndEmitTheReplysFlag) {
    struct Case {
        const char* method;
        // A null flag marks a call whose reply has no field to read: it emits true once answered,
        // and the false-flag step is left out.
        const char* flag;  // the reply field read, or null
        std::function<rx::observable<bool>(const Tkxd&)> call;
    };
    const Case cases[] = {
        {"StopVpn", "success", [](const Tkxd& t) { return t.stopVpn(); }},
        {"DisableKillswitch", "result", [](const Tkxd& t) { return t.disableKillSwitch(); }},
        {"DisableDnsLeakProtection", "ok", [](const Tkxd& t) { return t.disableDnsLeakProtection(); }},
        {"DisableRouteSplit", "ok", [](const Tkxd& t) { return t.disableRouteSplit(); }},
        {"DeinitializeSplitTunnel", "ok", [](const Tkxd& t) { return t.deinitializeSplitTunnel(); }},
        {"MacDropDns", "ok", [](const Tkxd& t) { return t.macDropDns(); }},
        {"StopTkxfb", nullptr, [](const Tkxd& t) { return t.stopTkxfb(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_TRUE(c.call(*client).as_blocking().first());
        auto record = last(c.method);
        EXPECT_EQ(record["path"], std::string("/tkxd.TkxdService/") + c.method);
        EXPECT_EQ(SimDaemon::rawOf(record), "");
        // A false flag is a value, not an error.
        if (c.flag) {
            // With times at 1 the next call uses the fault up, so it cannot reach a later one.
            sim.fault({{"method", c.method}, {"action", "reply"}, {"reply", {{c.flag, false}}}, {"times", 1}});
            EXPECT_FALSE(c.call(*client).as_blocking().first());
        }
    }
}

// Checks one start from three sides: the request as the simulator recorded it, the same bytes as
// protoc decodes them, and the tunnel state that the daemon reports afterwards.
TEST_F(Client, StartVpnSendsAllTenLaunchSettingsAndTheStatusFollowsTheTunnel) {
    // The simulator starts the tunnel only with a configuration file that matches the request.
    const std::string config = sim.root() + "/tls.json";
    std::ofstream(config) << R"({"inbounds": [{"type": "tun", "interface_name": "vexlinktls",)"
                          << R"( "address": ["172.19.0.2/32"]}], "outbounds": [{"tag": "proxy",)"
                          << R"( "server": "203.0.113.9:443"}]})";
    // The values are given by position, so they have to follow the order in which SingBoxSettings
    // declares its members.
    SingBoxSettings s{
        "C:/app/tkxtlsplus.exe", config,      true, 1280, "10.254.254.254", "203.0.113.9:443", true, "172.19.0.2/30",
        "https://check.test/",   "vexlinktls"};
    EXPECT_TRUE(client->startVpn(s).as_blocking().first());
    auto record = last("StartVpn");
    auto expected = nlohmann::json::parse(R"({"singbox": {
        "singboxPath": "C:/app/tkxtlsplus.exe", "configFile": "", "enableIpv6": true,
        "mtu": 1280, "dns1": "10.254.254.254", "endpoint": "203.0.113.9:443", "localNetworksAllowed": true,
        "localAddress": "172.19.0.2/30", "checkConnectionUrl": "https://check.test/", "ifaceName": "vexlinktls"}})");
    // The state root is known only at run time, so the path is filled in after the fixed text has
    // been parsed.
    expected["singbox"]["configFile"] = config;
    EXPECT_EQ(record["request"], expected);

    // protoc reads the same bytes, independently of the client's classes.
    auto decoded =
        tkxtest::runProcess(TKX_PROTOC, {"--decode=tkxd.StartVpnRequest", "-I", TKXD_PROTO_DIR, "tkxd.proto"},
                            std::chrono::seconds(20), {}, SimDaemon::rawOf(record));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    // A search from the end that is limited to position 0 can match only at the start, so this is
    // a test for a prefix.
    EXPECT_EQ(decoded.out.rfind("singbox {\n  singbox_path: \"C:/app/tkxtlsplus.exe\"\n", 0), 0u) << decoded.out;
    EXPECT_NE(decoded.out.find("  iface_name: \"vexlinktls\"\n}"), std::string::npos) << decoded.out;

    Tkxd::VpnStatus status = client->getVpnStatus().as_blocking().first();
    EXPECT_EQ(status.state, CONNECTED);
    // The address comes back without a prefix length, though the configuration file gives it with
    // /32 and the request with /30.
    EXPECT_EQ(status.ip_address, "172.19.0.2");
    EXPECT_EQ(status.session_id, "");  // the daemon's session id is not kept
    EXPECT_EQ(SimDaemon::rawOf(last("GetVpnStatusSingle")), "");
    EXPECT_TRUE(sim.requests("GetVpnStatus").empty());

    // Launch settings at their defaults still set the member: two bytes on the wire.
    EXPECT_FALSE(client->startVpn(SingBoxSettings{}).as_blocking().first());
    // 0x12 is the tag of field 2 with a length-delimited value (2 * 8 + 2 = 18), and 00 is its
    // length. Without the member the request would have no bytes, and the daemon could not tell
    // empty settings from none.
    EXPECT_EQ(tkxtest::hex(SimDaemon::rawOf(last("StartVpn"))), "1200");
}

TEST_F(Client, DaemonTunnelStatesBecomeConnectionStates) {
    struct Case {
        int daemon;
        PROTOCOL_STATUS expected;
        std::string error;
    };
    // The error is posted for state 4 only. In the row for 7 the daemon's error is empty, so the
    // expected text has to come from the client, which treats a number it does not know as
    // disconnected and still keeps that number in daemon_state.
    const Case cases[] = {{0, DISCONNECTED, ""},
                          {1, CONNECTING, ""},
                          {2, CONNECTED, ""},
                          {3, DISCONNECTING, ""},
                          {4, DISCONNECTED, "core exited"},
                          {7, DISCONNECTED, "tkxd reported the tunnel state 7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.daemon);
        sim.post("/state", {{"vpn_state", c.daemon}, {"vpn_error", c.daemon == 4 ? "core exited" : ""}});
        auto status = client->getVpnStatus().as_blocking().first();
        EXPECT_EQ(status.state, c.expected);
        EXPECT_EQ(status.error_message, c.error);
        EXPECT_EQ(status.daemon_state, c.daemon);
    }
}

// The arguments of both calls are passed as "ignored" because the requests are built from the
// application's directory instead. The sets are compared whole, so a program left out fails the
// test just as an extra one does.
TEST_F(Client, ProtectionRequestsNameTheProgramsAndEveryProgramFileOfTheApplication) {
    const std::string appDir = QCoreApplication::applicationDirPath().toStdString();
    const std::set<std::string> programs{appDir + "/tkxkillswitch.exe", appDir + "/tools/helper.exe"};

    EXPECT_TRUE(client->enableKillSwitch("ignored", {"ignored"}).as_blocking().first());
    auto ks = last("EnableKillswitch");
    EXPECT_EQ(ks["request"]["ksExec"], appDir + "/tkxkillswitch.exe");
    EXPECT_EQ(asSet(ks["request"]["allowedApps"]["values"]), programs);
    EXPECT_FALSE(ks["request"].contains("allowedIps"));
    EXPECT_FALSE(ks["request"].contains("interfaceName"));
    EXPECT_TRUE(client->enableKillSwitch("", {}).as_blocking().first());
    // Equal bytes show that the arguments leave no trace in the request. They also require the
    // programs to be listed in the same order both times.
    EXPECT_EQ(SimDaemon::rawOf(last("EnableKillswitch")), SimDaemon::rawOf(ks));

    EXPECT_TRUE(client->enableDnsLeakProtection("ignored").as_blocking().first());
    auto dns = last("EnableDnsLeakProtection")["request"];
    EXPECT_EQ(dns["dnsLeakExec"], appDir + "/tkxdnsleak.exe");
    EXPECT_EQ(asSet(dns["excludedApps"]["values"]), programs);

    // The simulator's state shows that both protections took effect, beyond the requests having
    // arrived.
    auto state = sim.get("/state");
    EXPECT_EQ(state["kill_switch"]["enabled"], true);
    EXPECT_EQ(state["dns_leak"]["enabled"], true);
}

TEST_F(Client, RouteSplitAndSplitTunnelSendTheirListsInOrder) {
    // The empty entry in the middle has to arrive as well: the client passes the list on without
    // filtering it.
    EXPECT_TRUE(client->enableRouteSplit({"5.8.0.0/16", "", "2.60.0.0/14"}).as_blocking().first());
    EXPECT_EQ(last("EnableRouteSplit")["request"]["excludedCidrs"],
              nlohmann::json::array({"5.8.0.0/16", "", "2.60.0.0/14"}));
    EXPECT_TRUE(client->enableRouteSplit({}).as_blocking().first());
    // A repeated field without entries takes no bytes, so an empty list leaves the whole request
    // empty.
    EXPECT_EQ(SimDaemon::rawOf(last("EnableRouteSplit")), "");

    // Settings modes 0, 1, 2 are the daemon's ALL, CUSTOM_SET, EXCLUSION; empty lists are
    // still sent as empty records.
    EXPECT_TRUE(client->performSplitTunneling(0, {}, {}, {}).as_blocking().first());
    // 08 02 is field 1 with the value 2, so settings mode 0 travels as 2. 12, 1a and 22 are the
    // tags of fields 2, 3 and 4, each followed by the length 00: the three lists are present but
    // empty.
    EXPECT_EQ(tkxtest::hex(SimDaemon::rawOf(last("PerformSplitTunneling"))),
              "0802"
              "1200"
              "1a00"
              "2200");
    EXPECT_TRUE(client->performSplitTunneling(1, {"a.exe"}, {"b", "c"}, {"d"}).as_blocking().first());
    EXPECT_EQ(last("PerformSplitTunneling")["request"], nlohmann::json::parse(R"({"mode": "CUSTOM_SET",
        "splittedApps": {"values": ["a.exe"]}, "installedApps": {"values": ["b", "c"]},
        "userAddedApps": {"values": ["d"]}})"));
    EXPECT_TRUE(client->performSplitTunneling(2, {}, {}, {}).as_blocking().first());
    // Field 1 is gone here, because settings mode 2 travels as 0 and proto3 does not write a plain
    // field that holds its default.
    EXPECT_EQ(tkxtest::hex(SimDaemon::rawOf(last("PerformSplitTunneling"))),
              "1200"
              "1a00"
              "2200");

    const auto before = sim.requests("PerformSplitTunneling").size();
    // An unknown mode ends in an error before anything is sent, which the unchanged number of
    // requests shows.
    EXPECT_EQ(errorOf(client->performSplitTunneling(3, {}, {}, {})), "unknown split tunnel mode: 3");
    EXPECT_EQ(sim.requests("PerformSplitTunneling").size(), before);
}

TEST_F(Client, FailedCallsEndInTheStatusErrorText) {
    // The error text carries the status message first and then the numeric gRPC code, here the 9
    // given to the fault.
    sim.fault({{"method", "DisableRouteSplit"}, {"action", "fail"}, {"code", 9}, {"message", "not now"}, {"times", 1}});
    EXPECT_EQ(errorOf(client->disableRouteSplit()), "gRPC failed - status: not now, status code: 9");

    // A reply that does not parse (text that is not UTF-8).
    sim.fault({{"method", "GetVpnStatusSingle"}, {"action", "raw"}, {"raw_base64", "GgL//g=="}, {"times", 1}});
    EXPECT_EQ(errorOf(client->getVpnStatus()),
              "gRPC failed - status: the daemon's reply does not parse, status code: 13");
    // Setting kill to false aims the fault at requests that run a command line, not at those that
    // end a process.
    sim.fault({{"method", "Execute"}, {"kill", false}, {"action", "raw"}, {"raw_base64", "EgL//g=="}, {"times", 1}});
    EXPECT_EQ(errorOf(client->execute("netsh", false)),
              "gRPC failed - status: the daemon's reply does not parse, status code: 13");

    // The connection dropped under a call that is sent once; the channel connects again
    // afterwards.
    sim.fault({{"method", "MacDropDns"}, {"action", "drop"}, {"times", 1}});
    // Only the code is compared, 14 being gRPC's UNAVAILABLE, since the message comes from the
    // transport and can vary.
    EXPECT_NE(errorOf(client->macDropDns()).find("status code: 14"), std::string::npos);
    EXPECT_TRUE(client->macDropDns().as_blocking().first());

    // This comes last because nothing answers on the port from here on. Even stopTkxfb, which
    // reads no field of its reply, has to report the failure.
    sim.stop();
    for (const auto& error : {errorOf(client->stopVpn()), errorOf(client->stopTkxfb())}) {
        EXPECT_EQ(error.rfind("gRPC failed - status: ", 0), 0u) << error;
        EXPECT_NE(error.find(", status code: 14"), std::string::npos) << error;
    }
}

TEST_F(Client, ADaemonThatNeverAnswersEndsTheCallAtItsDeadline) {
    // A second client on the fixture's channel, with a deadline of 300 ms: the hanging call runs
    // into it, while the 50 ms delay below stays well inside.
    Tkxd impatient(channel, std::chrono::milliseconds(300));
    sim.fault({{"method", "GetVpnStatusSingle"}, {"action", "hang"}});
    EXPECT_EQ(errorOf(impatient.getVpnStatus()), "gRPC failed - status: Deadline Exceeded, status code: 4");
    sim.fault({{"method", "StopVpn"}, {"action", "delay"}, {"delay_ms", 50}, {"times", 1}});
    EXPECT_TRUE(impatient.stopVpn().as_blocking().first());  // slow but in time
}

// Both observables are made first and subscribed to only after the client is gone, so they must
// themselves hold whatever the call needs. Capturing a plain pointer to the client would break
// this.
TEST_F(Client, ObservablesOutliveTheClientThatMadeThem) {
    auto status = client->getVpnStatus();
    auto task = client->execute("netsh interface show interface", false);
    client.reset();
    EXPECT_EQ(status.as_blocking().first().state, DISCONNECTED);
    EXPECT_EQ(task.as_blocking().first().state, 2);
}

// The calls are cold: making the observable sends nothing, and each subscription sends a request
// of its own. Code that subscribes twice to one observable therefore makes the daemon act twice.
TEST_F(Client, EachSubscriptionIsOneCall) {
    auto o = client->disableKillSwitch();
    EXPECT_TRUE(sim.requests("DisableKillswitch").empty());  // nothing before a subscription
    o.as_blocking().first();
    o.as_blocking().first();
    EXPECT_EQ(sim.requests("DisableKillswitch").size(), 2u);
}
