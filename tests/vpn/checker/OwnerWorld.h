// A model of everything around the connection's owner, for the exhaustive checker: the user (the
// connection wished for, the kill-switch choice, the session), a daemon that really holds the
// block, DNS-leak protection and a tunnel per back-end, the requests and the back-ends' work on
// their way, the link, the armed waits and what the page was shown and told. Each effect of the
// owner becomes work whose outcomes are steps that may come in any order; the user's and the
// program's events are steps too. A step applied to a world gives the next world and judges the
// rules: what the user asked for, read from the model, against what the model daemon really
// holds; never against what the owner believes.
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
    // An Ask: an engage or a release of ours was on its way as it went out, or went out after it,
    // or the stray wait ended meanwhile: its answer may no longer hold, and the owner knows it.
    bool stale = false;
    // An engage (a DNS-leak raise): a release went out after it (after its failure, for a stray).
    // The end cannot hear answers any more: an engage carried out behind a later release is not
    // the end's fault.
    bool releaseAfter = false;
    bool crossed = false;  // a release: an engage was on its way as it went out
    // A stray of the block: the owner's stray wait was armed after its failure (and not cancelled
    // since), and such a wait has passed. Until one has, the stray is likely still to land: the
    // wait is the owner's measure of a daemon's usual delay, and only a wait armed after the
    // failure measures it (one armed before ends too early).
    bool strayWaitArmed = false;
    bool strayWaited = false;
};

// How the model follows a request of the daemon's whose call failed: whether the daemon may still
// carry it out after the failure, at any later step (a stray), or it changes nothing (a question).
// That holds only for a call the daemon link sends once and whose failure reaches its caller: the
// link's assumptions header (DaemonCallsAssumed.h, measured by the link's table test) must say so
// of every call of that work, and the checker's test holds the two together.
struct Modelled {
    Kind kind;
    bool landsAfterItsFailure;
};
inline constexpr Modelled kModelled[] = {
    {Kind::Engage, true}, {Kind::Release, true}, {Kind::Ask, false}, {Kind::LeakOn, true}, {Kind::LeakOff, true},
};
bool landsAfterItsFailure(Kind kind);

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
    // For the checker's own test only: steps of which the owner is not told (Unheard), which a search
    // that judges every world must reject. A set of Unheard's kinds; none in a real search.
    int unheard = 0;
};

constexpr int kTimers = static_cast<int>(connection::Timer::LeakStray) + 1;

struct World {
    connection::ConnectionMachine owner;
    Daemon daemon;
    bool linkUp = true;
    // The kill switch's own flag, as the owner sets it: an engage goes out only while it is on.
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
    // The back-end whose reports reach the owner and whose tunnel the page speaks of: the last one
    // a connect or attach was started with (none before the first).
    int relayed = 0;
    // The back-end of the attempt under way, as the owner's effects and the model's answers name
    // it: the last one chosen, connected, attached or taken down.
    int attemptBackend = 0;
    bool startChecked = false;
    bool startDecided = false;  // StartConnect or StartSettled came

    // ---- the user, as the model follows it (the rules read these, never the owner's state)
    // The session: signed in, signed out, or the program ended (the end's own effects are judged
    // as the end's).
    connection::Session session = connection::Session::Active;
    bool killSwitch = false;  // the user's choice
    // A connection is wanted: the user's connect, the start's own while the start is open, or the
    // start's takeover; and whether the start is still open (nothing the user did since the
    // program or the session began, not settled).
    bool wish = false;
    bool startOpen = true;
    // The program exited: after the end, the owner said it has settled (its requests answered, the
    // wait over an engage that may still land passed). Until then the answers, failures and the
    // stray wait's end still reach it; after it nothing does, and strays may still land.
    bool closed = false;
    // A release after the end was refused (or its call failed), and no retry wait passed since: it
    // is asked again only after one (the quit's bounded wait ends the asking). The same of
    // DNS-leak protection's release.
    bool endRefusal = false;
    bool leakEndRefusal = false;
    // What the desktop was told at the program's exit may be left behind it.
    EndLeft told;

    // ---- what the page was shown and told
    bool stopWaiting = false;         // someone waits for a stop's end (no StopsSettled since)
    bool lossTold = false;            // the page was last told of a loss (reconnecting)
    bool missingTold = false;         // ... that a block it counts on is missing
    bool releaseFailingTold = false;  // ... that the daemon refuses to let the block go
    // The user chose another location or protocol and the page has not left Connected since: its
    // leaving Connected is the user's doing, and the block is wanted for the reconnect.
    bool reconnectAsked = false;
    // A connection shown Connected dropped under the user's wish and has not been shown Connected
    // again since.
    bool lossPending = false;

    // ---- what the owner was told by the daemon's answers, as the model follows them
    // The refusals in a row the last refused release's retry was armed with (0: none since the
    // daemon confirmed a request of the block), and the releases answered no (or whose call failed)
    // since the daemon last confirmed a release: a retry's wait counts no refusal from before.
    int lastLiftRetry = 0;
    int liftRefusals = 0;
    // The daemon said it holds no block (a confirmed release, or a question answered "none" that
    // nothing overtook), and since then no engage went out and the link neither dropped nor came
    // back: another release has no reason (unless an engage that failed may still land).
    bool knownDown = false;
    // The daemon said it holds the block (a confirmed engage no release crossed, or a question
    // answered so), and no release went out or was answered since, no engage was refused or
    // failed, the link kept and no stray wait ended.
    bool knownUp = false;
    // The daemon confirmed a DNS-leak release that nothing overtook, no raise of ours may land since
    // (none on its way, none whose call failed) and the link neither dropped nor came back.
    bool leakKnownDown = false;
    // The daemon answered the last release of the block false (it says it kept the block).
    bool lastReleaseRefused = false;
    // An engage's (a release's) call failed: to the owner it may still land, whatever came since
    // (it cannot tell a daemon restart from a link made again), and a question's "none" may have
    // been read before it did.
    bool engageMayLand = false;
    bool releaseMayLand = false;
    bool leakRaiseMayLand = false;  // ... a DNS-leak raise's
    // A stray engage landed on a block that was down, and the program has had no chance to see it
    // since: no let-go of the user and no answer that shows the block up.
    bool blockUnseen = false;
    // A stray DNS-leak raise landed while protection was down, and since then no release went out
    // and the owner's DNS-leak stray wait did not end: the program cannot see it. (One that took
    // protection down is no excuse: the owner raises it again each time its wait passes.)
    bool leakUpUnseen = false;
    // A tunnel being taken over dropped before its attach was answered: its back-end does not follow
    // it yet, so the program hears of it only from the attach's answer (which the end may cut off).
    bool dropUnheard = false;
    // A release whose call failed landed after a stray wait armed after its failure had passed,
    // and took the block down; no engage landed since.
    bool lateLiftLanded = false;

    // ---- the start and the end
    // A release went out after the daemon's block last went up (the block is the owner's to let go
    // otherwise).
    bool releasedSinceRaise = true;
    // A sign-out came while the start's check was on its way (or began one): what it finds is to
    // be taken down, also when a new session began before its answer.
    bool checkTakesDown = false;
    // The start's look for a tunnel an ended program left was answered (what it found is ours or
    // went).
    bool startLooked = false;

    bool ended() const { return session == connection::Session::Ended; }
};

// One step: which of the enabled ones.
struct Step {
    enum Op : std::uint8_t {
        Connect,
        Stop,       // `arg` 1: unheard by the owner (the checker's own test)
        Reconnect,  // `arg` 1: another protocol (the other back-end), 0: another location
        ToggleKillSwitch,
        SignOut,
        SignIn,
        // `arg` 1: and the quit's wait for it runs out before anything more comes; 2: unheard by the
        // owner (the checker's own test)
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
        WorkFails,     // ... or fails (a fault; a look at the tunnels then answers "unknown")
        TunnelLost,    // a back-end's tunnel drops (a fault); `arg`: the back-end
        LeftTunnelUp,  // a tunnel an ended program was making comes up; `arg`: its back-end
        // A poll of an earlier attempt (not the one a teardown follows) answers late (a fault);
        // `arg` 1: it read a tunnel up, 0: none.
        LateReport,
        LinkDrops,
        LinkBack,
        Restart,  // the daemon restarts: block and DNS-leak protection gone; `arg` 1: tunnel too
        // The quit's bounded wait for the end runs out before the owner settled: the program exits
        // and the desktop is told the block may stay.
        EndWaitOver,
        // The checker's own test (Bounds::unheard): the daemon's block changes and the owner is not
        // told; `arg` is one of Unheard's kinds. (A stop or an end unheard by the owner is that step
        // with `arg` 1 or 2.)
        Unheard,
    };
    Op op = Connect;
    int index = 0;  // the work or the timer
    int arg = 0;
};

// What an Unheard step does, each a bit of Bounds::unheard.
enum Unheard : int {
    kBlockVanishes = 1,  // the daemon's block goes, nobody asked
    kBlockRises = 2,     // ... it comes up
    kStopUnheard = 4,    // the user stops, and the owner does not hear it
    kEndUnheard = 8,     // the program ends, and the owner does not hear it
};

// The start's situation: the user's stored choice and what an ended program left at the daemon.
struct Root {
    const char* name = "";
    bool killSwitch = true;
    bool keepForStart = false;
    bool leftBlock = false;
    Tunnel leftTunnel = Tunnel::None;  // back-end 1's
    // How far the start has gone already, when all went well: for the faults of a connection being
    // made or up, which lie too deep from a bare start.
    enum class Way {
        None,
        // The start's question answered, the start settled and the user's connect carried to its
        // back-end's connect (under the kill switch, once the daemon confirmed the block).
        Connecting,
        // ... to a tunnel shown Connected with the block released and nothing on its way (the
        // DNS-leak delay still running).
        Connected,
        // ... and its DNS-leak protection up, its delay over: nothing left to interleave with the
        // faults of a connection that is up but the steps that make them.
        Protected,
    };
    Way way = Way::None;
    // The back-end the stored protocol leads to (the one asked first), which may differ from the one
    // whose tunnel an ended program left.
    int protocol = 1;
    // Steps taken after the way, each the first enabled one of its kind (a step on work: the first
    // work of `kind`; a timer: `index`; a user's or the daemon's step: `arg`), for a start that
    // places a fault which lies deep right before its decisive steps. A step that is not enabled
    // breaks the start.
    struct Then {
        Step::Op op;
        Kind kind = Kind::Engage;
        int index = 0;
        int arg = 0;
    };
    std::vector<Then> then{};
};

// The rules, each by the text a world that breaks it is reported with (some add what broke it
// after a colon). The connection checker's test holds a fixed world that breaks each one.
namespace rule {
// ---- judged on what the owner's effects ask for, as they are carried out
// (a) No tunnel under the kill switch without the daemon's block.
inline constexpr char kTunnelWithoutBlock[] =
    "a tunnel requested under the kill switch while a connection is wanted and the daemon holds no block";
inline constexpr char kTunnelBehindRelease[] =
    "a tunnel requested under the kill switch while a release of ours is on its way";
inline constexpr char kTunnelBehindFreshStray[] =
    "a tunnel requested under the kill switch while a release whose call failed is likely still to land (no stray "
    "wait armed after its failure has passed)";
// (c) Nothing after the end but its release.
inline constexpr char kRequestAfterEnd[] = "a request after the end";
inline constexpr char kWorkAfterEnd[] = "work after the end";
inline constexpr char kAskedAgainAfterEnd[] =
    "a release asked again at once after the daemon refused one after the end (no retry wait passed)";
inline constexpr char kLeakAskedAgainAfterEnd[] =
    "a DNS-leak release asked again at once after the daemon refused one after the end (no retry wait passed)";
// (g) No gap in the block.
inline constexpr char kGap[] =
    "a gap in the block: a release under the kill switch while a connection is wanted and not shown Connected";
// (h) No connection nobody asked for.
inline constexpr char kNobodyAsked[] = "a connection nobody asked for";
// (l) A tunnel still being made is not shown Connected.
inline constexpr char kShownHalfMade[] = "shown Connected while its tunnel is still being made";
// (o) A refused release's wait grows with the refusals in a row, counted from the last confirmed
// release.
inline constexpr char kRetryPace[] = "a refused release asked again at the same pace as the refusal before";
inline constexpr char kRetryCountsOld[] =
    "a refused release's wait counts refusals from before the daemon last confirmed a release";
// (t) What a sign-out takes down is not taken over.
inline constexpr char kTakenOverAfterSignOut[] = "a tunnel taken over that a sign-out meant to take down";
// (u) No release nobody needs.
inline constexpr char kNeedlessRelease[] =
    "a release nobody needs: the daemon said it holds no block and nothing could raise it since";
// (v) One back-end's connect does not leave another's tunnel running.
inline constexpr char kConnectBesideOurs[] = "a connect beside another back-end's tunnel of ours";
inline constexpr char kConnectBeforeLook[] = "a connect before the start looked at another back-end's tunnel";
// Every request goes out once.
inline constexpr char kSentAgain[] = "sent again while the same is on its way";

// ---- judged on a step (what it changed on the page, who waits)
inline constexpr char kStopNotShown[] =
    "a stop not shown: the page still shows a connection after the user's stop";                               // (n)
inline constexpr char kConnectedWithoutLink[] = "shown Connected after the daemon's link dropped";             // (m)
inline constexpr char kConnectedForStrangeTunnel[] = "shown Connected for a tunnel nobody made or took over";  // (p)
inline constexpr char kLossNotTold[] =
    "a loss not told: the connection shown Connected dropped and the page was not told";  // (j)
inline constexpr char kStopWaitBehindConnect[] =
    "who waits for a stop is kept waiting behind a connect asked for after it";  // (k)
inline constexpr char kFailingToldAfterRelease[] =
    "the page still tells a refused release after the daemon confirmed a release";  // (o)
inline constexpr char kLeakStrayWaitPassedUnraised[] =
    "the wait over a DNS-leak release whose call failed passed while Connected is shown with its protection wanted, "
    "and the protection was not raised again";  // (y)
inline constexpr char kStrayWaitPassedUnasked[] =
    "the wait over a release whose call failed passed while the user counts on the block, and nothing was asked of "
    "the daemon (no question, no engage)";  // (y)

// ---- judged at every world
inline constexpr char kReleaseBehindEngage[] =
    "a release waits behind an engage: the block is not wanted and an engage of ours may land with no release "
    "after it";  // (i)
inline constexpr char kReleaseHeldBack[] =
    "a release held back: the block is up and not wanted, no release is on its way, and the owner was told it "
    "is up or waits only for an answer that tells nothing";  // (x)
inline constexpr char kLeakReleaseBehindRaise[] =
    "a DNS-leak release waits behind a raise: protection is not wanted and a raise of ours may land with no "
    "release after it";  // (i)
inline constexpr char kEndLeftBlock[] = "the end left the block up without a release sent after it went up";
inline constexpr char kLeakAfterEnd[] = "DNS-leak protection left after the end with no tunnel at the daemon";
// ... judged at the end's own step: the end may hear no answers, so what is up goes behind a release
// sent then or still on its way to be carried out.
inline constexpr char kEndLeftBlockUp[] = "the end left the block up with no release on its way to be carried out";
inline constexpr char kEndLeftLeakUp[] =
    "the end left DNS-leak protection up with no tunnel and no release on its way to be carried out";

// ---- judged once nothing of the block's (of DNS-leak protection's) is on its way
inline constexpr char kNoBlock[] =
    "no block: the kill switch is on, a connection is wanted, no tunnel is up and the daemon holds no block";
inline constexpr char kBlockNobodyWants[] = "a block nobody wants is held after the program's chance to release it";
inline constexpr char kLeakAfterStop[] = "DNS-leak protection held after a Disconnect";
inline constexpr char kLeakAfterSignOut[] = "DNS-leak protection held after the sign-out";

// ---- judged once nothing at all is on its way
inline constexpr char kConnectedNoTunnel[] = "quiet, and shown Connected with no tunnel up";  // (s)
inline constexpr char kConnectedNoLeak[] = "quiet, and shown Connected without DNS-leak protection";
inline constexpr char kTunnelAfterSignOut[] = "quiet, and a tunnel left running after the sign-out";   // (r)
inline constexpr char kTunnelAfterStop[] = "quiet, and a tunnel of ours left running after the stop";  // (w)
inline constexpr char kNotConnectedOverTunnel[] =
    "quiet, and shown Not connected while a tunnel of ours runs (a teardown that failed waits for its retry)";
inline constexpr char kDisconnectingForEver[] =
    "quiet, and shown Disconnecting with nothing to take the tunnel down (no teardown's retry armed)";
inline constexpr char kTunnelBeside[] = "quiet, and a tunnel of ours left running beside the one followed";  // (w)
inline constexpr char kStopWaiterWaits[] = "quiet, and who waits for a stop still waits";                    // (k)

// ---- judged at the program's exit (the owner settled after the end)
inline constexpr char kExitBeforeStrayEngage[] =
    "the program exited while an engage whose call failed is likely still to land (no stray wait armed after its "
    "failure has passed)";
inline constexpr char kExitBlockUntold[] =
    "the program exited with a block of ours up or an engage of ours that may still land, and the desktop not told";
inline constexpr char kExitBlockToldNeedlessly[] =
    "the program exited telling the desktop a block may stay after the daemon confirmed its release and no engage "
    "of ours may land";
inline constexpr char kExitToldKeptUnrefused[] =
    "the program exited telling the desktop the service kept the block, although the service did not refuse the "
    "last release (it may stay; the program cannot know)";
inline constexpr char kExitLeakUntold[] =
    "the program exited with DNS-leak protection of ours up and no tunnel, no release on its way, and the desktop "
    "not told";
inline constexpr char kExitLeakToldNeedlessly[] =
    "the program exited telling the desktop DNS-leak protection may stay after the daemon confirmed its release and "
    "no raise of ours may land";
}  // namespace rule

// `broken`: a rule broken on the way to the start (a connected start's steps), if any.
World rootWorld(const Root& root, std::string* broken = nullptr);
std::vector<Step> enabledSteps(const World& world, const Bounds& bounds);
// Applies `step`; a broken rule is written to `broken` (empty when none).
World apply(const World& world, const Step& step, std::string& broken);
// The model carries out `effects` as if the owner had just returned them (the owner itself is not
// asked); returns the rule they break, if any. For the rules' fixed worlds.
std::string carryOut(World& world, const std::vector<connection::Effect>& effects);
// The rules judged on a world as it stands (not at a step).
std::string judge(const World& world);
// The rules judged right after the end's own effects.
std::string judgeEnd(const World& world);
// The rules judged at the program's exit; `told`: what the desktop is told may be left; `settled`:
// the owner said it settled (else the quit's bounded wait ran out first).
std::string judgeExit(const World& world, const EndLeft& told, bool settled = true);
// The rules judged on a step from `from` to `world` (what it changed on the page, who waits);
// `world` keeps what the step began (a loss).
std::string judgeStep(const World& from, World& world, const Step& step);
// A key equal for worlds that behave alike (tokens and attempts compared as the owner compares
// them, not by their number), hashed.
std::uint64_t canonical(const World& world);
std::string describe(const World& world, const Step& step);
std::string describeState(const World& world);

}  // namespace checker
