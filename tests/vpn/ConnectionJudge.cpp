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
            } else if (what == "links_dropped") {
                disturbed.push_back(at);
            }
        }
    }
    bool disturbedWithin(std::int64_t from, std::int64_t to) const { return within(disturbed, from, to); }
    bool restartedWithin(std::int64_t from, std::int64_t to) const { return within(restarted, from, to); }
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

int Record::shownAt(std::int64_t ms) const {
    int status = DISCONNECTED;
    for (const auto& [at, s] : shown) {
        if (at > ms) break;
        status = s;
    }
    return status;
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
    // connect under way sends its next step over the new link; a restart is another daemon, whose
    // block was never confirmed.
    for (const auto& c : calls) {
        if (!tunnelRequest(c)) continue;
        const std::int64_t t = c.atMs;
        if (!blockWanted(r.at(t)) || !blockWanted(r.at(t - allow.actInFlight))) continue;
        bool confirmed = false;
        for (const auto& e : calls) {
            if (e.method != "EnableKillswitch" && e.method != "IsKillswitchEnabled") continue;
            if (!answeredTrue(e) || *e.answeredMs > t) continue;
            if (d.block.throughout(*e.answeredMs, t) && !d.restartedWithin(*e.answeredMs, t)) confirmed = true;
        }
        if (!confirmed) flag(t, "a tunnel requested under the kill switch before the block was confirmed");
    }

    // No gap in the block: once up for a connection the user wants, it goes only with the user's
    // act, or once the tunnel is up: up as the program began to show it CONNECTED, or since (a
    // tunnel that goes right after is a loss for the back-end's watch to see).
    const auto releasedForATunnelSeenUp = [&](std::int64_t t) {
        if (r.shownAt(t) != CONNECTED) return false;
        std::int64_t since = r.fromMs;  // the moment CONNECTED began to show
        for (const auto& [at, status] : r.shown) {
            if (at > t) break;
            if (status != CONNECTED) since = LLONG_MAX;
            else if (since == LLONG_MAX) since = at;
        }
        const std::int64_t from = since - allow.inTransit;
        return d.tunnelUp.at(from) || d.tunnelUp.lastChangeTo(true, t) >= from;
    };
    for (const auto& [t, up] : d.block.changes()) {
        if (up || d.disturbedWithin(t - 50, t + 50)) continue;
        const std::int64_t raised = d.block.lastChangeTo(true, t - 1);
        if (raised == LLONG_MIN || d.disturbedWithin(raised, t)) continue;
        bool wantedThroughout = blockWanted(r.at(raised));
        for (const World& w : r.world)
            if (w.atMs > raised && w.atMs <= t && !blockWanted(w)) wantedThroughout = false;
        if (wantedThroughout && !d.tunnelUp.at(t) && !releasedForATunnelSeenUp(t))
            flag(t, "a gap in the block while a connection is wanted");
    }

    // A block nobody wants goes within the allowance: after the act that lifted it, or after it
    // came up again behind that act; and none outlives CONNECTED.
    {
        std::int64_t since = LLONG_MIN;  // up and not wanted since
        for (std::int64_t t = r.fromMs; t <= r.toMs; t += 20) {
            const World& w = r.at(t);
            const bool exempt = w.releasesRefused || w.startPending || d.away.at(t) || !w.alive;
            const bool unwanted = d.block.at(t) && !exempt && (!blockWanted(w) || r.shownAt(t) == CONNECTED);
            if (!unwanted) {
                since = LLONG_MIN;
                continue;
            }
            if (since == LLONG_MIN) since = t;
            if (t - since > allow.release + r.stalledWithin(since, t)) {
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
    // yes, with neither its opposite nor a disturbance of the daemon nor a new start between.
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
            // The program learns of a restart or a dropped link only as its channel notices it, a
            // while after: one shortly before the first request is a reason too.
            if (last && counted && answeredTrue(*last) && *last->answeredMs <= c.atMs &&
                !d.disturbedWithin(last->atMs - allow.relinkNoticed, c.atMs)) {
                // A reason: the opposite request sent between the two, or one whose answer came
                // after the first was sent (they crossed: which the daemon took last was unknown).
                bool reason = false;
                // (The first was sent a moment before it arrived: an answer that came within that
                // moment crossed it too.)
                // (Each request goes on a thread of its own: the opposite sent before this one may
                // reach the daemon a moment after it, overtaken on the way.)
                const std::int64_t overtaken =
                    c.atMs + allow.overtaken + r.stalledWithin(c.atMs, c.atMs + allow.overtaken);
                for (const auto& o : calls)
                    if (o.method == other &&
                        ((o.atMs > last->atMs && o.atMs <= overtaken) ||
                         (o.answeredMs && *o.answeredMs >= last->atMs - allow.inTransit && *o.answeredMs <= c.atMs)))
                        reason = true;
                for (const World& w : r.world)
                    if (w.atMs > last->atMs && w.atMs <= c.atMs && w.act == "start") reason = true;
                if (!reason) flag(c.atMs, method + " sent again without a new reason");
            }
            last = &c;
        }
    }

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
            d.tunnelUp.at(t)) {
            flag(t, "shown CONNECTED without DNS-leak protection");
            while (t <= r.toMs && r.shownAt(t) == CONNECTED) t += 100;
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
