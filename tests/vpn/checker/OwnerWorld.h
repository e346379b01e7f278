// A model of everything around the connection's owner, for the exhaustive checker: a daemon that
// really holds the block, DNS-leak protection and a tunnel per back-end, the requests and the
// back-ends' work on their way, the link, the armed waits and what the page was shown. Each effect of the owner
// becomes work whose outcomes are steps that may come in any order; the user's and the program's
// events are steps too. A step applied to a world gives the next world and judges the rules
// against what the model daemon really holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vpn/owner/ConnectionMachine.h"

namespace checker {

// The work an effect leaves on its way.
enum class Kind : std::uint8_t { Engage, Release, Ask, LeakOn, LeakOff, Prepare, Connect, Attach, Teardown, Check };

enum class Stage : std::uint8_t {
    Sent,     // not yet carried out; its answer is owed
    Carried,  // carried out (an Ask: read); its answer is owed
    Stray,    // its call failed and was answered so, but the daemon may still carry it out
    Doomed,   // the daemon restarted before carrying it out: only its failure is left to tell
    Making,   // a connect: the back-end is making the tunnel
};

struct Work {
    Kind kind = Kind::Engage;
    Stage stage = Stage::Sent;
    std::uint64_t attempt = 0;
    int backend = 0;
    bool value = false;      // an Ask: what it read; a Check: whether it is the start's
    bool overtaken = false;  // the opposite request went out after it, or the link came back since
    // An engage: a release went out after it (after its failure, for a stray). The end cannot
    // hear answers any more: an engage carried out behind a later release is not the end's fault.
    bool releaseAfter = false;
    bool crossed = false;  // a release: an engage was on its way as it went out
};

enum class Tunnel : std::uint8_t { None, Making, Up };

// The back-ends a protocol choice leads to (their implementation ids are 1 and 2).
constexpr int kBackends = 2;

// One back-end's tunnel at the daemon.
struct Slot {
    Tunnel tunnel = Tunnel::None;
    std::uint64_t attempt = 0;  // the attempt whose connect or attach follows it
    // Made by a connect of ours or taken over by an attach of ours (not one an ended program left
    // running that nobody took over).
    bool ours = false;
};

struct Daemon {
    bool block = false;
    bool leak = false;
    // A tunnel per back-end: a connect replaces only its own back-end's tunnel, a teardown takes
    // down only its own, so a tunnel of one back-end runs on beside another's.
    std::array<Slot, kBackends> tunnels{};
    Slot& tunnel(int backend) { return tunnels[backend == 2 ? 1 : 0]; }
    const Slot& tunnel(int backend) const { return tunnels[backend == 2 ? 1 : 0]; }
    bool anyTunnel() const {
        for (const Slot& t : tunnels)
            if (t.tunnel != Tunnel::None) return true;
        return false;
    }
};

// How far one run may go: the user's and the program's events, and the faults (requests refused,
// failed, carried out of order; the link dropped; the daemon restarted; a back-end's failure or
// loss).
struct Bounds {
    int userEvents = 3;
    int faults = 2;
    // Another protocol chosen (one of the user's events): the next attempt's back-end is the
    // other one. At most this many in a run, and only while Connected is shown unless
    // `protocolAnywhere`.
    int protocolChanges = 0;
    bool protocolAnywhere = false;
};

// The start's situation: the user's stored choice and what an ended program left at the daemon.
struct Root {
    const char* name = "";
    bool killSwitch = true;
    bool keepForStart = false;
    bool leftBlock = false;
    Tunnel leftTunnel = Tunnel::None;  // back-end 1's
    // The start's question answered, the start settled, and the user's connect carried through to
    // a tunnel shown Connected with the block released and nothing on its way (the DNS-leak delay
    // still running): for the faults of a connection that is up, which lie too deep from a bare
    // start.
    bool connected = false;
};

constexpr int kTimers = static_cast<int>(connection::Timer::LeakStray) + 1;

struct World {
    connection::ConnectionMachine owner;
    Daemon daemon;
    bool linkUp = true;
    bool switchEnabled = false;
    PROTOCOL_STATUS shown = DISCONNECTED;
    std::vector<Work> work;  // in the order it was sent
    std::array<std::optional<std::uint64_t>, kTimers> timers{};
    int userEvents = 0;
    int faults = 0;
    // The back-end the stored protocol leads to: the next attempt's choice, and the one the
    // running-tunnel check asks first.
    int protocol = 1;
    int protocolChanges = 0;
    // The back-end whose reports reach the owner: the last one a connect or attach was started
    // with (none before the first).
    int relayed = 0;
    bool startChecked = false;
    bool startDecided = false;  // StartConnect or StartSettled came
    bool ended = false;
    // A release went out after the daemon's block last went up (the block is the owner's to let go
    // otherwise).
    bool releasedSinceRaise = true;
    // What the user asked for, as the model follows it: a connection (the user's connect, the
    // start's own while the start is open, or the start's takeover), and whether the start is
    // still open (nothing the user did since the program or the session began, not settled).
    bool wish = false;
    bool startOpen = true;
    bool stopWaiting = false;  // someone waits for a stop's end (no StopsSettled since)
    bool lossTold = false;     // the page was last told of a loss (reconnecting)
    // The user chose another location or protocol and the page has not left Connected since: its
    // leaving Connected is the user's doing.
    bool reconnectAsked = false;
    // A connection shown Connected dropped under the user's wish and has not been shown Connected
    // again since.
    bool lossPending = false;
    // The refusals in a row the last refused release's retry was armed with (0: none since the
    // daemon confirmed a request of the block).
    int lastLiftRetry = 0;
    // The daemon confirmed a release of the block, and since then no engage went out, none was
    // left to land and the daemon's link neither dropped nor restarted: another release has no
    // reason.
    bool releaseConfirmed = false;
    // An engage's call failed and its stray wait has not ended: to the owner it may still land.
    bool strayEngage = false;
    // A sign-out came while the start's check was on its way (or began one): what it finds is to
    // be taken down, also when a new session began before its answer.
    bool checkTakesDown = false;
    // The start's look for a tunnel an ended program left was answered (what it found is ours or
    // went).
    bool startLooked = false;
};

// One step: which of the enabled ones.
struct Step {
    enum Op : std::uint8_t {
        Connect,
        Stop,
        Reconnect,  // `arg` 1: another protocol (the other back-end), 0: another location
        ToggleKillSwitch,
        SignOut,
        SignIn,
        End,
        StartCheck,
        StartConnect,
        StartSettled,
        TimerDue,
        Carry,         // the daemon carries the request out (out of order: a fault)
        AnswerYes,     // a carried request is confirmed
        AnswerNo,      // answered false, carried out or not (a fault)
        FailCall,      // the call fails, carried out or not (a fault unless the link is down)
        StrayLands,    // a failed call is carried out after all
        StrayLost,     // ... or never
        WorkDone,      // a back-end's or the attempt's work succeeds
        WorkFails,     // ... or fails (a fault)
        TunnelLost,    // a back-end's tunnel drops (a fault); `arg`: the back-end
        LeftTunnelUp,  // a tunnel an ended program was making comes up; `arg`: its back-end
        // A poll of an earlier attempt (not the one a teardown follows) answers late (a fault);
        // `arg` 1: it read a tunnel up, 0: none.
        LateReport,
        LinkDrops,
        LinkBack,
        Restart,  // the daemon restarts: block and DNS-leak protection gone; `arg` 1: tunnel too
    };
    Op op = Connect;
    int index = 0;  // the work or the timer
    int arg = 0;
};

// `broken`: a rule broken on the way to the start (a connected start's steps), if any.
World rootWorld(const Root& root, std::string* broken = nullptr);
std::vector<Step> enabledSteps(const World& world, const Bounds& bounds);
// Applies `step`; a broken rule is written to `broken` (empty when none).
World apply(const World& world, const Step& step, std::string& broken);
// The rules judged on a world as it stands (not at a step).
std::string judge(const World& world);
// The rules judged on a step from `from` to `world` (what it changed on the page, who waits);
// `world` keeps what the step began (a loss).
std::string judgeStep(const World& from, World& world, const Step& step);
// The block's requests judged against what the user asked for (before the end).
std::string judgeBlockRequests(const World& world);
// A key equal for worlds that behave alike (tokens and attempts compared as the owner compares
// them, not by their number).
std::string canonical(const World& world);
std::string describe(const World& world, const Step& step);
std::string describeState(const World& world);

}  // namespace checker
