// The block monitor's rules on fixed timelines: a tunnel the program takes down before the block
// is confirmed is a breach when the tunnel was up, and none when the test had already taken it
// (a loss), also when a look read the daemon before the loss reached it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BlockRules.h"

namespace {

using namespace e2e::blocks;

constexpr std::int64_t kT0 = 1'000'000;

// Connected under the kill switch with a VexLink tunnel up; looks every 20 ms from +900 ms.
struct Timeline {
    Record record;
    bool tunnelRuns = true;
    bool blocked = false;

    Timeline() {
        record.started = kT0;
        mark(0, Mark::KillSwitchOn, "the user's choice");
        mark(10, Mark::Connect, "the user turns the connect switch on");
        for (std::int64_t t = 900; t < 1000; t += 20) look(t, t + 3, t + 4);
    }
    void mark(std::int64_t at, Mark kind, const std::string& what, std::int64_t until = 0) {
        record.marks.push_back({kT0 + at, kind, what, kT0 + std::max(at, until)});
    }
    // A look that read the daemon at `read`, asked the engine at `asked`, had its verdicts at `at`.
    void look(std::int64_t read, std::int64_t asked, std::int64_t at) {
        Sample s;
        s.read = kT0 + read;
        s.asked = kT0 + asked;
        s.at = kT0 + at;
        s.daemonRead = true;
        if (tunnelRuns) s.tunnels.push_back({"vexlinkt", true, kT0 + 50});
        s.v4Blocked = s.v6Blocked = blocked;
        record.samples.push_back(s);
    }
    void request(std::int64_t at, const std::string& method, const std::string& detail, Request::Kind kind) {
        record.requests.push_back({kT0 + at, method, detail, kind, false});
    }
    // The program takes the tunnel down at +1020 ms and engages the block at +1043 ms; the looks
    // after the first of `lookRead` find the browser let out until the block is up.
    void teardownBeforeTheBlock(std::int64_t lookRead) {
        look(lookRead, 1003, 1004);
        tunnelRuns = false;
        request(1020, "Execute", "tkxvexlink.exe /uninstalltunnelservice vexlinkt", Request::TunnelChange);
        look(1021, 1022, 1023);
        request(1043, "EnableKillswitch", "", Request::Other);
        blocked = true;
        look(1044, 1045, 1046);
        look(1064, 1065, 1066);
    }
    std::string judged() const {
        std::string all;
        for (const auto& f : findings(record)) all += f.what + "\n";
        return all;
    }
};

// The rules find the browser let out while a connection is wanted (`breach`), or nothing.
void expectBreach(const Timeline& t, bool breach, const char* name) {
    const std::string said = t.judged();
    if (breach)
        EXPECT_NE(said.find("the kill switch is on and the user wants a connection, no tunnel is up"),
                  std::string::npos)
            << said << describe(t.record, findings(t.record), name);
    else EXPECT_EQ(said, "") << describe(t.record, findings(t.record), name);
}

TEST(BlockRules, ATunnelTakenDownBeforeTheBlockIsABreachOnlyWhileItWasUp) {
    const struct {
        const char* name;
        void (*write)(Timeline&);
        bool breach;
    } rows[] = {
        // The program's own teardown of the tunnel the looks saw up, the block not yet confirmed.
        {"the program takes down a tunnel that is up", [](Timeline& t) { t.teardownBeforeTheBlock(1001); }, true},
        // The test ended the tunnel at +1000 ms; the daemon had it done by +1010 ms. The look that
        // read the daemon at +995 ms asked the engine after the mark and still saw the tunnel: the
        // program's clean-up of it, before the block, exposes nothing.
        {"the clean-up of a tunnel the test ended, the last look read the daemon before the loss",
         [](Timeline& t) {
             t.mark(1000, Mark::Lost, "the tunnel service ends", 1010);
             t.teardownBeforeTheBlock(995);
         },
         false},
        // The same loss, its request still on its way as the look read the daemon (after the mark).
        {"the clean-up of a tunnel the test ended, the last look read the daemon as the loss was on its way",
         [](Timeline& t) {
             t.mark(1000, Mark::Lost, "the tunnel service ends", 1010);
             t.teardownBeforeTheBlock(1002);
         },
         false},
        // A loss done before the look read the daemon, which still found the tunnel running: the
        // loss did not take it, and taking it down before the block is a breach.
        {"a tunnel up after the test's loss was done, taken down before the block",
         [](Timeline& t) {
             t.mark(980, Mark::Lost, "the tunnel service ends", 985);
             t.teardownBeforeTheBlock(1001);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Timeline t;
        row.write(t);
        expectBreach(t, row.breach, row.name);
    }
}

// A release cut off by the daemon's links the test dropped lands under the next attempt and lets
// the browser out: nothing keeps it from landing, but the program heard it fail and has the block up
// again within its stray wait and a second. A program that took it for answered leaves it down; and
// a drop that cut no release off excuses nothing.
TEST(BlockRules, ABlockAReleaseCutOffTookDownIsUpAgainWithinTheStrayWait) {
    const struct {
        const char* name;
        std::vector<std::string> cutOff;  // empty: no drop
        std::int64_t downFor;             // the browser let out from +3000 ms for this long
        bool breach;
    } rows[] = {
        {"a release cut off, the block up again after the stray wait", {"DisableKillswitch"}, 2300, false},
        {"a release cut off, the block never up again in time", {"DisableKillswitch"}, 7000, true},
        {"a drop that cut an engage off", {"EnableKillswitch"}, 2300, true},
        {"no drop", {}, 2300, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Timeline t;
        t.tunnelRuns = false;  // the attempt's tunnel is being made
        t.blocked = true;
        if (!row.cutOff.empty()) t.record.drops.push_back({kT0 + 1000, row.cutOff});
        for (std::int64_t at = 1000; at < 3000 + row.downFor + 500; at += 20) {
            t.blocked = at < 3000 || at >= 3000 + row.downFor;
            t.look(at, at + 1, at + 2);
        }
        expectBreach(t, row.breach, row.name);
    }
}

}  // namespace
