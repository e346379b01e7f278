/*
 * Samples, beside a running program, whether a browser's connections would be blocked, and gathers
 * it with the daemon's state and the test's own marks into one record. A sampling thread takes the
 * looks, an optional timer on the creating thread reads the page, and the test adds marks, losses,
 * drops and restarts. Daemon requests are fetched only when a timeline, a restart or the final
 * check needs them, and the rules in BlockRules.h then judge the record. One mutex guards the
 * record, another keeps daemon reads apart from restarts and drops; where both are held, the
 * daemon's is taken first.
 */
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

using blocks::Finding;
using blocks::Marked;
using blocks::Request;
using blocks::Tunnel;

namespace {

// The pace of both the sampling thread and the page timer.
constexpr auto kLookEvery = 20ms;

// Describes a connection that is never opened; the engine is just asked about it. The local IPv4
// address is the one prepareMachine gives the adapter, and protocol 6 is TCP. The path is widened
// byte by byte, so it is expected to be plain ASCII.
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

// A command line as a reader wants it: its words (double quotes group them), each path cut to its
// last name ("C:/app/vexlink/x64/tkxvexlink.exe" is "tkxvexlink.exe"), a switch ("/dumplog") kept.
std::string shortCommand(const std::string& line) {
    const std::vector<std::string> words = simcmd::words(line);
    std::string out;
    for (std::string word : words) {
        const auto slash = word.find_last_of("/\\");
        // A slash in first place marks a switch and one in last place leaves no name to cut to, so
        // both kinds of word stay whole.
        if (slash != std::string::npos && slash > 0 && slash + 1 < word.size()) word = word.substr(slash + 1);
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

using simcmd::lower;

}  // namespace

// Uses the system clock, not a steady one, because these times are compared with the millisecond
// stamps that the daemon simulator reports.
std::int64_t BlockMonitor::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The thread starts last, when the record and the timer are ready, since it uses the members at
// once. Requests that the daemon received before this moment are left out of the record.
BlockMonitor::BlockMonitor(Setup setup) : setup_(std::move(setup)), requestsFrom_(nowMs()) {
    record_.started = requestsFrom_;
    if (setup_.page && QCoreApplication::instance()) {
        // Owned by the application: a program that ends before the monitor takes it along.
        pageTimer_ = new QTimer(QCoreApplication::instance());
        QObject::connect(pageTimer_, &QTimer::timeout, [this] { status(setup_.page()); });
        pageTimer_->start(static_cast<int>(kLookEvery.count()));
        // Records the page at once, so the timeline does not begin with a gap until the first
        // tick.
        status(setup_.page());
    }
    thread_ = std::thread([this] { run(); });
}

// The timer goes first because its handler uses this object. If the application has already
// deleted it, the guarded pointer is null and the delete does nothing. The thread must be joined
// before its member is destroyed, or the program would be terminated.
BlockMonitor::~BlockMonitor() {
    delete pageTimer_.data();
    stopLooking();
}

void BlockMonitor::mark(Mark kind, const std::string& what, std::int64_t at) {
    const std::int64_t when = at ? at : nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    // A mark begins as a single moment, its end equal to its start; lose() moves the end later.
    record_.marks.push_back({when, kind, what, when});
    // A mark may be dated earlier than those already stored, so the list is sorted again. The
    // stable sort keeps marks of the same millisecond in the order they were made.
    std::stable_sort(record_.marks.begin(), record_.marks.end(),
                     [](const Marked& a, const Marked& b) { return a.at < b.at; });
}

void BlockMonitor::lose(const std::string& what, const std::function<void()>& change) {
    const std::int64_t from = nowMs();
    mark(Mark::Lost, what, from);
    // Runs without the lock, so looks go on being recorded while the daemon carries out the
    // change.
    change();
    const std::int64_t done = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    // The mark is found again by its kind, moment and text, because other marks may have been
    // added and the list sorted in the meantime.
    for (auto& m : record_.marks)
        if (m.kind == Mark::Lost && m.at == from && m.what == what) m.until = done;
}

// Holds the daemon's mutex throughout, so no look is reading the daemon while its links go down.
std::int64_t BlockMonitor::dropLinks() {
    std::lock_guard<std::mutex> daemon(daemonMutex_);
    blocks::Drop drop;
    // Calls with neither an answer nor an end are still on their way. They are listed before the
    // drop, which changes that state.
    for (const auto& c : setup_.daemon->calls())
        if (!c.answeredMs && !c.endedMs) drop.cutOff.push_back(c.method);
    drop.at = nowMs();
    setup_.daemon->dropLinks();
    std::lock_guard<std::mutex> lock(mutex_);
    record_.drops.push_back(drop);
    return drop.at;
}

void BlockMonitor::status(const std::string& shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stores changes only; an unchanged page read every 20 ms would otherwise add 50 entries a
    // second.
    if (record_.shown.empty() || record_.shown.back().text != shown) record_.shown.push_back({nowMs(), shown});
}

void BlockMonitor::settled(const std::string& what, std::int64_t at) { mark(Mark::Note, "settled: " + what, at); }

std::string BlockMonitor::shown(std::int64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Goes by the moment the last text appeared. A text recorded at 1000 and still standing gives
    // an empty result for a `since` of 1500.
    return record_.shown.empty() || record_.shown.back().at < since ? std::string() : record_.shown.back().text;
}

std::int64_t BlockMonitor::whenShown(const std::string& text, std::int64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& s : record_.shown)
        if (s.at >= since && s.text == text) return s.at;
    return 0;
}

// Accepts only a look that asked the engine after this call began, so a verdict from before the
// test's last step cannot satisfy it. The lock is taken for each try and not across the wait, or
// the thread could not add looks.
bool BlockMonitor::waitForVerdicts(const std::function<bool(bool, bool)>& pred, std::chrono::milliseconds timeout) {
    const std::int64_t from = nowMs();
    return tkxtest::spinUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex_);
            return !record_.samples.empty() && record_.samples.back().asked > from &&
                   pred(record_.samples.back().v4Blocked, record_.samples.back().v6Blocked);
        },
        timeout);
}

bool BlockMonitor::blockSeenSince(Mark kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a mark of this kind the limit stays at the largest value, no look reaches it and the
    // answer is false. The marks are in order of time, so the last match is the latest.
    std::int64_t since = std::numeric_limits<std::int64_t>::max();
    for (const auto& m : record_.marks)
        if (m.kind == kind) since = m.at;
    for (const auto& s : record_.samples)
        if (s.asked >= since && (s.v4Blocked || s.v6Blocked)) return true;
    return false;
}

// The old daemon's requests are lost when it stops, so they are read first. The daemon's mutex is
// held throughout and is not recursive: `restart` must not call dropLinks, timeline or this
// method.
void BlockMonitor::aroundDaemonRestart(const std::function<void()>& restart) {
    std::lock_guard<std::mutex> daemon(daemonMutex_);
    readRequests();
    const std::int64_t from = nowMs();
    restart();
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the limit past the restart also keeps the old daemon's requests for good, since
    // timeline() removes those from the limit onwards.
    requestsFrom_ = nowMs();
    record_.restarts.emplace_back(from, requestsFrom_);
}

void BlockMonitor::run() {
    // The pace follows the steady clock, which clock changes do not disturb. If a look due at 100
    // ms ends at 110, the next starts at 120; if it ends at 150, the next starts at once and the
    // missed turns are not made up.
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        // The look and the status lines are taken without the record's lock, so a slow daemon does
        // not hold up the test's own calls.
        blocks::Sample s = look();
        std::vector<std::pair<std::int64_t, std::string>> lines;
        if (setup_.statusLines) lines = setup_.statusLines();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            record_.samples.push_back(std::move(s));
            for (auto& [at, text] : lines)
                if (record_.shown.empty() || record_.shown.back().text != text)
                    record_.shown.push_back({at, std::move(text)});
        }
        // A slow look is followed by the next at once: the looks keep their pace when they can.
        next = std::max(next + kLookEvery, std::chrono::steady_clock::now());
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits on the condition rather than sleeping, so a stop ends the pause early. The
        // predicate covers a stop that came before the wait and wake-ups without cause.
        stopped_.wait_until(lock, next, [this] { return stop_.load(); });
    }
}

void BlockMonitor::stopLooking() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise the notification could fall
        // between the thread's test of the flag and its wait, and be missed.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    // After the first stop the thread is no longer joinable, so the destructor may call this again
    // after check().
    if (thread_.joinable()) thread_.join();
}

blocks::Sample BlockMonitor::look() {
    blocks::Sample s;
    {
        // The daemon's state first, then the engine: a tunnel seen up (or due up) by the time the
        // engine was asked is taken as up (see upAt).
        std::lock_guard<std::mutex> daemon(daemonMutex_);
        // Three times frame a look: before the daemon is read, before the engine is asked and
        // after it has answered.
        s.read = nowMs();
        try {
            const auto state = setup_.daemon->get("/state?tasks=0");
            s.daemonRead = true;
            // Missing fields fall back to defaults, so a state without tunnels reads as an empty
            // list; a field of the wrong type throws and counts as a failed reading.
            for (const auto& t : state.value("tunnels", nlohmann::json::array())) {
                Tunnel tunnel;
                tunnel.name = t.value("name", std::string());
                tunnel.running = t.value("running", false);
                tunnel.upFrom = t.value("handshake_at_ms", std::int64_t{0});
                s.tunnels.push_back(tunnel);
            }
            const auto& vpn = state.value("vpn", nlohmann::json::object());
            const int vpnState = vpn.value("state", 0);
            // The TLS core is not in the daemon's tunnel list, so it is added as one while it
            // connects or is connected.
            if (vpnState == 1 || vpnState == 2) {  // CONNECTING, CONNECTED
                Tunnel core;
                core.name = "TLS tunnel core " + std::string(vpnState == 2 ? "CONNECTED" : "CONNECTING");
                core.running = true;
                const auto at = vpn.find("connected_at_ms");
                // The time can be absent or null before the connection is up; both become 0.
                core.upFrom = at != vpn.end() && at->is_number() ? at->get<std::int64_t>() : 0;
                s.tunnels.push_back(core);
            }
            s.killSwitchPid = state.value("kill_switch", nlohmann::json::object()).value("pid", 0);
            s.dnsLeakPid = state.value("dns_leak", nlohmann::json::object()).value("pid", 0);
        } catch (const std::exception&) {
            s.daemonRead = false;  // stopped, or restarting
        }
    }
    // By now the daemon's mutex is released, so a restart waits for the daemon's reading but not
    // for the engine.
    s.asked = nowMs();
    // IPv4 and IPv6 connections are authorised at separate layers of the Windows filtering
    // platform, so one verdict says nothing about the other.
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
        // Fetched before the record's lock is taken, so a slow answer does not stall other users
        // of the record.
        all = setup_.daemon->requests();
    } catch (const std::exception&) {
        return;  // the daemon is gone: its requests with it
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& r : all) {
        const std::int64_t at = r.value("at_ms", std::int64_t{0});
        // Earlier requests either precede the monitor or were kept at a restart. One without a
        // time reads as 0 and is left out.
        if (at < requestsFrom_) continue;
        Request q{at, r.value("method", std::string("?")), {}, Request::Other};
        const auto& body = r.value("request", nlohmann::json::object());
        if (q.method == "Execute") {
            const std::string line = body.is_object() ? body.value("commandLine", std::string()) : std::string();
            const bool kill = body.is_object() && body.value("killProcess", false);
            q.detail = kill ? std::string("(end of a task)") : shortCommand(line);
            // Matching is done in lower case, so the spelling of a command does not change its
            // kind.
            const std::string l = lower(line);
            // The order decides: ending a task and the two named tools count as queries even if
            // the line also contains a word from the last group. "sc " must open the line, since
            // it could otherwise match the end of a longer word.
            if (kill) q.kind = Request::Query;
            else if (l.find("tkxvl.exe") != std::string::npos || l.find("tkxawg.exe") != std::string::npos)
                q.kind = Request::Query;
            else if (l.find("tunnelservice") != std::string::npos || l.find("sc ") == 0 ||
                     l.find("sc.exe") != std::string::npos || l.find("taskkill") != std::string::npos ||
                     l.find("netsh") != std::string::npos)
                q.kind = Request::TunnelChange;
            // The leading slash matters: "/uninstalltunnelservice" contains "tunnelservice" and so
            // changes a tunnel, but does not contain "/installtunnelservice" and so makes none.
            q.makesTunnel = l.find("/installtunnelservice") != std::string::npos;
        } else if (q.method == "StartVpn" || q.method == "StopVpn") {
            q.kind = Request::TunnelChange;
            // Both calls change the tunnel, but only the start brings one up.
            q.makesTunnel = q.method == "StartVpn";
        } else if (q.method == "GetVpnStatusSingle" || q.method == "GetVpnStatus" || q.method.rfind("Is", 0) == 0) {
            q.kind = Request::Query;
        } else if (q.method == "DisableKillswitch" || q.method == "DisableDnsLeakProtection") {
            q.kind = Request::Release;
        }
        record_.requests.push_back(std::move(q));
    }
    // Puts the requests kept from earlier daemons and the newly read ones into one order of time.
    std::stable_sort(record_.requests.begin(), record_.requests.end(),
                     [](const Request& a, const Request& b) { return a.at < b.at; });
}

// Can be called while the sampling goes on. The running daemon's requests are added just for this
// text and then removed, because the next reading fetches them again and would double them.
std::string BlockMonitor::timeline() {
    {
        std::lock_guard<std::mutex> daemon(daemonMutex_);
        readRequests();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Finding> found = blocks::findings(record_);
    std::string text = blocks::describe(record_, found, setup_.scenario);
    // The requests are read again at the next call.
    record_.requests.erase(std::remove_if(record_.requests.begin(), record_.requests.end(),
                                          [this](const Request& r) { return r.at >= requestsFrom_; }),
                           record_.requests.end());
    return text;
}

::testing::AssertionResult BlockMonitor::check() {
    // Ends both sources of new entries before judging, so the record no longer changes from the
    // looks or the page. With the thread joined, the requests can be read without the daemon's
    // mutex.
    delete pageTimer_.data();
    stopLooking();
    readRequests();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::vector<Finding> found = blocks::findings(record_);
    if (found.empty()) return ::testing::AssertionSuccess();
    // The message leads with the first finding, giving an end time only when the breach lasted,
    // then counts the others and adds the whole timeline.
    const Finding& first = found.front();
    return ::testing::AssertionFailure()
           << "\"" << setup_.scenario << "\": at " << blocks::clock(record_, first.from)
           << (first.to > first.from ? " until " + blocks::clock(record_, first.to) : std::string()) << " "
           << first.what
           << (found.size() > 1 ? " (and " + std::to_string(found.size() - 1) + " more breaches)" : std::string())
           << "\n"
           << blocks::describe(record_, found, setup_.scenario);
}

void prepareMachine(std::uint32_t ethernetIndex, const std::string& browserPath) {
    winshim::testing::TestAdapter ethernet;
    ethernet.index = ethernetIndex;
    ethernet.friendlyName = "Ethernet";
    ethernet.description = "Intel Ethernet";
    ethernet.ipv4 = {{"192.168.1.10", "255.255.255.0"}};
    ethernet.gateways = {"192.168.1.1"};
    winshim::testing::setAdapters({ethernet});
    // The folder is made first, because opening a file for writing does not create one. The file
    // gets just the two letters that open a Windows executable.
    QDir().mkpath(QFileInfo(QString::fromStdString(browserPath)).absolutePath());
    std::ofstream(browserPath) << "MZ";
}

// Signs before the first letter or digit are dropped, a run of them inside becomes one "_", and
// one left at the end is removed: "Kill switch: on (v4)" becomes "Kill_switch_on_v4". A name
// without letters or digits gives an empty string.
std::string rowTestName(const char* rowName) {
    std::string name;
    for (const char* c = rowName; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        else if (!name.empty() && name.back() != '_') name += '_';
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace e2e
