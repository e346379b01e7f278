/*
 * Answers each call by looking its name up in one table and passing the request to a typed
 * handler, which changes the fields here or hands tunnel work to tunnels_ and firewall programs to
 * programs_. One mutex guards the state: handle() takes it and applies what came due before the
 * handler runs, so handlers must not lock it again. enableKillSwitch is the exception, taking the
 * lock twice with its wait in between. Two flags hold what the timeline last said of the kill
 * switch and DNS-leak protection, so only changes are written.
 */
#include "DaemonState.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "tkxd.pb.h"
#include "winshim/testing/fwpm.h"

namespace {

std::vector<std::string> listOf(const tkxd::StringList& list) { return {list.values().begin(), list.values().end()}; }

// How long the kill-switch program may take to put its block in place before the engage is
// refused.
constexpr std::chrono::seconds kBlockWait{10};

// Whether the filtering engine stops an ordinary program's web connection, over IPv4 and IPv6:
// the kill switch's block is in place.
bool outsideBlocked() {
    // The probe is judged under an app name of its own, so a block that spares only the allowed
    // apps still counts as in place.
    winshim::testing::Connection c;
    c.appId = winshim::testing::appIdOfText(L"tkxd-sim probe");
    c.remotePort = 443;
    c.localPort = 50000;
    c.localAddress = "192.168.1.10";
    c.remoteAddress = "93.184.216.34";
    const bool v4 = winshim::testing::classify(FWPM_LAYER_ALE_AUTH_CONNECT_V4, c).action == FWP_ACTION_BLOCK;
    c.localAddress = "2001:db8::10";
    c.remoteAddress = "2001:db8:1::1";
    // Both must be blocked: with IPv4 stopped and IPv6 let through the answer is false, and the
    // engage goes on waiting. When IPv4 is let through, IPv6 is not asked.
    return v4 && winshim::testing::classify(FWPM_LAYER_ALE_AUTH_CONNECT_V6, c).action == FWP_ACTION_BLOCK;
}

}  // namespace

DaemonState::DaemonState(DaemonTimings timings, Timeline& timeline, std::string firewallProgramsFolder)
    : timeline_(timeline), tunnels_(timings, timeline), programs_(std::move(firewallProgramsFolder)) {}

// Needs mutex_ held. Refreshing before the time is returned puts the tunnels' due changes on the
// timeline ahead of the entry the caller is about to write.
std::int64_t DaemonState::nowLocked() {
    const std::int64_t now = Timeline::nowMs();
    tunnels_.refresh(now);
    return now;
}

void DaemonState::noteKillSwitchLocked(bool up, std::int64_t nowMs) {
    // Writes only a change: two enables in a row give one entry, and a disable when already down
    // gives none.
    if (up == killSwitchNoted_) return;
    killSwitchNoted_ = up;
    timeline_.record({{"what", "kill_switch"}, {"up", up}}, nowMs);
}

void DaemonState::noteDnsLeakLocked(bool up, std::int64_t nowMs) {
    if (up == dnsLeakNoted_) return;
    dnsLeakNoted_ = up;
    timeline_.record({{"what", "dns_leak"}, {"up", up}, {"dns", dns_}}, nowMs);
}

void DaemonState::note(nlohmann::json entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    timeline_.record(std::move(entry), nowLocked());
}

nlohmann::json DaemonState::timeline(std::int64_t sinceMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // nowLocked() runs as an argument, so what came due is recorded before the list is built.
    return timeline_.toJson(sinceMs, nowLocked());
}

void DaemonState::clearTimeline() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Applied first so that changes already due are cleared with the rest, not written afterwards
    // as if they were new.
    nowLocked();
    timeline_.clear();
}

// The call's request and reply types are the ones the service's method names, so the casts
// are checked once here.
template <class Request, class Reply, void (DaemonState::*Handler)(const Request&, Reply&)>
void DaemonState::typed(DaemonState& state, const google::protobuf::Message& request,
                        google::protobuf::Message& reply) {
    (state.*Handler)(dynamic_cast<const Request&>(request), dynamic_cast<Reply&>(reply));
}

const std::unordered_map<std::string, DaemonState::Handler>& DaemonState::handlers() {
    // Built once, at the first call, and only read after that, so handle() can search it before it
    // takes the lock. The typed instances give every handler one signature, whatever its message
    // types.
    static const std::unordered_map<std::string, Handler> table{
        {"Execute", &typed<tkxd::TaskRequest, tkxd::TaskReply, &DaemonState::execute>},
        {"EnableKillswitch",
         &typed<tkxd::EnableKillSwitchRequest, tkxd::EnableKillSwitchReply, &DaemonState::enableKillSwitch>},
        {"DisableKillswitch",
         &typed<tkxd::DisableKillSwitchRequest, tkxd::DisableKillSwitchReply, &DaemonState::disableKillSwitch>},
        {"IsKillswitchEnabled",
         &typed<tkxd::KillSwitchEnabledRequest, tkxd::KillSwitchEnabledReply, &DaemonState::isKillSwitchEnabled>},
        {"EnableLockDown",
         &typed<tkxd::EnableLockDownRequest, tkxd::EnableLockDownReply, &DaemonState::enableLockDown>},
        {"DisableLockDown",
         &typed<tkxd::DisableLockDownRequest, tkxd::DisableLockDownReply, &DaemonState::disableLockDown>},
        {"IsLockDownEnabled",
         &typed<tkxd::LockDownEnabledRequest, tkxd::LockDownEnabledReply, &DaemonState::isLockDownEnabled>},
        {"PerformSplitTunneling", &typed<tkxd::PerformSplitTunnelingRequest, tkxd::PerformSplitTunnelingReply,
                                         &DaemonState::performSplitTunneling>},
        {"DeinitializeSplitTunnel", &typed<tkxd::DeinitializeSplitTunnelRequest, tkxd::DeinitializeSplitTunnelReply,
                                           &DaemonState::deinitializeSplitTunnel>},
        {"StartVpn", &typed<tkxd::StartVpnRequest, tkxd::VpnResponse, &DaemonState::startVpn>},
        {"StopVpn", &typed<tkxd::StopVpnRequest, tkxd::VpnResponse, &DaemonState::stopVpn>},
        {"GetVpnStatus", &typed<tkxd::StatusRequest, tkxd::VpnStatus, &DaemonState::vpnStatus>},
        {"GetVpnStatusSingle", &typed<tkxd::StatusRequest, tkxd::VpnStatus, &DaemonState::vpnStatus>},
        {"EnableDnsLeakProtection",
         &typed<tkxd::EnableDnsLeakProtectionRequest, tkxd::DnsLeakReply, &DaemonState::enableDnsLeakProtection>},
        {"DisableDnsLeakProtection",
         &typed<tkxd::DisableDnsLeakProtectionRequest, tkxd::DnsLeakReply, &DaemonState::disableDnsLeakProtection>},
        {"MacDropDns", &typed<tkxd::MacDropDnsRequest, tkxd::MacDropDnsReply, &DaemonState::macDropDns>},
        {"SetDns", &typed<tkxd::SetDnsRequest, tkxd::SetDnsReply, &DaemonState::setDns>},
        {"EnableRouteSplit",
         &typed<tkxd::EnableRouteSplitRequest, tkxd::EnableRouteSplitReply, &DaemonState::enableRouteSplit>},
        {"DisableRouteSplit",
         &typed<tkxd::DisableRouteSplitRequest, tkxd::DisableRouteSplitReply, &DaemonState::disableRouteSplit>},
        {"IsRouteSplitActive",
         &typed<tkxd::IsRouteSplitActiveRequest, tkxd::IsRouteSplitActiveReply, &DaemonState::isRouteSplitActive>},
        {"StopTkxfb", &typed<tkxd::StopTkxfbRequest, tkxd::StopTkxfbReply, &DaemonState::stopTkxfb>},
    };
    return table;
}

void DaemonState::handle(const std::string& method, const google::protobuf::Message& request,
                         google::protobuf::Message& reply) {
    auto handler = handlers().find(method);
    if (handler == handlers().end()) throw std::invalid_argument("unknown call " + method);
    // The engage waits for its block with the state free: the calls and readers meanwhile are
    // answered as the daemon answers them.
    if (method == "EnableKillswitch") return handler->second(*this, request, reply);
    std::lock_guard<std::mutex> lock(mutex_);
    nowLocked();
    handler->second(*this, request, reply);
}

void DaemonState::execute(const tkxd::TaskRequest& q, tkxd::TaskReply& a) {
    a.set_id(q.id());
    a.set_state(tkxd::FINISHED);
    // A kill only marks: every recorded task with this id gets the flag, none is removed, and the
    // reply is FINISHED even when no id matches.
    if (q.kill_process()) {
        for (auto& t : tasks_)
            if (t.id == q.id()) t.killed = true;
        return;
    }
    // Recorded before the outcome is known, so a command that fails to start is listed too.
    tasks_.push_back(Task{q.id(), q.command_line(), q.current_command_counter(), q.no_logs(), false});
    const CommandOutcome outcome = tunnels_.runCommand(q.command_line());
    a.set_message(outcome.output);
    if (!outcome.started) {
        a.set_state(tkxd::ERROR_OCCURED);
        a.set_error_code(outcome.errorCode);
        a.set_error_message(outcome.error);
    }
}

// Called without the state's lock. With the firewall programs, the daemon confirms the kill
// switch once it holds: the program started and its block in place (a client that goes on at the
// answer must find the internet blocked). A program that ends first (a release meanwhile ends it
// too), or takes too long, is a refusal.
void DaemonState::enableKillSwitch(const tkxd::EnableKillSwitchRequest& q, tkxd::EnableKillSwitchReply& a) {
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        killSwitch_ = !q.ks_exec().empty();
        // Without firewall programs the flag stays as ks_exec set it, started stays false and the
        // reply comes at once. A program that fails to start makes both false, which is a refusal;
        // one that starts makes both true and leads to the wait.
        if (killSwitch_ && programs_.enabled()) started = killSwitch_ = programs_.start(kKillSwitchProgram);
        killSwitchProgram_ = q.ks_exec();
        killSwitchAllowedApps_ = listOf(q.allowed_apps());
        if (!started) {
            noteKillSwitchLocked(killSwitch_, nowLocked());
            a.set_result(killSwitch_);
            return;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kBlockWait;
    bool held = true;
    // The block is looked for first in each round, so one that is in place ends the wait even when
    // the deadline has just passed. Otherwise a missing pid or a passed deadline ends it, and the
    // next look is 5 ms later.
    while (held && !outsideBlocked())
        if (programs_.pid(kKillSwitchProgram) == 0 || std::chrono::steady_clock::now() > deadline) held = false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!held) killSwitch_ = false;
    // A release meanwhile ended the program: the block it confirmed is gone again.
    noteKillSwitchLocked(killSwitch_ && programs_.pid(kKillSwitchProgram) != 0, nowLocked());
    // The reply gives what the wait saw, while the entry above goes by the present state: the two
    // differ when a disable came between the wait's end and the lock.
    a.set_result(held);
}

void DaemonState::disableKillSwitch(const tkxd::DisableKillSwitchRequest&, tkxd::DisableKillSwitchReply& a) {
    // Stopping the program also ends an engage still waiting in enableKillSwitch, which answers
    // false once it finds no pid.
    programs_.stop(kKillSwitchProgram);
    killSwitch_ = false;
    killSwitchProgram_.clear();
    noteKillSwitchLocked(false, nowLocked());
    a.set_result(true);
}

void DaemonState::isKillSwitchEnabled(const tkxd::KillSwitchEnabledRequest&, tkxd::KillSwitchEnabledReply& a) {
    // Can be true while an engage still waits for its block, as the flag is set before the wait.
    a.set_result(killSwitch_);
}

void DaemonState::enableLockDown(const tkxd::EnableLockDownRequest&, tkxd::EnableLockDownReply& a) {
    // Only a flag: no program runs for it, a restart keeps it and reset() clears it.
    lockDown_ = true;
    a.set_result(true);
}

void DaemonState::disableLockDown(const tkxd::DisableLockDownRequest&, tkxd::DisableLockDownReply& a) {
    lockDown_ = false;
    a.set_result(true);
}

void DaemonState::isLockDownEnabled(const tkxd::LockDownEnabledRequest&, tkxd::LockDownEnabledReply& a) {
    a.set_result(lockDown_);
}

void DaemonState::performSplitTunneling(const tkxd::PerformSplitTunnelingRequest& q,
                                        tkxd::PerformSplitTunnelingReply& a) {
    // Each request replaces the whole setting; apps of an earlier one that are not repeated are
    // gone.
    splitTunnel_ = true;
    splitMode_ = q.mode();
    splitted_ = listOf(q.splitted_apps());
    installed_ = listOf(q.installed_apps());
    userAdded_ = listOf(q.user_added_apps());
    a.set_ok(true);
}

void DaemonState::deinitializeSplitTunnel(const tkxd::DeinitializeSplitTunnelRequest&,
                                          tkxd::DeinitializeSplitTunnelReply& a) {
    splitTunnel_ = false;
    splitted_.clear();
    installed_.clear();
    userAdded_.clear();
    a.set_ok(true);
}

void DaemonState::startVpn(const tkxd::StartVpnRequest& q, tkxd::VpnResponse& a) { tunnels_.startVpn(q, a); }

void DaemonState::stopVpn(const tkxd::StopVpnRequest&, tkxd::VpnResponse& a) { tunnels_.stopVpn(a); }

void DaemonState::vpnStatus(const tkxd::StatusRequest&, tkxd::VpnStatus& a) { tunnels_.vpnStatus(a); }

void DaemonState::enableDnsLeakProtection(const tkxd::EnableDnsLeakProtectionRequest& q, tkxd::DnsLeakReply& a) {
    dnsLeak_ = !q.dns_leak_exec().empty();
    // Unlike the kill switch, protection is confirmed as soon as the program has started, with no
    // wait for its effect.
    if (dnsLeak_ && programs_.enabled()) dnsLeak_ = programs_.start(kDnsLeakProgram);
    dnsLeakProgram_ = q.dns_leak_exec();
    dnsLeakExcludedApps_ = listOf(q.excluded_apps());
    noteDnsLeakLocked(dnsLeak_, nowLocked());
    a.set_ok(dnsLeak_);
}

void DaemonState::disableDnsLeakProtection(const tkxd::DisableDnsLeakProtectionRequest&, tkxd::DnsLeakReply& a) {
    programs_.stop(kDnsLeakProgram);
    dnsLeak_ = false;
    dnsLeakProgram_.clear();
    noteDnsLeakLocked(false, nowLocked());
    a.set_ok(true);
}

void DaemonState::macDropDns(const tkxd::MacDropDnsRequest&, tkxd::MacDropDnsReply& a) {
    ++macDropDns_;
    a.set_ok(true);
}

void DaemonState::setDns(const tkxd::SetDnsRequest& q, tkxd::SetDnsReply& a) {
    // Compared before dns_ is overwritten: a request naming the server already held answers ok and
    // adds no entry.
    if (q.dns() != dns_) timeline_.record({{"what", "dns"}, {"server", q.dns()}}, nowLocked());
    dns_ = q.dns();
    a.set_ok(true);
}

void DaemonState::enableRouteSplit(const tkxd::EnableRouteSplitRequest& q, tkxd::EnableRouteSplitReply& a) {
    routeSplit_ = true;
    excludedCidrs_.assign(q.excluded_cidrs().begin(), q.excluded_cidrs().end());
    a.set_ok(true);
}

void DaemonState::disableRouteSplit(const tkxd::DisableRouteSplitRequest&, tkxd::DisableRouteSplitReply& a) {
    routeSplit_ = false;
    excludedCidrs_.clear();
    a.set_ok(true);
}

void DaemonState::isRouteSplitActive(const tkxd::IsRouteSplitActiveRequest&, tkxd::IsRouteSplitActiveReply& a) {
    a.set_enabled(routeSplit_);
    // Counts the listed ranges, not routes in any table: three CIDRs give 3, and a disable brings
    // it to 0.
    a.set_active_route_count(excludedCidrs_.size());
}

void DaemonState::stopTkxfb(const tkxd::StopTkxfbRequest&, tkxd::StopTkxfbReply&) { ++tkxfbStops_; }

nlohmann::json DaemonState::toJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Brings the tunnels up to now, so the snapshot does not show a state whose time has run out.
    nowLocked();
    nlohmann::json tasks = nlohmann::json::array();
    // A task sent with no_logs stays listed, but its command line is replaced in the output;
    // tasks_ keeps the real text.
    for (const auto& t : tasks_)
        tasks.push_back({{"id", t.id},
                         {"command_line", t.noLogs ? std::string("(not logged)") : t.commandLine},
                         {"counter", t.counter},
                         {"no_logs", t.noLogs},
                         {"killed", t.killed}});
    nlohmann::json state = tunnels_.toJson();
    // update() overwrites equal top-level keys, so a key given here wins over one of the same name
    // from the tunnels.
    state.update(nlohmann::json{
        {"kill_switch",
         {{"enabled", killSwitch_},
          {"program", killSwitchProgram_},
          {"allowed_apps", killSwitchAllowedApps_},
          {"pid", programs_.pid(kKillSwitchProgram)}}},
        {"lock_down", lockDown_},
        {"dns_leak",
         {{"enabled", dnsLeak_},
          {"program", dnsLeakProgram_},
          {"excluded_apps", dnsLeakExcludedApps_},
          {"pid", programs_.pid(kDnsLeakProgram)}}},
        {"dns", dns_},
        {"mac_drop_dns", macDropDns_},
        {"split_tunnel",
         {{"enabled", splitTunnel_},
          {"mode", splitMode_},
          {"splitted_apps", splitted_},
          {"installed_apps", installed_},
          {"user_added_apps", userAdded_}}},
        {"route_split", {{"enabled", routeSplit_}, {"excluded_cidrs", excludedCidrs_}}},
        {"tkxfb_stops", tkxfbStops_},
        {"tasks", tasks},
    });
    return state;
}

void DaemonState::configure(const nlohmann::json& j) {
    // Under the lock, so no call sees half of the new settings.
    std::lock_guard<std::mutex> lock(mutex_);
    tunnels_.configure(j);
}

void DaemonState::endForRestart() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The programs go first, so that the time read next, and the entries below, come after their
    // end.
    programs_.stopAll();
    const std::int64_t now = nowLocked();
    // Lock-down, the DNS server, split settings and tasks are kept: only what belongs to the two
    // programs is cleared.
    killSwitch_ = dnsLeak_ = false;
    killSwitchProgram_.clear();
    killSwitchAllowedApps_.clear();
    dnsLeakProgram_.clear();
    dnsLeakExcludedApps_.clear();
    noteKillSwitchLocked(false, now);
    noteDnsLeakLocked(false, now);
}

void DaemonState::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_.stopAll();
    tunnels_.reset();
    tasks_.clear();
    const std::int64_t now = nowLocked();
    noteKillSwitchLocked(false, now);
    // Comes before dns_ is cleared below, so the entry still names the server that was in use.
    noteDnsLeakLocked(false, now);
    // The noted flags need no reset here: the two calls above left them false.
    killSwitch_ = lockDown_ = dnsLeak_ = splitTunnel_ = routeSplit_ = false;
    killSwitchProgram_.clear();
    killSwitchAllowedApps_.clear();
    dnsLeakProgram_.clear();
    dnsLeakExcludedApps_.clear();
    dns_.clear();
    macDropDns_ = tkxfbStops_ = 0;
    splitMode_ = 0;
    splitted_.clear();
    installed_.clear();
    userAdded_.clear();
    excludedCidrs_.clear();
}
