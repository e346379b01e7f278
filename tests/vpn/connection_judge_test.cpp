// The connection's judge on fixed records: each a few requests and daemon changes around one
// rule, once with the fault it must see and once with what explains it away.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ConnectionJudge.h"
#include "daemon/ProtocolStatus.h"

namespace {

using explorer::Record;
using explorer::World;

constexpr std::int64_t kT0 = 1'000'000;

// A record being written: the program's side, the daemon's requests and its timeline.
struct Case {
    Record record;
    std::vector<SimDaemon::Call> calls;
    std::vector<nlohmann::json> timeline;

    Case() {
        record.fromMs = kT0;
        record.toMs = kT0 + 6000;
        World w;
        w.atMs = kT0;
        w.act = "connect";
        w.wish = true;
        w.killSwitch = true;
        record.world.push_back(w);
        record.shown.emplace_back(kT0, CONNECTING);
    }
    void call(const std::string& method, std::int64_t at, std::optional<std::int64_t> answered, bool result = true,
              nlohmann::json request = nlohmann::json::object()) {
        SimDaemon::Call c;
        c.method = method;
        c.atMs = kT0 + at;
        c.request = std::move(request);
        if (answered) {
            c.answeredMs = kT0 + *answered;
            c.reply = {{"result", result}};
        }
        calls.push_back(c);
    }
    void block(std::int64_t at, bool up) {
        timeline.push_back({{"at_ms", kT0 + at}, {"what", "kill_switch"}, {"up", up}});
    }
    void tunnel(std::int64_t at, const std::string& event) {
        timeline.push_back({{"at_ms", kT0 + at}, {"what", "tunnel"}, {"service", "vexlinkt"}, {"event", event}});
    }
    void leak(std::int64_t at, bool up) { timeline.push_back({{"at_ms", kT0 + at}, {"what", "dns_leak"}, {"up", up}}); }
    void linksDropped(std::int64_t at) { timeline.push_back({{"at_ms", kT0 + at}, {"what", "links_dropped"}}); }
    void daemon(std::int64_t at, const std::string& state) {
        timeline.push_back({{"at_ms", kT0 + at}, {"what", "daemon"}, {"state", state}, {"restart", true}});
    }
    void startVpn(std::int64_t at) {
        call("StartVpn", at, at + 2);
        timeline.push_back({{"at_ms", kT0 + at}, {"what", "vpn"}, {"state", "CONNECTED"}});
    }
    void shown(std::int64_t at, int status) { record.shown.emplace_back(kT0 + at, status); }
    void loss(std::int64_t at, int told) { record.loss.emplace_back(kT0 + at, told); }
    void stop(std::int64_t at) {
        World w = record.world.back();
        w.atMs = kT0 + at;
        w.act = "stop";
        w.wish = false;
        record.world.push_back(w);
    }
    // The block engaged, the link dropped (an engage of the program's may have been cut off before
    // the daemon saw it), the user's stop released it, and once more after the stray wait.
    void releasedAfterADroppedLink() {
        record.toMs = kT0 + 9000;
        call("EnableKillswitch", 10, 20);
        block(15, true);
        linksDropped(50);
        stop(100);
        call("DisableKillswitch", 110, 115);
        block(112, false);
        call("DisableKillswitch", 5100, 5105);
    }
    // The block engaged and confirmed, the tunnel made, shown CONNECTED and the block released.
    void connected() {
        call("EnableKillswitch", 10, 20);
        block(15, true);
        call("Execute", 30, 35, true, {{"commandLine", "tunnel.exe /installtunnelservice x.conf"}});
        tunnel(40, "installed");
        tunnel(100, "handshake");
        shown(110, CONNECTED);
        call("DisableKillswitch", 120, 125);
        block(122, false);
    }

    // Connected with DNS-leak protection; a release of it whose call was cut (at 2400) lands late,
    // at 8000, under CONNECTED.
    void leakTakenDownByACutOffRelease() {
        record.toMs = kT0 + 20000;
        connected();
        leak(1200, true);
        call("DisableDnsLeakProtection", 2000, std::nullopt);
        calls.back().endedMs = kT0 + 2400;
        leak(8000, false);
    }

    // Connected under the kill switch; the tunnel goes and the loss is told before the release
    // sent for the tunnel up lands.
    void releaseLandsAfterTheLoss() {
        call("EnableKillswitch", 10, 20);
        block(15, true);
        tunnel(40, "installed");
        tunnel(100, "handshake");
        shown(110, CONNECTED);
        tunnel(150, "stopped");
        shown(200, CONNECTING);
        call("DisableKillswitch", 300, 305);
        block(302, false);
    }

    // The tunnel goes just before the report that read it up is shown CONNECTED; the release at
    // CONNECTED lands, and the loss is told.
    void releasedForATunnelGoneAsItsReportCame() {
        call("EnableKillswitch", 10, 20);
        block(15, true);
        tunnel(40, "installed");
        tunnel(45, "handshake");
        tunnel(100, "stopped");
        shown(160, CONNECTED);
        call("DisableKillswitch", 180, 185);
        block(182, false);
        shown(200, CONNECTING);
    }

    // A stop, its release on its way as the link drops, a connect whose engage is answered; the
    // release lands at +3000 ms under that attempt, its tunnel not made yet.
    void releaseCutOffLandsUnderTheNextAttempt() {
        record.toMs = kT0 + 12000;
        call("EnableKillswitch", 10, 20);
        block(15, true);
        stop(100);
        call("DisableKillswitch", 150, std::nullopt);
        linksDropped(200);
        World w = record.world.back();
        w.atMs = kT0 + 500;
        w.act = "connect";
        w.wish = true;
        record.world.push_back(w);
        call("EnableKillswitch", 510, 520);
        block(3000, false);
    }

    std::string judged() const {
        std::string all;
        for (const auto& b : explorer::judge(record, calls, timeline)) all += b + "\n";
        return all;
    }
};

struct Row {
    const char* name;
    std::function<void(Case&)> write;
    const char* broken;  // what the judge must say, or nullptr when it must find nothing
};

const Row kRows[] = {
    // A stretch without block and tunnel is judged whatever began it, here the tunnel going.
    {"a tunnel lost under the kill switch, no block asked for",
     [](Case& c) {
         c.connected();
         c.tunnel(1000, "stopped");
         c.shown(1100, CONNECTING);
     },
     "no block asked for"},
    {"a tunnel lost under the kill switch, the block asked for once the watch saw it",
     [](Case& c) {
         c.connected();
         c.tunnel(1000, "stopped");
         c.shown(1100, CONNECTING);
         c.call("EnableKillswitch", 1500, 1510);
         c.block(1505, true);
     },
     nullptr},
    // A release sent while the tunnel was up and CONNECTED shown, landing after the tunnel went
    // and the loss was told: judged as the loss is, by how soon the block is asked for again.
    {"a release landing after its tunnel went, the block asked for again at once",
     [](Case& c) {
         c.releaseLandsAfterTheLoss();
         c.call("EnableKillswitch", 320, 330);
         c.block(325, true);
     },
     nullptr},
    {"a release landing after its tunnel went, no block asked for again", [](Case& c) { c.releaseLandsAfterTheLoss(); },
     "no block asked for"},
    // The daemon stops and loses the block later than the restart's own moment; asked for again
    // once it is back.
    {"the block lost while the daemon is stopping, asked for again once it is back",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.daemon(100, "stopped");
         c.linksDropped(170);
         c.block(170, false);
         c.daemon(2000, "running");
         c.call("EnableKillswitch", 2500, 2510);
         c.block(2505, true);
     },
     nullptr},
    // The tunnel went just before the report that read it up was shown CONNECTED: the release at
    // CONNECTED is right, and the loss is judged by how soon the block is asked for again.
    {"a release at CONNECTED for a tunnel that went as its report was on its way, the block asked again",
     [](Case& c) {
         c.releasedForATunnelGoneAsItsReportCame();
         c.call("EnableKillswitch", 205, 210);
         c.block(207, true);
     },
     nullptr},
    {"a release at CONNECTED for a tunnel that went as its report was on its way, no block asked again",
     [](Case& c) { c.releasedForATunnelGoneAsItsReportCame(); }, "no block asked for"},
    // A dropped link explains only a release it cut off on its way, not every later gap.
    {"the block goes after a dropped link with no release on its way",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.linksDropped(200);
         c.block(3000, false);
     },
     "a gap in the block"},
    {"the block goes after a dropped link that cut a release off",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.call("DisableKillswitch", 150, std::nullopt);
         c.linksDropped(200);
         c.block(3000, false);
     },
     nullptr},
    // The user's steps of a release cut off: a stop, the release on its way as the link drops, a
    // connect; the release lands under the next attempt. The program that heard it fail has the
    // block up again once its stray wait has passed; one that took it for answered never does.
    {"the block a release cut off took down under the next attempt, not up again within the stray wait",
     [](Case& c) { c.releaseCutOffLandsUnderTheNextAttempt(); },
     "a block let go while a connection is wanted not up again within"},
    {"the block a release cut off took down under the next attempt, up again after the stray wait",
     [](Case& c) {
         c.releaseCutOffLandsUnderTheNextAttempt();
         c.call("EnableKillswitch", 5300, 5310);
         c.block(5305, true);
     },
     nullptr},
    // An engage whose call failed (no answer) lands after the stop's release: the program releases
    // it once its stray wait has passed, not before.
    {"a block raised by an engage never answered, released after the stray wait",
     [](Case& c) {
         c.call("EnableKillswitch", 10, std::nullopt);
         c.stop(100);
         c.call("DisableKillswitch", 110, 115);
         c.linksDropped(600);
         c.block(900, true);
         c.call("DisableKillswitch", 5700, 5705);
         c.block(5702, false);
     },
     nullptr},
    {"a block raised by an engage never answered, not released after the stray wait",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, std::nullopt);
         c.stop(100);
         c.call("DisableKillswitch", 110, 115);
         c.linksDropped(600);
         c.block(900, true);
     },
     "a block nobody wants still up"},
    // A slow daemon: the release it works on takes the block down as it is carried out.
    {"a release the daemon carries out 1.3 s after it came",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.stop(100);
         c.call("DisableKillswitch", 110, std::nullopt);
         c.calls.back().endedMs = kT0 + 1410;  // the link cut under it; the daemon went on with it
         c.block(1410, false);
     },
     nullptr},
    {"a release the daemon holds past the program's deadline, not asked again",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.stop(100);
         c.call("DisableKillswitch", 110, std::nullopt);
     },
     "a block nobody wants still up"},
    {"a block raised by an engage never answered, landing after a later engage was answered",
     [](Case& c) {
         c.call("EnableKillswitch", 10, std::nullopt);
         c.calls.back().endedMs = kT0 + 400;  // the call cut: the program heard nothing
         c.call("EnableKillswitch", 500, 505);
         c.block(502, true);
         c.stop(600);
         c.call("DisableKillswitch", 610, 615);
         c.block(612, false);
         c.block(900, true);
         c.call("DisableKillswitch", 5700, 5705);
         c.block(5702, false);
     },
     nullptr},
    {"a block raised by an engage whose call was cut, not released after the stray wait",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, std::nullopt);
         c.calls.back().endedMs = kT0 + 400;  // the call cut: the program heard of it then
         c.stop(100);
         c.call("DisableKillswitch", 410, 415);
         c.block(900, true);
     },
     "a block nobody wants still up"},
    // DNS-leak protection taken down under CONNECTED by a release whose call was cut: the program
    // raises it again as its wait over that release passes (the wait doubling from the stray wait),
    // never not at all.
    {"DNS-leak protection a release cut off took down, raised again as the wait passes",
     [](Case& c) {
         c.leakTakenDownByACutOffRelease();
         c.leak(12400, true);
     },
     nullptr},
    {"DNS-leak protection a release cut off took down, never raised again",
     [](Case& c) { c.leakTakenDownByACutOffRelease(); }, "shown CONNECTED without DNS-leak protection"},
    // The allowance is that of the stray it excuses: counted from the moment the program heard of
    // the engage's failure, and only for a block that rose within that engage's stray wait.
    {"a block raised by a stray engage, released later than that engage's stray wait allows",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, 400);
         c.calls.back().status = 2;
         c.stop(100);
         c.call("DisableKillswitch", 110, 115);
         c.block(900, true);
         c.call("DisableKillswitch", 6450, 6455);
         c.block(6452, false);
     },
     "a block nobody wants still up"},
    {"a block nobody wants rising long after an engage failed, not released",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, 12);
         c.calls.back().status = 2;
         c.stop(100);
         c.call("DisableKillswitch", 110, 115);
         c.block(7000, true);
     },
     "a block nobody wants still up"},
    // Another location chosen while connected: the reconnect raises the block before its
    // teardown (an engage answered false, yet carried out, is asked again) with CONNECTED still
    // shown; that block is wanted. Without the choice, it is not.
    {"a reconnect's block up while CONNECTED still shows",
     [](Case& c) {
         c.connected();
         World w = c.record.world.back();
         w.atMs = kT0 + 1000;
         w.act = "location";
         c.record.world.push_back(w);
         c.call("EnableKillswitch", 1005, 1010, false);
         c.block(1008, true);
         c.call("EnableKillswitch", 1500, 2500);
         c.shown(2510, DISCONNECTING);
         c.tunnel(2520, "removed");
     },
     nullptr},
    {"a block up while CONNECTED shows, no reconnect",
     [](Case& c) {
         c.connected();
         c.call("EnableKillswitch", 1005, 1010, false);
         c.block(1008, true);
     },
     "a block nobody wants still up"},
    {"a block raised by an engage answered, not released",
     [](Case& c) {
         c.stop(100);
         c.call("EnableKillswitch", 110, 2000);
         c.block(1990, true);
     },
     "a block nobody wants still up"},
    // Engages that failed (a failure status: the program cannot tell whether the daemon carried
    // them out), then a confirmed release: one more release once their stray wait has passed.
    {"a release again after the stray wait of engages that failed",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 12);
         c.calls.back().status = 2;
         c.stop(100);
         c.call("DisableKillswitch", 110, 115);
         c.call("DisableKillswitch", 5020, 5025);
     },
     nullptr},
    {"a release again long after the stray wait of an engage that failed",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, 12);
         c.calls.back().status = 2;
         c.stop(100);
         c.call("DisableKillswitch", 110, 115);
         c.call("DisableKillswitch", 8000, 8005);
     },
     "DisableKillswitch sent again without a new reason"},
    // A let-go releases once more after an engage that failed, however long ago; once only.
    {"a stop long after the stray wait of an engage that failed releases once more",
     [](Case& c) {
         c.record.toMs = kT0 + 9000;
         c.call("EnableKillswitch", 10, 12);
         c.calls.back().status = 2;
         c.call("DisableKillswitch", 5100, 5105);
         c.stop(8000);
         c.call("DisableKillswitch", 8004, 8008);
     },
     nullptr},
    {"a stop long after a dropped link (an engage cut off before the daemon saw it) releases once more",
     [](Case& c) {
         c.releasedAfterADroppedLink();
         c.stop(8000);
         c.call("DisableKillswitch", 8004, 8008);
     },
     nullptr},
    {"a stop long after a dropped link releases twice",
     [](Case& c) {
         c.releasedAfterADroppedLink();
         c.stop(8000);
         c.call("DisableKillswitch", 8004, 8008);
         c.call("DisableKillswitch", 8500, 8504);
     },
     "DisableKillswitch sent again without a new reason"},
    // Sent again while the first is still on its way.
    {"an engage sent again while the first is on its way",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 900);
         c.call("EnableKillswitch", 300, 310);
         c.block(305, true);
     },
     "EnableKillswitch sent again"},
    {"an engage sent again after the link dropped under the first",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 900);
         c.linksDropped(200);
         c.call("EnableKillswitch", 300, 310);
         c.block(305, true);
     },
     nullptr},
    // An opposite request counts as overtaken only as late as was measured, and a stall's length.
    {"an engage sent again with its opposite 300 ms behind it",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.call("EnableKillswitch", 2000, 2010);
         c.stop(2290);
         c.call("DisableKillswitch", 2300, 2310);
         c.block(2305, false);
     },
     "EnableKillswitch sent again"},
    {"an engage sent again with its opposite 300 ms behind it, the machine stalled 300 ms",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.call("EnableKillswitch", 2000, 2010);
         c.stop(2290);
         c.call("DisableKillswitch", 2300, 2310);
         c.block(2305, false);
         c.record.stalls.emplace_back(kT0 + 2050, 300);
     },
     nullptr},
    // A restart between the block's confirmation and the tunnel's request: the daemon that gets
    // the request is another, which lost the block.
    {"a tunnel requested at a restarted daemon on the block the one before confirmed",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.daemon(40, "stopped");
         c.linksDropped(41);
         c.block(41, false);
         c.daemon(42, "running");
         c.startVpn(50);
         c.call("IsKillswitchEnabled", 51, 52, false);
         c.call("EnableKillswitch", 55, 56);
         c.block(56, true);
     },
     "a tunnel requested under the kill switch before the block was confirmed"},
    // A request within a moment of the act that made the block wanted may have been on its way
    // before it, but not once the program had the block confirmed after the act.
    {"a tunnel requested just after the connect, once the block confirmed then was lost at a restart",
     [](Case& c) {
         c.record.world.front().act = "start";
         c.record.world.front().wish = false;
         World w = c.record.world.front();
         w.atMs = kT0 + 5;
         w.act = "connect";
         w.wish = true;
         c.record.world.push_back(w);
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.daemon(40, "stopped");
         c.block(41, false);
         c.daemon(42, "running");
         c.startVpn(50);
         c.call("EnableKillswitch", 55, 56);
         c.block(56, true);
     },
     "a tunnel requested under the kill switch before the block was confirmed"},
    {"a tunnel request on its way as the connect came, no block confirmed since",
     [](Case& c) {
         c.record.world.front().wish = false;
         c.startVpn(3);
         World w = c.record.world.front();
         w.atMs = kT0 + 0;
         c.record.world.front().atMs = kT0 - 100;
         w.act = "connect";
         w.wish = true;
         c.record.world.push_back(w);
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
     },
     nullptr},
    // A request a restart's drop left on its way, read by the server only once the next process
    // ran: it was sent to the process that ended, whose block was confirmed.
    {"a tunnel request sent to the process a restart ended, its block confirmed",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.daemon(40, "stopped");
         c.linksDropped(40);
         c.block(40, false);
         c.daemon(40, "running");  // back in the same millisecond
         c.call("Execute", 43, std::nullopt, true, {{"commandLine", "tunnel.exe /installtunnelservice x.conf"}});
         c.calls.back().sentToAnEndedProcess = true;
         c.call("IsKillswitchEnabled", 300, 301, false);
         c.call("EnableKillswitch", 305, 306);
         c.block(306, true);
     },
     nullptr},
    {"a tunnel request sent to the process a restart ended, no block confirmed",
     [](Case& c) {
         c.daemon(400, "stopped");
         c.linksDropped(400);
         c.daemon(402, "running");
         c.call("Execute", 403, std::nullopt, true, {{"commandLine", "tunnel.exe /installtunnelservice x.conf"}});
         c.calls.back().sentToAnEndedProcess = true;
         c.call("EnableKillswitch", 605, 606);
         c.block(606, true);
     },
     "a tunnel requested under the kill switch before the block was confirmed"},
    // A daemon still stopping holds its block until it is gone: a request that reached it then
    // found the block confirmed (its loss at the restart is asked for again after).
    {"a tunnel requested at a daemon that is stopping, the confirmed block still up",
     [](Case& c) {
         c.call("EnableKillswitch", 10, 20);
         c.block(15, true);
         c.daemon(40, "stopped");
         c.startVpn(45);
         c.linksDropped(50);
         c.block(50, false);
         c.daemon(52, "running");
         c.call("IsKillswitchEnabled", 300, 301, false);
         c.call("EnableKillswitch", 305, 306);
         c.block(306, true);
     },
     nullptr},
    // The loss told.
    {"a tunnel lost under the program, nothing told",
     [](Case& c) {
         c.loss(0, 0);
         c.connected();
         c.tunnel(1000, "stopped");
         c.shown(1100, CONNECTING);
         c.call("EnableKillswitch", 1200, 1210);
         c.block(1205, true);
     },
     "not told"},
    {"a tunnel lost under the program, another location chosen before the watch could see it",
     [](Case& c) {
         c.loss(0, 0);
         c.connected();
         c.tunnel(1000, "stopped");
         World w = c.record.world.back();
         w.atMs = kT0 + 1200;
         w.act = "location";
         c.record.world.push_back(w);
         c.call("EnableKillswitch", 1205, 1210);
         c.block(1207, true);
         c.shown(1215, DISCONNECTING);
     },
     nullptr},
    {"a tunnel lost under the program, told with the traffic held",
     [](Case& c) {
         c.loss(0, 0);
         c.connected();
         c.tunnel(1000, "stopped");
         c.loss(1100, 2);
         c.shown(1100, CONNECTING);
         c.call("EnableKillswitch", 1200, 1210);
         c.block(1205, true);
     },
     nullptr},
    {"a loss told after the user's stop",
     [](Case& c) {
         c.loss(0, 0);
         c.connected();
         c.stop(1000);
         c.loss(1100, 1);
     },
     "a loss told while no connection is wanted"},
    {"a loss told while the start has not decided (a tunnel it took over went)",
     [](Case& c) {
         World& w = c.record.world.front();
         w.act = "start";
         w.wish = false;
         w.killSwitch = false;
         w.startPending = true;
         c.loss(0, 0);
         c.daemon(500, "stopped");
         c.record.available.emplace_back(kT0 + 505, false);
         c.loss(510, 1);
     },
     nullptr},
    {"the traffic told held while the daemon holds no block",
     [](Case& c) {
         c.loss(0, 0);
         c.connected();
         c.tunnel(1000, "stopped");
         c.loss(1100, 2);
         c.shown(1100, CONNECTING);
         c.call("EnableKillswitch", 1200, 1210, false);
     },
     "the traffic told held while the daemon holds no block"},
};

TEST(ConnectionJudge, SeesEachFaultOfItsRecordAndOnlyThat) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Case c;
        row.write(c);
        const std::string said = c.judged();
        if (row.broken) EXPECT_NE(said.find(row.broken), std::string::npos) << row.name << ": it said\n" << said;
        else EXPECT_EQ(said, "") << row.name;
    }
}

}  // namespace
