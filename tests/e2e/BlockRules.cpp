#include "BlockRules.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace e2e::blocks {

namespace {

// How long a block may stay up once the release is due (see findings()).
constexpr std::int64_t kReleaseMs = 1000;
// How long the program counts a request whose call failed as one the daemon may still carry out
// (VPN control's stray wait): once it has passed, the block a wanted connection counts on is
// confirmed again.
constexpr std::int64_t kStrayWaitMs = 5000;

const char* verdictText(bool blocked) { return blocked ? "BLOCK" : "PERMIT"; }

const char* markName(Mark kind) {
    switch (kind) {
        case Mark::KillSwitchOn:
            return "kill switch on";
        case Mark::KillSwitchOff:
            return "kill switch off";
        case Mark::Connect:
            return "wants a connection";
        case Mark::Lost:
            return "lost";
        case Mark::Release:
            return "lets go";
        case Mark::Ended:
            return "program ended";
        case Mark::Note:
            break;
    }
    return "note";
}

// A tunnel of the daemon is up at the i-th look: by the daemon's state read just before it or
// just after it, running with its handshake (or CONNECTED) no later than the look. Reading the
// state either side errs towards "up", so that a tunnel that came up between two reads, and a
// block released for it, never count as a breach; a breach lasting two looks is still caught.
bool upAt(const Record& rec, std::size_t i) {
    const std::int64_t at = rec.samples[i].at;
    for (std::size_t j = i; j <= i + 1 && j < rec.samples.size(); ++j)
        for (const auto& t : rec.samples[j].tunnels)
            if (t.running && t.upFrom != 0 && t.upFrom <= at) return true;
    return false;
}

// Whether a tunnel was up at the last look before `at`: taking down a tunnel that is not up (the
// clean-up of one lost or left from before) exposes nothing. A loss the test made before `at` and
// not yet done when that look asked the daemon took the tunnel the look saw: the look may have
// read the daemon before the loss reached it (the mark comes first, the daemon's answer to the
// test after), and the program may learn of it, and clean up, before the next look.
bool upBefore(const Record& rec, std::int64_t at) {
    std::size_t last = rec.samples.size();
    for (std::size_t i = 0; i < rec.samples.size() && rec.samples[i].at < at; ++i) last = i;
    if (last >= rec.samples.size()) return false;
    for (const auto& m : rec.marks)
        if (m.kind == Mark::Lost && m.at <= at && std::max(m.at, m.until) >= rec.samples[last].read) return false;
    return upAt(rec, last);
}

// The rules, on the recorded timeline.
//
// 1. Protection: while the kill switch is on and the user wants a connection, no look may find
//    the browser let out while no tunnel is up, once the attempt is under way. "Under way" is
//    what the program can be held to: from the first request of this attempt that makes a
//    tunnel, or takes down one that is up (the block must be confirmed before it), or from the
//    first block of the kill switch seen in it (a block once up stays until the tunnel is up). The attempt begins at
//    the user's connect and again at a loss the test causes: the program cannot know of a loss before it looks, and the
//    row checks separately that it does. A release whose call failed as the test dropped the daemon's links (the
//    release was on its way) may be carried out by the daemon at any later time, and take the block down under the
//    next attempt: nothing the program does can keep it from landing, but it heard the failure, so it confirms the
//    block again once its stray wait has passed, and after that each time the wait passes again. Let out from the
//    first look after such a drop, the browser may stay so for the stray wait and the time a release has; longer,
//    the program never put the block back (it took the release for carried out).
// 2. Release: once the user let go (disconnected, signed out, quit), no block may be up more
//    than 1 s after the release was due. On a loaded machine the program may take long to get
//    there and the daemon to end its firewall programs, and neither is what the rule is about:
//    the release is due from when the program visibly settled (the page after the disconnect,
//    the sign-in page, its end), when that was later than the user's action; and when the
//    daemon received a release (DisableKillswitch, DisableDnsLeakProtection) within that second,
//    its 1 s counts from the request. A release the program never sends, sends late, or a block
//    put up again afterwards (a retry outliving a sign-out) still breaks it.
}  // namespace

std::vector<Finding> findings(const Record& rec) {
    std::vector<Finding> found;
    // A breach over consecutive looks is one finding.
    std::int64_t previousLook = 0;
    auto add = [&found, &previousLook](std::int64_t at, const std::string& what) {
        if (!found.empty() && found.back().what == what && found.back().to == previousLook) found.back().to = at;
        else found.push_back({at, at, what});
    };
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    for (std::size_t i = 0; i < rec.samples.size(); previousLook = rec.samples[i++].asked) {
        const Sample& s = rec.samples[i];
        bool killSwitch = false, wants = false;
        std::int64_t attemptFrom = kNever;
        // Turned on while a connection is wanted, the block is due within the time a release has.
        std::int64_t turnedOnDuringAttempt = 0;
        for (const auto& m : rec.marks) {
            if (m.at > s.asked) break;
            if (m.kind == Mark::KillSwitchOn || m.kind == Mark::KillSwitchOff)
                killSwitch = m.kind == Mark::KillSwitchOn;
            if (m.kind == Mark::KillSwitchOn) turnedOnDuringAttempt = wants ? m.at : 0;
            if (m.kind == Mark::Connect) wants = true;
            if (m.kind == Mark::Release || m.kind == Mark::Ended) wants = false;
            if (m.kind == Mark::Connect || m.kind == Mark::Lost) attemptFrom = m.at;
        }
        if (!killSwitch || !wants || (s.v4Blocked && s.v6Blocked) || upAt(rec, i)) continue;
        // The verdicts tell of some moment of the look: the user letting go or turning the switch
        // off meanwhile may have come first.
        const bool letGoDuringTheLook = std::any_of(rec.marks.begin(), rec.marks.end(), [&s](const Marked& m) {
            return m.at > s.asked && m.at <= s.at &&
                   (m.kind == Mark::Release || m.kind == Mark::Ended || m.kind == Mark::KillSwitchOff);
        });
        if (letGoDuringTheLook) continue;
        if (turnedOnDuringAttempt != 0 && s.asked <= turnedOnDuringAttempt + kReleaseMs) continue;
        // A daemon that stops takes its firewall program with it: the program puts the block up
        // again once the daemon is back, within the time a release has.
        const bool restarting = std::any_of(rec.restarts.begin(), rec.restarts.end(), [&s](const auto& r) {
            return s.at >= r.first && s.asked <= r.second + kReleaseMs;
        });
        if (restarting) continue;
        // The latest request that put the attempt under way, else the first block seen in it.
        std::string why;
        for (const auto& r : rec.requests)
            if (r.kind == Request::TunnelChange && r.at >= attemptFrom && r.at < s.asked &&
                (r.makesTunnel || upBefore(rec, r.at)))
                why = "its attempt reached the daemon with " + r.method + (r.detail.empty() ? "" : " " + r.detail) +
                      " at " + clock(rec, r.at);
        // The kill switch's block holds both families (DNS-leak protection alone blocks IPv6).
        for (std::size_t j = 0; why.empty() && j < i; ++j)
            if (rec.samples[j].asked >= attemptFrom && rec.samples[j].v4Blocked && rec.samples[j].v6Blocked)
                why = "the block was up at " + clock(rec, rec.samples[j].asked);
        if (why.empty()) continue;
        // The stretch of looks that let the browser out, up to this one: begun after a drop that cut a
        // release off, it is excused for the stray wait and a release's time.
        std::size_t first = i;
        while (first > 0 && !(rec.samples[first - 1].v4Blocked && rec.samples[first - 1].v6Blocked)) --first;
        const bool strayRelease = std::any_of(rec.drops.begin(), rec.drops.end(), [&](const Drop& d) {
            return d.at <= rec.samples[first].asked &&
                   std::find(d.cutOff.begin(), d.cutOff.end(), "DisableKillswitch") != d.cutOff.end() &&
                   s.asked <= rec.samples[first].asked + kStrayWaitMs + kReleaseMs;
        });
        if (strayRelease) continue;
        add(s.asked, std::string("the kill switch is on and the user wants a connection, no tunnel is up (") + why +
                         "), and the browser's " +
                         (!s.v4Blocked && !s.v6Blocked ? "IPv4 and IPv6 flows are"
                          : !s.v4Blocked               ? "IPv4 flow is"
                                                       : "IPv6 flow is") +
                         " let out");
    }

    for (std::size_t k = 0; k < rec.marks.size(); ++k) {
        if (rec.marks[k].kind != Mark::Release) continue;
        const std::int64_t action = rec.marks[k].at;
        std::int64_t due = action, until = kNever;
        for (std::size_t n = k + 1; n < rec.marks.size(); ++n) {
            if (rec.marks[n].kind == Mark::Connect) {
                until = rec.marks[n].at;
                break;
            }
            if (rec.marks[n].kind == Mark::Note && rec.marks[n].what.rfind("settled: ", 0) == 0 && due == action)
                due = rec.marks[n].at;
        }
        std::int64_t from = due;
        for (const auto& r : rec.requests)
            if (r.kind == Request::Release && r.at >= action && r.at <= due + kReleaseMs) from = std::max(from, r.at);
        const std::int64_t deadline = from + kReleaseMs;
        previousLook = 0;
        for (std::size_t i = 0; i < rec.samples.size(); previousLook = rec.samples[i++].asked) {
            const Sample& s = rec.samples[i];
            if (s.asked > deadline && s.at < until && (s.v4Blocked || s.v6Blocked))
                add(s.asked, "the user let go (" + rec.marks[k].what + ", due from " + clock(rec, due) +
                                 ") and no attempt runs, but a block is still up more than 1 s later: IPv4 " +
                                 verdictText(s.v4Blocked) + ", IPv6 " + verdictText(s.v6Blocked));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.from < b.from; });
    return found;
}

std::string clock(const Record& rec, std::int64_t at) {
    char text[32];
    std::snprintf(text, sizeof text, "%+7.3f s", static_cast<double>(at - rec.started) / 1000.0);
    return text;
}

std::string describe(const Record& rec, const std::vector<Finding>& found, const std::string& scenario) {
    struct Line {
        std::int64_t at;
        int order;
        std::string text;
    };
    std::vector<Line> lines;
    for (const auto& m : rec.marks)
        lines.push_back({m.at, 0,
                         std::string(m.kind == Mark::Note ? "   test: " : "   user/test (") +
                             (m.kind == Mark::Note ? "" : std::string(markName(m.kind)) + "): ") + m.what});
    for (const auto& s : rec.shown) lines.push_back({s.at, 1, "   program shows: " + s.text});
    for (const auto& d : rec.drops) {
        std::string cut;
        for (const auto& c : d.cutOff) cut += (cut.empty() ? "" : ", ") + c;
        lines.push_back(
            {d.at, 0, "   test: the daemon's links dropped" + (cut.empty() ? "" : ", cut off on their way: " + cut)});
    }
    // Status queries and the ends of tasks are many: each run of them between other requests
    // becomes one line.
    for (std::size_t i = 0; i < rec.requests.size();) {
        if (rec.requests[i].kind != Request::Query) {
            const auto& r = rec.requests[i];
            lines.push_back({r.at, 2, "   daemon <- " + r.method + (r.detail.empty() ? "" : " " + r.detail)});
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < rec.requests.size() && rec.requests[j].kind == Request::Query) ++j;
        lines.push_back({rec.requests[i].at, 2,
                         "   daemon <- " + std::to_string(j - i) + " routine request" + (j - i == 1 ? "" : "s") +
                             " (status queries, ends of tasks: " + rec.requests[i].method +
                             (rec.requests[i].detail.empty() ? "" : " " + rec.requests[i].detail) +
                             (j - i > 1 ? ", ..." : "") + ")"});
        i = j;
    }
    std::string lastState, lastVerdict;
    for (std::size_t i = 0; i < rec.samples.size(); ++i) {
        const Sample& s = rec.samples[i];
        std::string state;
        if (!s.daemonRead) {
            state = "daemon not reachable";
        } else {
            std::string tunnels;
            for (const auto& t : s.tunnels) {
                tunnels += (tunnels.empty() ? "" : ", ") + t.name + (t.running ? "" : " (stopped)");
                if (t.upFrom) tunnels += (t.upFrom <= s.at ? " up since " : " up at ") + clock(rec, t.upFrom);
            }
            state = "daemon holds: " + (tunnels.empty() ? std::string("no tunnel") : tunnels) +
                    (s.killSwitchPid ? "; kill-switch program runs" : "; no kill-switch program") +
                    (s.dnsLeakPid ? "; DNS-leak program runs" : "");
        }
        if (state != lastState) lines.push_back({s.asked, 3, "   " + state});
        lastState = state;
        const std::string verdict =
            std::string("engine: browser IPv4 ") + verdictText(s.v4Blocked) + ", IPv6 " + verdictText(s.v6Blocked);
        // With the filters that decided: a verdict that changes tells which filter came or went.
        if (verdict != lastVerdict)
            lines.push_back({s.asked, 4, "   " + verdict + " (IPv4: " + s.v4Explain + " IPv6: " + s.v6Explain + ")"});
        lastVerdict = verdict;
    }
    for (const auto& f : found)
        lines.push_back(
            {f.from, 5, ">>> BREACH" + (f.to > f.from ? " until " + clock(rec, f.to) : std::string()) + ": " + f.what});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
    std::string out = "timeline of \"" + scenario + "\" (" + std::to_string(rec.samples.size()) +
                      " looks at the engine, every 20 ms):\n";
    for (const auto& l : lines) out += clock(rec, l.at) + l.text + "\n";
    if (!rec.samples.empty()) {
        out += "the engine's last verdicts: IPv4 " + rec.samples.back().v4Explain + "; IPv6 " +
               rec.samples.back().v6Explain + "\n";
    }
    return out;
}

}  // namespace e2e::blocks
