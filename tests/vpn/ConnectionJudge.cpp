#include "ConnectionJudge.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <thread>

#include "daemon/ProtocolStatus.h"

namespace explorer {

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Recorder::world(const World& w) {
    std::lock_guard<std::mutex> lock(m_);
    r_.world.push_back(w);
}

void Recorder::shown(int status) {
    std::lock_guard<std::mutex> lock(m_);
    r_.shown.emplace_back(nowMs(), status);
}

void Recorder::available(bool present) {
    std::lock_guard<std::mutex> lock(m_);
    r_.available.emplace_back(nowMs(), present);
}

void Recorder::loss(int told) {
    std::lock_guard<std::mutex> lock(m_);
    r_.loss.emplace_back(nowMs(), told);
}

void Recorder::owner(std::string step) {
    std::lock_guard<std::mutex> lock(m_);
    r_.owner.emplace_back(nowMs(), std::move(step));
}

void Recorder::end() {
    std::lock_guard<std::mutex> lock(m_);
    r_.ends.push_back(nowMs());
}

void Recorder::afterTheLastEnd() {
    std::int64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!r_.ends.empty()) last = r_.ends.back();
    }
    std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(last + 1)));
}

Record Recorder::take() {
    std::lock_guard<std::mutex> lock(m_);
    return r_;
}

namespace {

// A yes-or-no of the daemon's over time: its changes, oldest first; false before the first.
class Steps {
 public:
    void set(std::int64_t at, bool value) {
        if (!changes_.empty() && changes_.back().second == value) return;
        changes_.emplace_back(at, value);
    }
    bool at(std::int64_t t) const {
        bool value = false;
        for (const auto& [when, v] : changes_) {
            if (when > t) break;
            value = v;
        }
        return value;
    }
    // Whether it held throughout [from, to].
    bool throughout(std::int64_t from, std::int64_t to) const {
        if (!at(from)) return false;
        for (const auto& [when, v] : changes_)
            if (when > from && when <= to && !v) return false;
        return true;
    }
    // Whether it held from `from`, a moment it was confirmed to hold, until just before `to`
    // (a change at `to` itself comes after).
    bool heldUntil(std::int64_t from, std::int64_t to) const {
        if (from < to && !at(from)) return false;
        for (const auto& [when, v] : changes_)
            if (when > from && when < to && !v) return false;
        return true;
    }
    // Whether it changed to `value` at `t` exactly.
    bool changedTo(bool value, std::int64_t t) const {
        for (const auto& [when, v] : changes_)
            if (when == t && v == value) return true;
        return false;
    }
    // The first moment at or after `t` it changed to `value`, or LLONG_MAX.
    std::int64_t nextChangeTo(bool value, std::int64_t t) const {
        for (const auto& [when, v] : changes_)
            if (when >= t && v == value) return when;
        return LLONG_MAX;
    }
    // The last moment at or before `t` it changed to `value`, or LLONG_MIN.
    std::int64_t lastChangeTo(bool value, std::int64_t t) const {
        std::int64_t found = LLONG_MIN;
        for (const auto& [when, v] : changes_) {
            if (when > t) break;
            if (v == value) found = when;
        }
        return found;
    }
    const std::vector<std::pair<std::int64_t, bool>>& changes() const { return changes_; }

 private:
    std::vector<std::pair<std::int64_t, bool>> changes_;
};

// What the daemon held, as its timeline tells it.
struct DaemonView {
    Steps block, leak, tunnelUp, tunnelStarted, away;
    std::vector<std::int64_t> disturbed;  // it stopped, restarted or dropped its links
    std::vector<std::int64_t> restarted;  // it stopped or restarted: what it held was another's
    std::vector<std::int64_t> running;    // a daemon began to run: another than before a restart
    std::vector<std::int64_t> dropped;    // its links dropped, what it held kept

    explicit DaemonView(const std::vector<nlohmann::json>& timeline) {
        // Each tunnel service by name: 0 gone, 1 installed or running, 2 with its handshake.
        std::map<std::string, int> services;
        int vpn = 0;  // the TLS core: 0 none, 1 connecting, 2 connected
        const auto tunnels = [&](std::int64_t at) {
            int best = vpn;
            for (const auto& [name, state] : services) best = std::max(best, state);
            tunnelUp.set(at, best == 2);
            tunnelStarted.set(at, best >= 1);
        };
        for (const auto& e : timeline) {
            const std::int64_t at = e.value("at_ms", std::int64_t{0});
            const std::string what = e.value("what", std::string());
            if (what == "kill_switch") {
                block.set(at, e.value("up", false));
            } else if (what == "dns_leak") {
                leak.set(at, e.value("up", false));
            } else if (what == "tunnel") {
                const std::string event = e.value("event", std::string());
                int& state = services[e.value("service", std::string())];
                if (event == "installed" || event == "running") state = std::max(state, 1);
                else if (event == "handshake") state = 2;
                else state = 0;  // stopped, removed
                tunnels(at);
            } else if (what == "vpn") {
                const std::string s = e.value("state", std::string());
                vpn = s == "CONNECTED" ? 2 : s == "CONNECTING" ? 1 : 0;
                tunnels(at);
            } else if (what == "daemon") {
                const bool stopped = e.value("state", std::string()) == "stopped";
                away.set(at, stopped);
                disturbed.push_back(at);
                restarted.push_back(at);
                if (!stopped) running.push_back(at);
            } else if (what == "links_dropped") {
                disturbed.push_back(at);
                dropped.push_back(at);
            }
        }
    }
    bool disturbedWithin(std::int64_t from, std::int64_t to) const { return within(disturbed, from, to); }
    bool restartedWithin(std::int64_t from, std::int64_t to) const { return within(restarted, from, to); }
    bool newDaemonWithin(std::int64_t from, std::int64_t to) const { return within(running, from, to); }
    // The last moment at or before `t` a daemon stopped, or LLONG_MIN.
    std::int64_t stoppedAtOrBefore(std::int64_t t) const { return away.lastChangeTo(true, t); }
    static bool within(const std::vector<std::int64_t>& moments, std::int64_t from, std::int64_t to) {
        return std::any_of(moments.begin(), moments.end(), [&](std::int64_t d) { return d >= from && d <= to; });
    }
};

bool blockWanted(const World& w) { return w.alive && w.signedIn && w.wish && w.killSwitch && !w.startPending; }

std::string heldAt(const DaemonView& d, std::int64_t t) {
    return std::string("[daemon: block ") + (d.block.at(t) ? "up" : "down") + ", DNS-leak " +
           (d.leak.at(t) ? "up" : "down") + ", tunnel " +
           (d.tunnelUp.at(t)        ? "up"
            : d.tunnelStarted.at(t) ? "being made"
                                    : "none") +
           (d.away.at(t) ? ", away" : "") + "]";
}

// The moment, relative to the record's start, and the world then.
std::string when(const Record& r, std::int64_t t) {
    const World& w = r.at(t);
    return "+" + std::to_string(t - r.fromMs) + " ms (after " + w.act + ")";
}

bool tunnelRequest(const SimDaemon::Call& c) {
    if (c.method == "StartVpn") return true;
    return c.method == "Execute" &&
           c.request.value("commandLine", std::string()).find("/installtunnelservice") != std::string::npos;
}

// A request that takes a tunnel down: TLS Plus's stop, a tunnel service's removal.
bool teardownRequest(const SimDaemon::Call& c) {
    if (c.method == "StopVpn") return true;
    return c.method == "Execute" &&
           c.request.value("commandLine", std::string()).find("/uninstalltunnelservice") != std::string::npos;
}

// Whether the call was on its way at `t`: received by then and not yet answered or ended.
bool onItsWay(const SimDaemon::Call& c, std::int64_t t) {
    if (c.atMs > t) return false;
    if (c.answeredMs && *c.answeredMs < t) return false;
    if (c.endedMs && *c.endedMs < t) return false;
    return true;
}

bool answeredTrue(const SimDaemon::Call& c) {
    return c.answeredMs && c.status == 0 && c.reply.is_object() && c.reply.value("result", false);
}

}  // namespace

const World& Record::at(std::int64_t ms) const {
    static const World none;
    const World* found = world.empty() ? &none : &world.front();
    for (const World& w : world) {
        if (w.atMs > ms) break;
        found = &w;
    }
    return *found;
}

std::int64_t Record::stalledWithin(std::int64_t from, std::int64_t to) const {
    std::int64_t total = 0;
    for (const auto& [at, length] : stalls)
        if (at + length >= from && at <= to) total += length;
    return total;
}

int Record::lossAt(std::int64_t ms) const {
    int told = 0;
    for (const auto& [at, l] : loss) {
        if (at > ms) break;
        told = l;
    }
    return told;
}

int Record::shownAt(std::int64_t ms) const {
    int status = DISCONNECTED;
    for (const auto& [at, s] : shown) {
        if (at > ms) break;
        status = s;
    }
    return status;
}

std::int64_t Record::connectedSince(std::int64_t ms) const {
    std::int64_t since = LLONG_MIN;
    for (const auto& [at, status] : shown) {
        if (at > ms) break;
        if (status != CONNECTED) since = LLONG_MIN;
        else if (since == LLONG_MIN) since = at;
    }
    return since;
}

std::vector<std::string> judge(const Record& r, const std::vector<SimDaemon::Call>& calls,
                               const std::vector<nlohmann::json>& timeline, const Allowance& allow) {
    const DaemonView d(timeline);
    std::vector<std::string> broken;
    const auto flag = [&](std::int64_t t, const std::string& rule) {
        broken.push_back(rule + " at " + when(r, t) + " " + heldAt(d, t));
    };

    // No tunnel requested, while the kill switch is on and a connection wanted, before the daemon
    // confirmed the block (and kept it since): an engage answered yes, or the question whether it
    // holds one answered yes. Links dropped meanwhile change nothing the daemon held: a back-end's
    // connect under way sends its next step over the new link; a daemon that began to run since is
    // another, whose block was never confirmed. A daemon still stopping holds what it held until
    // it is gone: a request that reached it then found the block confirmed. A request a restart's
    // drop left on its way (the server read it after the process had ended) was sent to that
    // process: it is judged as of that process's end, before its block went with it.
    for (const auto& c : calls) {
        if (!tunnelRequest(c)) continue;
        const std::int64_t stopped = d.stoppedAtOrBefore(c.atMs);
        const bool toAnEndedProcess = c.sentToAnEndedProcess && stopped != LLONG_MIN;
        const std::int64_t t = toAnEndedProcess ? stopped : c.atMs;
        if (!blockWanted(r.at(t))) continue;
        // A request already on its way when the user's act made the block wanted: only while the
        // program has had no answer since that confirmed a block (once it had one, its requests
        // went after the act).
        std::int64_t wantedSince = r.fromMs;
        for (const World& w : r.world) {
            if (w.atMs > t) break;
            if (!blockWanted(w)) wantedSince = LLONG_MAX;
            else if (wantedSince == LLONG_MAX) wantedSince = w.atMs;
        }
        if (t - wantedSince <= allow.actInFlight) {
            bool answeredSince = false;
            for (const auto& e : calls)
                if ((e.method == "EnableKillswitch" || e.method == "IsKillswitchEnabled") && answeredTrue(e) &&
                    *e.answeredMs >= wantedSince && *e.answeredMs <= t)
                    answeredSince = true;
            if (!answeredSince) continue;
        }
        bool confirmed = false;
        for (const auto& e : calls) {
            if (e.method != "EnableKillswitch" && e.method != "IsKillswitchEnabled") continue;
            if (!answeredTrue(e) || *e.answeredMs > t) continue;
            const bool held =
                toAnEndedProcess ? d.block.heldUntil(*e.answeredMs, t) : d.block.throughout(*e.answeredMs, t);
            // The next process of a restart may begin to run in its end's own millisecond.
            if (held && !d.newDaemonWithin(*e.answeredMs, toAnEndedProcess ? t - 1 : t)) confirmed = true;
        }
        if (!confirmed) flag(t, "a tunnel requested under the kill switch before the block was confirmed");
    }

    // No gap in the block: while the kill switch is on and a connection wanted, every stretch with
    // neither the block nor a running tunnel is judged by what began it.
    // - The block went: only with the user's act, or once the tunnel is up (up as the program began
    //   to show it CONNECTED, or since: a tunnel that goes right after is a loss for the back-end's
    //   watch to see). A restart took it with the daemon: it is asked for again once the program
    //   can notice. A dropped link explains it only through a release the drop cut off on its way
    //   (the daemon may still carry that out). Let go by the user's act or by such a release while
    //   a connection is wanted, it is up again within the stray wait.
    // - The tunnel went under the program: the block is asked for once its watch can see the loss.
    // - The world began to want one (a connect, the kill switch turned on): the block is not up
    //   yet, which the rule of the tunnel requested before the block judges.
    const auto releasedForATunnelSeenUp = [&](std::int64_t t) {
        const std::int64_t since = r.connectedSince(t);
        if (since == LLONG_MIN) return false;
        // The report that showed it may have read the tunnel up while it was on its way.
        const std::int64_t from = since - allow.actInFlight;
        return d.tunnelUp.at(from) || d.tunnelUp.lastChangeTo(true, t) >= from;
    };
    const auto exposed = [&](std::int64_t t) { return blockWanted(r.at(t)) && !d.block.at(t) && !d.tunnelUp.at(t); };
    // The moments anything the rule looks at changed.
    std::vector<std::int64_t> moments{r.fromMs};
    for (const auto& [at, v] : d.block.changes()) moments.push_back(at);
    for (const auto& [at, v] : d.tunnelUp.changes()) moments.push_back(at);
    for (const World& w : r.world) moments.push_back(w.atMs);
    std::sort(moments.begin(), moments.end());
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
    // The moment the daemon is back after `t` and the program may have noticed it.
    const auto noticedBack = [&](std::int64_t t) -> std::int64_t {
        const std::int64_t back = d.away.at(t) ? d.away.nextChangeTo(false, t) : t;
        return back == LLONG_MAX ? LLONG_MAX : back + allow.relinkNoticed;
    };
    // The tunnel went under the program at `went`: the stretch [s, e] without block and tunnel is
    // kept short by an engage that goes out once the watch can see the loss.
    const auto askedAgainAfterLoss = [&](std::int64_t went, std::int64_t s, std::int64_t e, bool restartedThen) {
        std::int64_t by = went + allow.watch + allow.actInFlight;
        if (restartedThen || d.away.at(went)) by = std::max(by, noticedBack(went));
        if (by == LLONG_MAX) return true;
        for (const auto& c : calls)
            if (c.method == "EnableKillswitch" && c.atMs >= went - allow.inTransit && c.atMs <= e) return true;
        return e <= by + r.stalledWithin(s, e);
    };
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const std::int64_t s = moments[i];
        if (s < r.fromMs || s > r.toMs || !exposed(s) || (i > 0 && exposed(moments[i - 1]))) continue;
        std::size_t j = i + 1;
        while (j < moments.size() && exposed(moments[j])) ++j;
        const std::int64_t e = j < moments.size() ? std::min(moments[j], r.toMs) : r.toMs;
        const bool restartedThen = d.restartedWithin(s - 50, s + 50);
        const World& w = r.at(s);
        if (d.block.changedTo(false, s)) {
            // A daemon that is stopping loses the block on its own time after its stop began (64 ms
            // seen beside load).
            if (restartedThen || d.away.at(s)) {
                // Lost with the daemon: up again once the program can have noticed the restart.
                if (w.engagesRefused) continue;
                const std::int64_t by = noticedBack(s);
                if (by != LLONG_MAX && e > by + allow.release + r.stalledWithin(s, e))
                    flag(s, "a block the daemon lost not asked for again within " + std::to_string(e - s) + " ms");
                continue;
            }
            const std::int64_t raised = d.block.lastChangeTo(true, s - 1);
            if (raised == LLONG_MIN) continue;
            // Whatever let the block go (a release sent before the connection was wanted again, one
            // whose call failed as the link dropped and that the daemon carried out late), the
            // connection wanted has it up again once the program can know: a release whose call
            // failed may land until its stray wait has passed, and once it has the block is
            // confirmed again. A program that took such a release for answered never does.
            const auto notUpAgainInTime = [&] {
                return !w.engagesRefused && !d.restartedWithin(s, e) &&
                       e - s > allow.strayWait + allow.release + r.stalledWithin(s, e);
            };
            const auto flagNotUpAgain = [&] {
                flag(s, "a block let go while a connection is wanted not up again within " + std::to_string(e - s) +
                            " ms");
            };
            bool wantedThroughout = blockWanted(r.at(raised));
            for (const World& x : r.world)
                if (x.atMs > raised && x.atMs <= s && !blockWanted(x)) wantedThroughout = false;
            if (!wantedThroughout) {
                if (notUpAgainInTime()) flagNotUpAgain();
                continue;
            }
            // A release sent for a tunnel seen up may land after that tunnel went under the
            // program, before its watch could see the loss: judged as that loss is.
            const std::int64_t went = d.tunnelUp.lastChangeTo(false, s);
            if (went != LLONG_MIN && s - went <= allow.watch &&
                (releasedForATunnelSeenUp(went) || releasedForATunnelSeenUp(s))) {
                if (!askedAgainAfterLoss(went, s, e, d.restartedWithin(went - 50, went + 50)))
                    flag(s, "no block asked for " + std::to_string(e - went) +
                                " ms after the tunnel went under the program (its release landed after)");
                continue;
            }
            if (releasedForATunnelSeenUp(s)) continue;
            // A release on its way as a link dropped, whenever that was: the daemon may carry it out
            // after the block was raised again, however late (the stray wait bounds the gap).
            bool cutOff = false;
            for (const std::int64_t x : d.dropped) {
                if (x > s + 50) continue;
                for (const auto& c : calls)
                    // Received by the drop, not answered before it; its end is the drop's own (read
                    // a moment either side of the drop's stamp).
                    if (c.method == "DisableKillswitch" && c.atMs <= s && c.atMs <= x &&
                        (!c.answeredMs || *c.answeredMs >= x) && (!c.endedMs || *c.endedMs >= x - allow.inTransit))
                        cutOff = true;
            }
            if (!cutOff) flag(s, "a gap in the block while a connection is wanted");
            else if (notUpAgainInTime()) flagNotUpAgain();
        } else if (d.tunnelUp.changedTo(false, s)) {
            if (!askedAgainAfterLoss(s, s, e, restartedThen))
                flag(s, "no block asked for " + std::to_string(e - s) + " ms after the tunnel went under the program");
        }
    }

    // A block nobody wants goes within the allowance: after the act that lifted it, or after it
    // came up again behind that act; and none outlives CONNECTED. One raised by an engage the
    // program never heard back from (its call failed: it may land any time until the stray wait
    // has passed) goes within the allowance after that engage's stray wait.
    const auto strayRaised = [&](std::int64_t t) {
        // The engages sent before the block rose that the program never heard back from (no
        // answer, or a failed call), whatever was answered after them, and whose stray wait still
        // ran as it rose: the program heard of the failure as the call ended, was answered, or
        // was cut by a restart or a dropped link; one still on its way at the record's end is
        // heard of never. Of those, the wait that ends last.
        const std::int64_t rose = d.block.lastChangeTo(true, t);
        std::int64_t until = LLONG_MIN;
        for (const auto& c : calls) {
            if (c.method != "EnableKillswitch" || c.atMs > rose || (c.answeredMs && c.status == 0)) continue;
            std::int64_t heard = c.answeredMs ? *c.answeredMs : c.endedMs ? *c.endedMs : LLONG_MAX;
            for (const std::int64_t x : d.disturbed)
                if (x >= c.atMs && x < heard) heard = x;
            if (heard == LLONG_MAX) return heard;
            const std::int64_t waitEnds = heard + allow.strayWait;
            if (rose <= waitEnds + r.stalledWithin(heard, rose)) until = std::max(until, waitEnds);
        }
        return until;
    };
    // Another location or protocol chosen while CONNECTED shows: the reconnect raises the block
    // before it takes the tunnel down, and CONNECTED stays shown until then.
    const auto reconnectingUnderConnected = [&](std::int64_t t) {
        const std::int64_t since = r.connectedSince(t);
        if (since == LLONG_MIN) return false;
        for (const World& w : r.world)
            if (w.atMs >= since && w.atMs <= t && (w.act == "location" || w.act == "protocol")) return true;
        return false;
    };
    {
        std::int64_t since = LLONG_MIN;  // up and not wanted since
        for (std::int64_t t = r.fromMs; t <= r.toMs; t += 20) {
            const World& w = r.at(t);
            // A release the daemon works on (a slow daemon) takes the block down as it is carried
            // out: the allowance counts from its end, up to the program's deadline for it.
            const bool releaseAtDaemon = std::any_of(calls.begin(), calls.end(), [&](const SimDaemon::Call& c) {
                return c.method == "DisableKillswitch" && onItsWay(c, t) && t - c.atMs <= allow.releaseAtDaemon;
            });
            const bool exempt = w.releasesRefused || w.startPending || d.away.at(t) || !w.alive || releaseAtDaemon;
            const bool unwanted = d.block.at(t) && !exempt &&
                                  (!blockWanted(w) || (r.shownAt(t) == CONNECTED && !reconnectingUnderConnected(t)));
            if (!unwanted) {
                since = LLONG_MIN;
                continue;
            }
            if (since == LLONG_MIN) since = t;
            if (t - std::max(since, strayRaised(t)) > allow.release + r.stalledWithin(since, t)) {
                flag(since, "a block nobody wants still up " + std::to_string(t - since) + " ms later");
                since = LLONG_MIN;
                // Once reported, the rest of this stretch is the same fault.
                while (t <= r.toMs && d.block.at(t)) t += 20;
            }
        }
    }

    // Nothing reaches the daemon after the program's work ended, until it signs in or starts again.
    for (const std::int64_t end : r.ends) {
        std::int64_t next = r.toMs;
        for (const World& w : r.world)
            if (w.atMs > end && w.alive && w.signedIn && (w.act == "sign-in" || w.act == "start")) {
                next = w.atMs;
                break;
            }
        for (const auto& c : calls) {
            if (c.atMs <= end || c.atMs >= next) continue;
            if (c.method == "Execute" && c.request.value("killProcess", false)) continue;  // a task's end
            if (r.at(c.atMs).releasesRefused && (c.method == "DisableKillswitch")) continue;
            flag(c.atMs, "a request after the end: " + c.method);
        }
    }

    // No request sent again without a new reason: the same request after the last was answered
    // yes, or while the last is still on its way, with neither its opposite nor a disturbance of the
    // daemon nor a new start between.
    const std::map<std::string, std::string> opposite{{"EnableKillswitch", "DisableKillswitch"},
                                                      {"DisableKillswitch", "EnableKillswitch"},
                                                      {"EnableDnsLeakProtection", "DisableDnsLeakProtection"},
                                                      {"DisableDnsLeakProtection", "EnableDnsLeakProtection"}};
    for (const auto& [method, other] : opposite) {
        const SimDaemon::Call* last = nullptr;
        for (const auto& c : calls) {
            if (c.method != method) continue;
            // The kill switch's release at each connection is its moment whatever it holds.
            const bool counted = method != "DisableKillswitch" || r.at(c.atMs).killSwitch;
            // Answered yes before this one went, or not answered (nor ended) before it: a second
            // while the first is on its way is no retry of a refusal.
            const bool repeated =
                last && ((answeredTrue(*last) && *last->answeredMs <= c.atMs) || onItsWay(*last, c.atMs));
            // The program learns of a restart or a dropped link only as its channel notices it, a
            // while after: one shortly before the first request is a reason too.
            if (counted && repeated && !d.disturbedWithin(last->atMs - allow.relinkNoticed, c.atMs)) {
                // A reason: the opposite request sent between the two, or one whose answer came
                // after the first was sent (they crossed: which the daemon took last was unknown).
                bool reason = false;
                // (The first was sent a moment before it arrived: an answer that came within that
                // moment crossed it too.)
                // (Each request goes on a thread of its own: the opposite sent before this one may
                // reach the daemon a moment after it, overtaken on the way; a stall of the machine
                // lengthens that moment.)
                const std::int64_t overtaken =
                    c.atMs + allow.overtaken + r.stalledWithin(c.atMs - allow.overtaken, c.atMs + allow.overtaken);
                for (const auto& o : calls)
                    if (o.method == other &&
                        ((o.atMs > last->atMs && o.atMs <= overtaken) ||
                         (o.answeredMs && *o.answeredMs >= last->atMs - allow.inTransit && *o.answeredMs <= c.atMs)))
                        reason = true;
                for (const World& w : r.world)
                    if (w.atMs > last->atMs && w.atMs <= c.atMs && w.act == "start") reason = true;
                // An opposite request whose call failed: the program cannot tell whether the daemon
                // carried it out, so it counts it as one that may still land until its stray wait has
                // passed, and then asks again for what it wants.
                for (const auto& o : calls) {
                    if (o.method != other || o.atMs > c.atMs || (o.status == 0 && o.answeredMs)) continue;
                    const std::int64_t heard = o.answeredMs ? *o.answeredMs : o.endedMs ? *o.endedMs : o.atMs;
                    if (c.atMs <= heard + allow.strayWait + allow.release + r.stalledWithin(heard, c.atMs))
                        reason = true;
                }
                // A let-go of the user's (a stop, the kill switch turned off, a sign-out, the quit)
                // releases once more after a raise whose call failed, however long ago: nothing
                // proved it harmless. The daemon keeps no trace of one cut off before it arrived, so
                // a dropped link or a restart before the let-go stands for one.
                if (method.rfind("Disable", 0) == 0 &&
                    (d.disturbedWithin(LLONG_MIN, c.atMs) ||
                     std::any_of(calls.begin(), calls.end(), [&](const SimDaemon::Call& o) {
                         return o.method == other && o.atMs < c.atMs && !(o.status == 0 && o.answeredMs);
                     })))
                    for (const World& w : r.world)
                        if (w.atMs > last->atMs && w.atMs <= c.atMs &&
                            (w.act == "stop" || w.act == "kill switch off" || w.act == "sign-out" || w.act == "quit"))
                            reason = true;
                if (!reason) flag(c.atMs, method + " sent again without a new reason");
            }
            last = &c;
        }
    }

    // DNS-leak protection taken down by a release the program never heard back from (its call
    // failed or was cut: it may land at any later time) is raised again as the program's wait over
    // that release passes, the wait doubling with each pass from the stray wait: within the larger
    // of two stray waits and the time since the program heard of the failure, counted from its
    // going down.
    const auto leakTakenDownByAStray = [&](std::int64_t t) {
        const std::int64_t went = d.leak.lastChangeTo(false, t);
        for (const auto& c : calls) {
            if (c.method != "DisableDnsLeakProtection" || c.atMs > went || (c.answeredMs && c.status == 0)) continue;
            std::int64_t heard = c.answeredMs ? *c.answeredMs : c.endedMs ? *c.endedMs : LLONG_MAX;
            for (const std::int64_t x : d.disturbed)
                if (x >= c.atMs && x < heard) heard = x;
            // (Gone before the program heard of the failure, it is raised again after the first wait.)
            const std::int64_t from = std::max(went, heard);
            const std::int64_t within = std::max(2 * allow.strayWait, from - heard) + allow.release;
            if (t <= from + within + r.stalledWithin(from, t)) return true;
        }
        return false;
    };
    // Shown CONNECTED: over a running tunnel (one that just went is seen by the watch), and,
    // after the delay, with DNS-leak protection up.
    for (std::int64_t t = r.fromMs; t <= r.toMs; t += 100) {
        if (r.shownAt(t) != CONNECTED || !r.at(t).alive) continue;
        const std::int64_t shownSince = [&] {
            std::int64_t since = r.fromMs;
            for (const auto& [at, s] : r.shown) {
                if (at > t) break;
                if (s == CONNECTED && (since == r.fromMs || r.shownAt(at - 1) != CONNECTED)) since = at;
            }
            return since;
        }();
        if (!d.tunnelUp.at(t)) {
            const std::int64_t went = d.tunnelUp.lastChangeTo(false, t);
            const std::int64_t from = std::max(went, shownSince);
            if (t - from > allow.watch + r.stalledWithin(from, t) && !d.away.at(t)) {
                flag(t, "shown CONNECTED over no running tunnel");
                while (t <= r.toMs && r.shownAt(t) == CONNECTED) t += 100;
                continue;
            }
        }
        const std::int64_t calm = std::max<std::int64_t>(
            shownSince, d.disturbed.empty() ? LLONG_MIN : [&] {
                std::int64_t latest = LLONG_MIN;
                for (std::int64_t x : d.disturbed)
                    if (x <= t) latest = std::max(latest, x);
                return latest;
            }());
        if (t - calm > allow.leakDelay + r.stalledWithin(calm, t) && !d.leak.at(t) && !d.away.at(t) &&
            d.tunnelUp.at(t) && !leakTakenDownByAStray(t)) {
            flag(t, "shown CONNECTED without DNS-leak protection");
            while (t <= r.toMs && r.shownAt(t) == CONNECTED) t += 100;
        }
    }

    // The loss told: a tunnel shown CONNECTED that went under the program (no teardown of its own
    // on its way) while a connection is wanted is told as being made again once the watch can see
    // it; the traffic told held only while the daemon holds the block; nothing told once nobody
    // wants a connection.
    if (!r.loss.empty()) {
        const auto connectionWanted = [](const World& w) { return w.alive && w.signedIn && w.wish && !w.startPending; };
        for (const auto& [s, up] : d.tunnelUp.changes()) {
            if (up || r.shownAt(s) != CONNECTED || !connectionWanted(r.at(s))) continue;
            bool ownTeardown = false;
            for (const auto& c : calls)
                if (teardownRequest(c) && (onItsWay(c, s) || (c.atMs <= s && c.atMs >= s - allow.watch)))
                    ownTeardown = true;
            if (ownTeardown) continue;
            const std::int64_t by = s + allow.watch + r.stalledWithin(s, s + allow.watch);
            if (by > r.toMs) continue;
            bool told = r.lossAt(s) != 0;
            for (const auto& [at, l] : r.loss)
                if (at >= s && at <= by && l != 0) told = true;
            // Wanted no longer before the watch could see it, or another location or protocol
            // chosen by then (the reconnect takes the tunnel down anyway): nothing to tell.
            bool stillWanted = true;
            for (const World& w : r.world)
                if (w.atMs > s && w.atMs <= by && (!connectionWanted(w) || w.act == "location" || w.act == "protocol"))
                    stillWanted = false;
            if (!told && stillWanted) flag(s, "a tunnel lost under the program not told");
        }
        std::int64_t heldSince = LLONG_MIN, unwantedSince = LLONG_MIN;
        for (std::int64_t t = r.fromMs; t <= r.toMs; t += 20) {
            const World& w = r.at(t);
            const int told = r.lossAt(t);
            const bool heldWrongly = told == 2 && w.alive && !d.block.at(t) && !d.away.at(t);
            if (!heldWrongly) heldSince = LLONG_MIN;
            else if (heldSince == LLONG_MIN) heldSince = t;
            else {
                const std::int64_t bound =
                    (d.restartedWithin(heldSince - allow.relinkNoticed, t) ? allow.relinkNoticed : allow.release) +
                    r.stalledWithin(heldSince, t);
                if (t - heldSince > bound) {
                    flag(heldSince, "the traffic told held while the daemon holds no block");
                    while (t <= r.toMs && r.lossAt(t) == 2 && !d.block.at(t)) t += 20;
                    heldSince = LLONG_MIN;
                }
            }
            // While the start has not decided, the wish is not known: a tunnel the start took over is
            // one whose loss is told (the explorer notes the takeover only as it follows the start).
            const bool toldUnwanted = told != 0 && w.alive && !w.startPending && !connectionWanted(w);
            if (!toldUnwanted) unwantedSince = LLONG_MIN;
            else if (unwantedSince == LLONG_MIN) unwantedSince = t;
            else if (t - unwantedSince > allow.release + r.stalledWithin(unwantedSince, t)) {
                flag(unwantedSince, "a loss told while no connection is wanted");
                while (t <= r.toMs && r.lossAt(t) != 0 && !connectionWanted(r.at(t))) t += 20;
                unwantedSince = LLONG_MIN;
            }
        }
    }

    // The daemon's absence is told.
    for (const auto& [t, away] : d.away.changes()) {
        if (!away) continue;
        const std::int64_t back = d.away.nextChangeTo(false, t);
        const std::int64_t toldBy = allow.absenceTold + r.stalledWithin(t, t + allow.absenceTold);
        if (back - t < toldBy + 500) continue;  // back before it could be told
        if (!r.at(t).alive) continue;
        // Told in time, or still standing from an absence before (the program never saw the
        // daemon back in between).
        bool told = false;
        for (const auto& [at, present] : r.available) {
            if (at < t - 50) told = !present;
            else if (at <= t + toldBy && !present) told = true;
        }
        if (!told) flag(t, "the daemon's absence not told");
    }
    return broken;
}

}  // namespace explorer
