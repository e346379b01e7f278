// The kill switch's promise as rules over a block monitor's timeline (BlockMonitor.h): what the
// looks found (the daemon simulator's tunnels, the filtering engine's verdicts), what the user did
// or the test made happen, what the program showed and the requests the daemon received. The
// monitor records the timeline as the program runs; `findings` judges it, also a fixed one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace e2e::blocks {

// What the user did or the test made happen, as the rules read it.
enum class Mark {
    KillSwitchOn,   // the user's choice from now on
    KillSwitchOff,  //
    Connect,        // the user wants a connection (page, tray, a start that connects)
    Lost,           // the tunnel or the daemon goes away under the program (the test does it)
    Release,        // the user lets go: disconnects, signs out, quits
    Ended,          // the program ended without letting go (killed): nothing is due either way
    Note,           // anything else worth reading in the timeline
};

struct Tunnel {
    std::string name;
    bool running = false;
    std::int64_t upFrom = 0;  // its first handshake / CONNECTED (may lie ahead); 0: not on its way
};

// One look. Its times are system-clock milliseconds.
struct Sample {
    // When the daemon's state was asked for: the tunnels below are of some moment between this
    // and `asked`.
    std::int64_t read = 0;
    // When the engine was first asked (IPv4), and when its last answer (IPv6) was in: on a
    // loaded machine a look may take hundreds of milliseconds, and each verdict tells of some
    // moment between the two. A rule counts a verdict against it only when the rule's premise
    // held before `asked` and still held at `at` (a tunnel's coming up is read against `at`).
    std::int64_t asked = 0;
    std::int64_t at = 0;
    bool v4Blocked = false, v6Blocked = false;
    bool daemonRead = false;
    std::vector<Tunnel> tunnels;
    int killSwitchPid = 0, dnsLeakPid = 0;
    std::string v4Explain, v6Explain;
};

struct Marked {
    std::int64_t at;
    Mark kind;
    std::string what;
    // When what the mark tells of had surely happened (a loss the test asked the daemon for is
    // done once the daemon answered); `at` when the mark is the moment itself.
    std::int64_t until = 0;
};

struct Shown {
    std::int64_t at;
    std::string text;
};

struct Request {
    std::int64_t at;
    std::string method, detail;
    enum Kind { TunnelChange, Query, Release, Other } kind;
    bool makesTunnel = false;  // a TunnelChange that installs or starts one (else takes one down)
};

// The daemon's links dropped by the test, with the calls then on their way: their callers hear a
// failure, and the daemon may still carry each out, however late.
struct Drop {
    std::int64_t at;
    std::vector<std::string> cutOff;  // the calls' names
};

struct Finding {
    std::int64_t from, to;
    std::string what;
};

struct Record {
    std::int64_t started = 0;                                     // the timeline's zero
    std::vector<Sample> samples;                                  // oldest first
    std::vector<Marked> marks;                                    // by `at`
    std::vector<Shown> shown;                                     // oldest first
    std::vector<Request> requests;                                // by `at`
    std::vector<std::pair<std::int64_t, std::int64_t>> restarts;  // when the daemon was stopped and back
    std::vector<Drop> drops;                                      // oldest first
};

// The moments the promise broke, oldest first.
std::vector<Finding> findings(const Record& record);
// The readable timeline (marks, what the program showed, the daemon's requests and state, the
// engine's verdicts) with the findings in it.
std::string describe(const Record& record, const std::vector<Finding>& found, const std::string& scenario);
// `at` as seconds since the timeline's zero ("+  1.234 s").
std::string clock(const Record& record, std::int64_t at);

}  // namespace e2e::blocks
