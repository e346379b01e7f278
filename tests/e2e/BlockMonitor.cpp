#include "BlockMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "CommandWords.h"
#include "SimDaemon.h"
#include "testsupport/SpinUntil.h"
#include "winshim/testing.h"

using namespace std::chrono_literals;

namespace e2e {

namespace {

constexpr auto kLookEvery = 20ms;
// How long a block may stay up once the release is due (see findings()).
constexpr std::int64_t kReleaseMs = 1000;

winshim::testing::Connection browserFlow(const std::string& path, std::uint64_t luid, bool ipv6) {
    winshim::testing::Connection c;
    c.appPath = std::wstring(path.begin(), path.end());
    c.localAddress = ipv6 ? "2001:db8::10" : "192.168.1.10";
    c.remoteAddress = ipv6 ? "2001:db8:1::1" : "93.184.216.34";
    c.localPort = 50123;
    c.remotePort = 443;
    c.protocol = 6;
    c.localInterface = luid;
    return c;
}

const char* verdictText(bool blocked) { return blocked ? "BLOCK" : "PERMIT"; }

// A command line as a reader wants it: its words (double quotes group them), each path cut to its
// last name ("C:/app/vexlink/x64/tkxvexlink.exe" is "tkxvexlink.exe"), a switch ("/dumplog") kept.
std::string shortCommand(const std::string& line) {
    const std::vector<std::string> words = simcmd::words(line);
    std::string out;
    for (std::string word : words) {
        const auto slash = word.find_last_of("/\\");
        if (slash != std::string::npos && slash > 0 && slash + 1 < word.size()) word = word.substr(slash + 1);
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

using simcmd::lower;

const char* markName(BlockMonitor::Mark kind) {
    switch (kind) {
        case BlockMonitor::Mark::KillSwitchOn:
            return "kill switch on";
        case BlockMonitor::Mark::KillSwitchOff:
            return "kill switch off";
        case BlockMonitor::Mark::Connect:
            return "wants a connection";
        case BlockMonitor::Mark::Lost:
            return "lost";
        case BlockMonitor::Mark::Release:
            return "lets go";
        case BlockMonitor::Mark::Ended:
            return "program ended";
        case BlockMonitor::Mark::Note:
            break;
    }
    return "note";
}

}  // namespace

std::int64_t BlockMonitor::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

BlockMonitor::BlockMonitor(Setup setup) : setup_(std::move(setup)), started_(nowMs()), requestsFrom_(started_) {
    if (setup_.page && QCoreApplication::instance()) {
        // Owned by the application: a program that ends before the monitor takes it along.
        pageTimer_ = new QTimer(QCoreApplication::instance());
        QObject::connect(pageTimer_, &QTimer::timeout, [this] { status(setup_.page()); });
        pageTimer_->start(static_cast<int>(kLookEvery.count()));
        status(setup_.page());
    }
    thread_ = std::thread([this] { run(); });
}

BlockMonitor::~BlockMonitor() {
    delete pageTimer_.data();
    stopLooking();
}

void BlockMonitor::mark(Mark kind, const std::string& what, std::int64_t at) {
    std::lock_guard<std::mutex> lock(mutex_);
    marks_.push_back({at ? at : nowMs(), kind, what});
    std::stable_sort(marks_.begin(), marks_.end(), [](const Marked& a, const Marked& b) { return a.at < b.at; });
}

void BlockMonitor::status(const std::string& shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_.empty() || shown_.back().text != shown) shown_.push_back({nowMs(), shown});
}

void BlockMonitor::settled(const std::string& what, std::int64_t at) { mark(Mark::Note, "settled: " + what, at); }

std::string BlockMonitor::shown(std::int64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_.empty() || shown_.back().at < since ? std::string() : shown_.back().text;
}

std::int64_t BlockMonitor::whenShown(const std::string& text, std::int64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : shown_)
        if (s.at >= since && s.text == text) return s.at;
    return 0;
}

bool BlockMonitor::waitForVerdicts(const std::function<bool(bool, bool)>& pred, std::chrono::milliseconds timeout) {
    const std::int64_t from = nowMs();
    return tkxtest::spinUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return !samples_.empty() && samples_.back().asked > from &&
                   pred(samples_.back().v4Blocked, samples_.back().v6Blocked);
        },
        timeout);
}

bool BlockMonitor::blockSeenSince(Mark kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t since = std::numeric_limits<std::int64_t>::max();
    for (const auto& m : marks_)
        if (m.kind == kind) since = m.at;
    for (const auto& s : samples_)
        if (s.asked >= since && (s.v4Blocked || s.v6Blocked)) return true;
    return false;
}

void BlockMonitor::aroundDaemonRestart(const std::function<void()>& restart) {
    std::lock_guard<std::mutex> daemon(daemonMutex_);
    readRequests();
    const std::int64_t from = nowMs();
    restart();
    std::lock_guard<std::mutex> lock(mutex_);
    requestsFrom_ = nowMs();
    restarts_.emplace_back(from, requestsFrom_);
}

void BlockMonitor::run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        Sample s = look();
        std::vector<std::pair<std::int64_t, std::string>> lines;
        if (setup_.statusLines) lines = setup_.statusLines();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.push_back(std::move(s));
            for (auto& [at, text] : lines)
                if (shown_.empty() || shown_.back().text != text) shown_.push_back({at, std::move(text)});
        }
        // A slow look is followed by the next at once: the looks keep their pace when they can.
        next = std::max(next + kLookEvery, std::chrono::steady_clock::now());
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait_until(lock, next, [this] { return stop_.load(); });
    }
}

void BlockMonitor::stopLooking() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
}

BlockMonitor::Sample BlockMonitor::look() {
    Sample s;
    {
        // The daemon's state first, then the engine: a tunnel seen up (or due up) by the time the
        // engine was asked is taken as up (see upAt).
        std::lock_guard<std::mutex> daemon(daemonMutex_);
        try {
            const auto state = setup_.daemon->get("/state?tasks=0");
            s.daemonRead = true;
            for (const auto& t : state.value("tunnels", nlohmann::json::array())) {
                Tunnel tunnel;
                tunnel.name = t.value("name", std::string());
                tunnel.running = t.value("running", false);
                tunnel.upFrom = t.value("handshake_at_ms", std::int64_t{0});
                s.tunnels.push_back(tunnel);
            }
            const auto& vpn = state.value("vpn", nlohmann::json::object());
            const int vpnState = vpn.value("state", 0);
            if (vpnState == 1 || vpnState == 2) {  // CONNECTING, CONNECTED
                Tunnel core;
                core.name = "TLS tunnel core " + std::string(vpnState == 2 ? "CONNECTED" : "CONNECTING");
                core.running = true;
                const auto at = vpn.find("connected_at_ms");
                core.upFrom = at != vpn.end() && at->is_number() ? at->get<std::int64_t>() : 0;
                s.tunnels.push_back(core);
            }
            s.killSwitchPid = state.value("kill_switch", nlohmann::json::object()).value("pid", 0);
            s.dnsLeakPid = state.value("dns_leak", nlohmann::json::object()).value("pid", 0);
        } catch (const std::exception&) {
            s.daemonRead = false;  // stopped, or restarting
        }
    }
    s.asked = nowMs();
    const auto v4 = winshim::testing::classify(FWPM_LAYER_ALE_AUTH_CONNECT_V4,
                                               browserFlow(setup_.browserPath, setup_.ethernetLuid, false));
    const auto v6 = winshim::testing::classify(FWPM_LAYER_ALE_AUTH_CONNECT_V6,
                                               browserFlow(setup_.browserPath, setup_.ethernetLuid, true));
    s.at = nowMs();
    s.v4Blocked = v4.action == FWP_ACTION_BLOCK;
    s.v6Blocked = v6.action == FWP_ACTION_BLOCK;
    s.v4Explain = v4.explain;
    s.v6Explain = v6.explain;
    return s;
}

// Called with daemonMutex_ held (or the sampling stopped).
void BlockMonitor::readRequests() {
    std::vector<nlohmann::json> all;
    try {
        all = setup_.daemon->requests();
    } catch (const std::exception&) {
        return;  // the daemon is gone: its requests with it
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : all) {
        const std::int64_t at = r.value("at_ms", std::int64_t{0});
        if (at < requestsFrom_) continue;
        Request q{at, r.value("method", std::string("?")), {}, Request::Other};
        const auto& body = r.value("request", nlohmann::json::object());
        if (q.method == "Execute") {
            const std::string line = body.is_object() ? body.value("commandLine", std::string()) : std::string();
            const bool kill = body.is_object() && body.value("killProcess", false);
            q.detail = kill ? std::string("(end of a task)") : shortCommand(line);
            const std::string l = lower(line);
            if (kill) q.kind = Request::Query;
            else if (l.find("tkxvl.exe") != std::string::npos || l.find("tkxawg.exe") != std::string::npos)
                q.kind = Request::Query;
            else if (l.find("tunnelservice") != std::string::npos || l.find("sc ") == 0 ||
                     l.find("sc.exe") != std::string::npos || l.find("taskkill") != std::string::npos ||
                     l.find("netsh") != std::string::npos)
                q.kind = Request::TunnelChange;
            q.makesTunnel = l.find("/installtunnelservice") != std::string::npos;
        } else if (q.method == "StartVpn" || q.method == "StopVpn") {
            q.kind = Request::TunnelChange;
            q.makesTunnel = q.method == "StartVpn";
        } else if (q.method == "GetVpnStatusSingle" || q.method == "GetVpnStatus" || q.method.rfind("Is", 0) == 0) {
            q.kind = Request::Query;
        } else if (q.method == "DisableKillswitch" || q.method == "DisableDnsLeakProtection") {
            q.kind = Request::Release;
        }
        requests_.push_back(std::move(q));
    }
    std::stable_sort(requests_.begin(), requests_.end(),
                     [](const Request& a, const Request& b) { return a.at < b.at; });
}

// A tunnel of the daemon is up at the i-th look: by the daemon's state read just before it or
// just after it, running with its handshake (or CONNECTED) no later than the look. Reading the
// state either side errs towards "up", so that a tunnel that came up between two reads, and a
// block released for it, never count as a breach; a breach lasting two looks is still caught.
bool BlockMonitor::upAt(std::size_t i) const {
    const std::int64_t at = samples_[i].at;
    for (std::size_t j = i; j <= i + 1 && j < samples_.size(); ++j)
        for (const auto& t : samples_[j].tunnels)
            if (t.running && t.upFrom != 0 && t.upFrom <= at) return true;
    return false;
}

// Whether a tunnel was up at the last look before `at`: taking down a tunnel that is not up (the
// clean-up of one lost or left from before) exposes nothing. A loss the test made after that look
// took the tunnel the look saw: the program may learn of it, and clean up, before the next look.
bool BlockMonitor::upBefore(std::int64_t at) const {
    std::size_t last = samples_.size();
    for (std::size_t i = 0; i < samples_.size() && samples_[i].at < at; ++i) last = i;
    if (last >= samples_.size()) return false;
    for (const auto& m : marks_)
        if (m.kind == Mark::Lost && m.at >= samples_[last].asked && m.at <= at) return false;
    return upAt(last);
}

// The rules, on the recorded timeline (mutex_ held by the caller).
//
// 1. Protection: while the kill switch is on and the user wants a connection, no look may find
//    the browser let out while no tunnel is up, once the attempt is under way. "Under way" is
//    what the program can be held to: from the first request of this attempt that makes a
//    tunnel, or takes down one that is up (the block must be confirmed before it), or from the
//    first block of the kill switch seen in it (a block once up stays until the tunnel is up). The attempt begins at
//    the user's connect and again at a loss the test causes: the program cannot know of a loss before it looks, and the
//    row checks separately that it does.
// 2. Release: once the user let go (disconnected, signed out, quit), no block may be up more
//    than 1 s after the release was due. On a loaded machine the program may take long to get
//    there and the daemon to end its firewall programs, and neither is what the rule is about:
//    the release is due from when the program visibly settled (the page after the disconnect,
//    the sign-in page, its end), when that was later than the user's action; and when the
//    daemon received a release (DisableKillswitch, DisableDnsLeakProtection) within that second,
//    its 1 s counts from the request. A release the program never sends, sends late, or a block
//    put up again afterwards (a retry outliving a sign-out) still breaks it.
std::vector<BlockMonitor::Finding> BlockMonitor::findings() {
    std::vector<Finding> found;
    // A breach over consecutive looks is one finding.
    std::int64_t previousLook = 0;
    auto add = [&found, &previousLook](std::int64_t at, const std::string& what) {
        if (!found.empty() && found.back().what == what && found.back().to == previousLook) found.back().to = at;
        else found.push_back({at, at, what});
    };
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    for (std::size_t i = 0; i < samples_.size(); previousLook = samples_[i++].asked) {
        const Sample& s = samples_[i];
        bool killSwitch = false, wants = false;
        std::int64_t attemptFrom = kNever;
        // Turned on while a connection is wanted, the block is due within the time a release has.
        std::int64_t turnedOnDuringAttempt = 0;
        for (const auto& m : marks_) {
            if (m.at > s.asked) break;
            if (m.kind == Mark::KillSwitchOn || m.kind == Mark::KillSwitchOff)
                killSwitch = m.kind == Mark::KillSwitchOn;
            if (m.kind == Mark::KillSwitchOn) turnedOnDuringAttempt = wants ? m.at : 0;
            if (m.kind == Mark::Connect) wants = true;
            if (m.kind == Mark::Release || m.kind == Mark::Ended) wants = false;
            if (m.kind == Mark::Connect || m.kind == Mark::Lost) attemptFrom = m.at;
        }
        if (!killSwitch || !wants || (s.v4Blocked && s.v6Blocked) || upAt(i)) continue;
        // The verdicts tell of some moment of the look: the user letting go or turning the switch
        // off meanwhile may have come first.
        const bool letGoDuringTheLook = std::any_of(marks_.begin(), marks_.end(), [&s](const Marked& m) {
            return m.at > s.asked && m.at <= s.at &&
                   (m.kind == Mark::Release || m.kind == Mark::Ended || m.kind == Mark::KillSwitchOff);
        });
        if (letGoDuringTheLook) continue;
        if (turnedOnDuringAttempt != 0 && s.asked <= turnedOnDuringAttempt + kReleaseMs) continue;
        // A daemon that stops takes its firewall program with it: the program puts the block up
        // again once the daemon is back, within the time a release has.
        const bool restarting = std::any_of(restarts_.begin(), restarts_.end(), [&s](const auto& r) {
            return s.at >= r.first && s.asked <= r.second + kReleaseMs;
        });
        if (restarting) continue;
        // The latest request that put the attempt under way, else the first block seen in it.
        std::string why;
        for (const auto& r : requests_)
            if (r.kind == Request::TunnelChange && r.at >= attemptFrom && r.at < s.asked &&
                (r.makesTunnel || upBefore(r.at)))
                why = "its attempt reached the daemon with " + r.method + (r.detail.empty() ? "" : " " + r.detail) +
                      " at " + clock(r.at);
        // The kill switch's block holds both families (DNS-leak protection alone blocks IPv6).
        for (std::size_t j = 0; why.empty() && j < i; ++j)
            if (samples_[j].asked >= attemptFrom && samples_[j].v4Blocked && samples_[j].v6Blocked)
                why = "the block was up at " + clock(samples_[j].asked);
        if (why.empty()) continue;
        add(s.asked, std::string("the kill switch is on and the user wants a connection, no tunnel is up (") + why +
                         "), and the browser's " +
                         (!s.v4Blocked && !s.v6Blocked ? "IPv4 and IPv6 flows are"
                          : !s.v4Blocked               ? "IPv4 flow is"
                                                       : "IPv6 flow is") +
                         " let out");
    }

    for (std::size_t k = 0; k < marks_.size(); ++k) {
        if (marks_[k].kind != Mark::Release) continue;
        const std::int64_t action = marks_[k].at;
        std::int64_t due = action, until = kNever;
        for (std::size_t n = k + 1; n < marks_.size(); ++n) {
            if (marks_[n].kind == Mark::Connect) {
                until = marks_[n].at;
                break;
            }
            if (marks_[n].kind == Mark::Note && marks_[n].what.rfind("settled: ", 0) == 0 && due == action)
                due = marks_[n].at;
        }
        std::int64_t from = due;
        for (const auto& r : requests_)
            if (r.kind == Request::Release && r.at >= action && r.at <= due + kReleaseMs) from = std::max(from, r.at);
        const std::int64_t deadline = from + kReleaseMs;
        previousLook = 0;
        for (std::size_t i = 0; i < samples_.size(); previousLook = samples_[i++].asked) {
            const Sample& s = samples_[i];
            if (s.asked > deadline && s.at < until && (s.v4Blocked || s.v6Blocked))
                add(s.asked, "the user let go (" + marks_[k].what + ", due from " + clock(due) +
                                 ") and no attempt runs, but a block is still up more than 1 s later: IPv4 " +
                                 verdictText(s.v4Blocked) + ", IPv6 " + verdictText(s.v6Blocked));
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.from < b.from; });
    return found;
}

std::string BlockMonitor::clock(std::int64_t at) const {
    char text[32];
    std::snprintf(text, sizeof text, "%+7.3f s", static_cast<double>(at - started_) / 1000.0);
    return text;
}

std::string BlockMonitor::describe(const std::vector<Finding>& found) {
    struct Line {
        std::int64_t at;
        int order;
        std::string text;
    };
    std::vector<Line> lines;
    for (const auto& m : marks_)
        lines.push_back({m.at, 0,
                         std::string(m.kind == Mark::Note ? "   test: " : "   user/test (") +
                             (m.kind == Mark::Note ? "" : std::string(markName(m.kind)) + "): ") + m.what});
    for (const auto& s : shown_) lines.push_back({s.at, 1, "   program shows: " + s.text});
    // Status queries and the ends of tasks are many: each run of them between other requests
    // becomes one line.
    for (std::size_t i = 0; i < requests_.size();) {
        if (requests_[i].kind != Request::Query) {
            const auto& r = requests_[i];
            lines.push_back({r.at, 2, "   daemon <- " + r.method + (r.detail.empty() ? "" : " " + r.detail)});
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < requests_.size() && requests_[j].kind == Request::Query) ++j;
        lines.push_back({requests_[i].at, 2,
                         "   daemon <- " + std::to_string(j - i) + " routine request" + (j - i == 1 ? "" : "s") +
                             " (status queries, ends of tasks: " + requests_[i].method +
                             (requests_[i].detail.empty() ? "" : " " + requests_[i].detail) +
                             (j - i > 1 ? ", ..." : "") + ")"});
        i = j;
    }
    std::string lastState, lastVerdict;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const Sample& s = samples_[i];
        std::string state;
        if (!s.daemonRead) {
            state = "daemon not reachable";
        } else {
            std::string tunnels;
            for (const auto& t : s.tunnels) {
                tunnels += (tunnels.empty() ? "" : ", ") + t.name + (t.running ? "" : " (stopped)");
                if (t.upFrom) tunnels += (t.upFrom <= s.at ? " up since " : " up at ") + clock(t.upFrom);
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
            {f.from, 5, ">>> BREACH" + (f.to > f.from ? " until " + clock(f.to) : std::string()) + ": " + f.what});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
    std::string out = "timeline of \"" + setup_.scenario + "\" (" + std::to_string(samples_.size()) +
                      " looks at the engine, every 20 ms):\n";
    for (const auto& l : lines) out += clock(l.at) + l.text + "\n";
    if (!samples_.empty()) {
        out += "the engine's last verdicts: IPv4 " + samples_.back().v4Explain + "; IPv6 " + samples_.back().v6Explain +
               "\n";
    }
    return out;
}

std::string BlockMonitor::timeline() {
    {
        std::lock_guard<std::mutex> daemon(daemonMutex_);
        readRequests();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Finding> found = findings();
    std::string text = describe(found);
    // The requests are read again at the next call.
    requests_.erase(
        std::remove_if(requests_.begin(), requests_.end(), [this](const Request& r) { return r.at >= requestsFrom_; }),
        requests_.end());
    return text;
}

::testing::AssertionResult BlockMonitor::check() {
    delete pageTimer_.data();
    stopLooking();
    readRequests();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Finding> found = findings();
    if (found.empty()) return ::testing::AssertionSuccess();
    const Finding& first = found.front();
    return ::testing::AssertionFailure() << "\"" << setup_.scenario << "\": at " << clock(first.from)
                                         << (first.to > first.from ? " until " + clock(first.to) : std::string()) << " "
                                         << first.what
                                         << (found.size() > 1
                                                 ? " (and " + std::to_string(found.size() - 1) + " more breaches)"
                                                 : std::string())
                                         << "\n"
                                         << describe(found);
}

void prepareMachine(std::uint32_t ethernetIndex, const std::string& browserPath) {
    winshim::testing::TestAdapter ethernet;
    ethernet.index = ethernetIndex;
    ethernet.friendlyName = "Ethernet";
    ethernet.description = "Intel Ethernet";
    ethernet.ipv4 = {{"192.168.1.10", "255.255.255.0"}};
    ethernet.gateways = {"192.168.1.1"};
    winshim::testing::setAdapters({ethernet});
    QDir().mkpath(QFileInfo(QString::fromStdString(browserPath)).absolutePath());
    std::ofstream(browserPath) << "MZ";
}

std::string rowTestName(const char* rowName) {
    std::string name;
    for (const char* c = rowName; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace e2e
