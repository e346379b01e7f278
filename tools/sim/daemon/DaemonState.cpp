#include "DaemonState.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fstream>
#include <unordered_map>

#include "tkxd.pb.h"
#include "winshim/testing/adapters.h"
#include "winshim/testing/services.h"
#include "winshim/support/widetext.h"

namespace {

// Splits a command line into words; double quotes group blanks and are dropped.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
            if (any) out.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) out.push_back(current);
    return out;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string fileName(const std::string& path) {
    auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> listOf(const tkxd::StringList& list) { return {list.values().begin(), list.values().end()}; }

// The first IPv4 address of a tunnel configuration's "Address = " line, or empty.
std::string configAddress(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Address = ", 0) != 0) continue;
        std::string rest = line.substr(10);
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t comma = rest.find(',', start);
            std::string part = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            part.erase(0, part.find_first_not_of(' '));
            part = part.substr(0, part.find('/'));
            if (part.find('.') != std::string::npos && part.find(':') == std::string::npos) return part;
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    return {};
}

DWORD serviceState(const std::string& name) {
    auto entry = winshim::testing::service(winshim::fromUtf8(name));
    return entry ? entry->state : 0;
}

}  // namespace

DaemonState::DaemonState(DaemonTimings timings, std::string firewallProgramsFolder)
    : timings_(timings), programs_(std::move(firewallProgramsFolder)) {}

unsigned DaemonState::addTunnelAdapter(const std::string& name, const std::string& ipv4) {
    if (!winshim::testing::adapterTable()) return 0;
    winshim::testing::TestAdapter adapter;
    adapter.index = nextAdapter_++;
    adapter.friendlyName = name;
    adapter.description = "Tunnel " + name;
    adapter.mtu = 1280;
    if (!ipv4.empty()) adapter.ipv4 = {{ipv4, "255.255.255.255"}};
    winshim::testing::addAdapter(adapter);
    return adapter.index;
}

void DaemonState::removeTunnelAdapter(unsigned& index) {
    if (index != 0) winshim::testing::removeAdapter(index);
    index = 0;
}

void DaemonState::refreshVpn() {
    if (vpnNextState_ >= 0 && Clock::now() >= vpnChangeAt_) {
        vpnState_ = vpnNextState_;
        vpnNextState_ = -1;
        if (vpnState_ == tkxd::CONNECTED && vpnAdapter_ == 0) vpnAdapter_ = addTunnelAdapter(vpnIface_, vpnIp_);
        if (vpnState_ == tkxd::DISCONNECTED) {
            vpnIp_.clear();
            removeTunnelAdapter(vpnAdapter_);
        }
    }
}

void DaemonState::removeTunnel(const std::string& service) {
    auto it = tunnels_.find(service);
    if (it != tunnels_.end()) {
        removeTunnelAdapter(it->second.adapter);
        tunnels_.erase(it);
    }
    winshim::testing::removeService(winshim::fromUtf8(service));
}

std::string DaemonState::tunnelToolOutput(bool amnezia) {
    std::string out;
    for (const auto& [service, tunnel] : tunnels_) {
        if (tunnel.amnezia != amnezia || serviceState(service) != SERVICE_RUNNING) continue;
        out += "interface: " + tunnel.name + "\n";
        out += "  public key: (hidden)\n  private key: (hidden)\n  listening port: 51820\n\n";
        out += "peer: (hidden)\n  endpoint: 203.0.113.1:51820\n  allowed ips: 0.0.0.0/0, ::/0\n";
        if (Clock::now() >= tunnel.installedAt + std::chrono::milliseconds(timings_.handshakeMs))
            out += "  latest handshake: 2 seconds ago\n  transfer: 1.21 KiB received, 3.47 KiB sent\n";
        out += "\n";
    }
    return out;
}

// What the daemon would answer for a command line, and its effect on the services; the
// command itself is never run.
std::string DaemonState::runTask(const std::string& commandLine) {
    auto w = words(commandLine);
    if (w.empty()) return "";
    const std::string program = lower(fileName(w[0]));
    const std::string arg1 = w.size() > 1 ? lower(w[1]) : "";
    if (program == "tkxvexlink.exe" || program == "tkxamneziawg.exe") {
        const bool amnezia = program == "tkxamneziawg.exe";
        const std::string prefix = amnezia ? "AmneziaWGTunnel$" : "WireGuardTunnel$";
        if (arg1 == "/installtunnelservice" && w.size() > 2) {
            std::string base = fileName(w[2]);
            base = base.substr(0, base.find('.'));
            removeTunnel(prefix + base);
            Tunnel t {prefix + base, base, w[2], amnezia, Clock::now(), 0};
            t.adapter = addTunnelAdapter(base, configAddress(w[2]));
            tunnels_[t.service] = t;
            winshim::testing::addService(winshim::fromUtf8(t.service), SERVICE_RUNNING,
                                         static_cast<DWORD>(::getpid()));
        } else if (arg1 == "/uninstalltunnelservice" && w.size() > 2) {
            removeTunnel(prefix + w[2]);
        }
        return "";
    }
    if (program == "tkxvl.exe" || program == "tkxawg.exe") return tunnelToolOutput(program == "tkxawg.exe");
    if ((program == "sc" || program == "sc.exe") && w.size() > 2 && (arg1 == "stop" || arg1 == "delete")) {
        const std::string& name = w[2];
        if (!winshim::testing::service(winshim::fromUtf8(name)))
            return "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed "
                   "service.\r\n";
        if (arg1 == "delete") {
            removeTunnel(name);
            return "[SC] DeleteService SUCCESS\r\n";
        }
        winshim::testing::setServiceState(winshim::fromUtf8(name), SERVICE_STOPPED, 0);
        return "\r\nSERVICE_NAME: " + name + "\r\n        STATE              : 3  STOP_PENDING\r\n";
    }
    if (program == "taskkill" || program == "taskkill.exe") {
        auto im = std::find_if(w.begin(), w.end(), [](const std::string& s) { return lower(s) == "/im"; });
        std::string image = im != w.end() && im + 1 != w.end() ? *(im + 1) : "";
        return "SUCCESS: The process \"" + image + "\" has been terminated.\r\n";
    }
    return "";  // netsh, the log-dump batch, touch, rm and the rest: done, nothing to say
}

// The call's request and reply types are the ones the service's method names, so the casts
// are checked once here.
template <class Request, class Reply, void (DaemonState::*Handler)(const Request&, Reply&)>
void DaemonState::typed(DaemonState& state, const google::protobuf::Message& request,
                        google::protobuf::Message& reply) {
    (state.*Handler)(dynamic_cast<const Request&>(request), dynamic_cast<Reply&>(reply));
}

const std::unordered_map<std::string, DaemonState::Handler>& DaemonState::handlers() {
    static const std::unordered_map<std::string, Handler> table {
        {"Execute", &typed<tkxd::TaskRequest, tkxd::TaskReply, &DaemonState::execute>},
        {"EnableKillswitch",
         &typed<tkxd::EnableKillSwitchRequest, tkxd::EnableKillSwitchReply, &DaemonState::enableKillSwitch>},
        {"DisableKillswitch",
         &typed<tkxd::DisableKillSwitchRequest, tkxd::DisableKillSwitchReply, &DaemonState::disableKillSwitch>},
        {"IsKillswitchEnabled",
         &typed<tkxd::KillSwitchEnabledRequest, tkxd::KillSwitchEnabledReply, &DaemonState::isKillSwitchEnabled>},
        {"EnableLockDown", &typed<tkxd::EnableLockDownRequest, tkxd::EnableLockDownReply, &DaemonState::enableLockDown>},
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
    std::lock_guard<std::mutex> lock(mutex_);
    refreshVpn();
    auto handler = handlers().find(method);
    if (handler == handlers().end()) throw std::invalid_argument("unknown call " + method);
    handler->second(*this, request, reply);
}

void DaemonState::execute(const tkxd::TaskRequest& q, tkxd::TaskReply& a) {
    a.set_id(q.id());
    a.set_state(tkxd::FINISHED);
    if (q.kill_process()) {
        for (auto& t : tasks_)
            if (t.id == q.id()) t.killed = true;
        return;
    }
    tasks_.push_back(Task {q.id(), q.command_line(), q.current_command_counter(), q.no_logs(), false});
    a.set_message(runTask(q.command_line()));
}

void DaemonState::enableKillSwitch(const tkxd::EnableKillSwitchRequest& q, tkxd::EnableKillSwitchReply& a) {
    killSwitch_ = !q.ks_exec().empty();
    if (killSwitch_ && programs_.enabled()) killSwitch_ = programs_.start(kKillSwitchProgram);
    killSwitchProgram_ = q.ks_exec();
    killSwitchAllowedApps_ = listOf(q.allowed_apps());
    a.set_result(killSwitch_);
}

void DaemonState::disableKillSwitch(const tkxd::DisableKillSwitchRequest&, tkxd::DisableKillSwitchReply& a) {
    programs_.stop(kKillSwitchProgram);
    killSwitch_ = false;
    killSwitchProgram_.clear();
    a.set_result(true);
}

void DaemonState::isKillSwitchEnabled(const tkxd::KillSwitchEnabledRequest&, tkxd::KillSwitchEnabledReply& a) {
    a.set_result(killSwitch_);
}

void DaemonState::enableLockDown(const tkxd::EnableLockDownRequest&, tkxd::EnableLockDownReply& a) {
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

void DaemonState::startVpn(const tkxd::StartVpnRequest& q, tkxd::VpnResponse& a) {
    if (!q.has_singbox()) {
        a.set_message("no tunnel configuration");
        return;
    }
    const auto& c = q.singbox();
    if (c.singbox_path().empty() || c.config_file().empty()) {
        a.set_message("singbox_path and config_file are required");
        return;
    }
    singbox_ = {{"singbox_path", c.singbox_path()}, {"config_file", c.config_file()},
                {"enable_ipv6", c.enable_ipv6()}, {"mtu", c.mtu()}, {"dns1", c.dns1()},
                {"endpoint", c.endpoint()}, {"local_networks_allowed", c.local_networks_allowed()},
                {"local_address", c.local_address()}, {"check_connection_url", c.check_connection_url()},
                {"iface_name", c.iface_name()}};
    sessionId_ = "sim-session-" + std::to_string(++sessions_);
    const std::string& address = c.local_address();
    vpnIp_ = address.empty() ? "172.19.0.1" : address.substr(0, address.find('/'));
    vpnError_.clear();
    vpnIface_ = c.iface_name().empty() ? std::string("vexlinktls") : c.iface_name();
    removeTunnelAdapter(vpnAdapter_);
    vpnState_ = tkxd::CONNECTING;
    vpnNextState_ = tkxd::CONNECTED;
    vpnChangeAt_ = Clock::now() + std::chrono::milliseconds(timings_.connectMs);
    refreshVpn();
    a.set_success(true);
    a.set_message("started");
    a.set_session_id(sessionId_);
}

void DaemonState::stopVpn(const tkxd::StopVpnRequest&, tkxd::VpnResponse& a) {
    a.set_success(true);
    a.set_session_id(sessionId_);
    if (vpnState_ == tkxd::DISCONNECTED && vpnNextState_ < 0) {
        a.set_message("not running");
        return;
    }
    vpnState_ = tkxd::DISCONNECTING;
    vpnNextState_ = tkxd::DISCONNECTED;
    vpnChangeAt_ = Clock::now() + std::chrono::milliseconds(timings_.disconnectMs);
    refreshVpn();
    a.set_message("stopped");
}

void DaemonState::vpnStatus(const tkxd::StatusRequest&, tkxd::VpnStatus& a) {
    a.set_session_id(sessionId_);
    a.set_state(static_cast<tkxd::VpnState>(vpnState_));
    if (vpnState_ == tkxd::CONNECTED || vpnState_ == tkxd::CONNECTING) a.set_ip_address(vpnIp_);
    a.set_error_message(vpnError_);
}

void DaemonState::enableDnsLeakProtection(const tkxd::EnableDnsLeakProtectionRequest& q, tkxd::DnsLeakReply& a) {
    dnsLeak_ = !q.dns_leak_exec().empty();
    if (dnsLeak_ && programs_.enabled()) dnsLeak_ = programs_.start(kDnsLeakProgram);
    dnsLeakProgram_ = q.dns_leak_exec();
    dnsLeakExcludedApps_ = listOf(q.excluded_apps());
    a.set_ok(dnsLeak_);
}

void DaemonState::disableDnsLeakProtection(const tkxd::DisableDnsLeakProtectionRequest&, tkxd::DnsLeakReply& a) {
    programs_.stop(kDnsLeakProgram);
    dnsLeak_ = false;
    dnsLeakProgram_.clear();
    a.set_ok(true);
}

void DaemonState::macDropDns(const tkxd::MacDropDnsRequest&, tkxd::MacDropDnsReply& a) {
    ++macDropDns_;
    a.set_ok(true);
}

void DaemonState::setDns(const tkxd::SetDnsRequest& q, tkxd::SetDnsReply& a) {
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
    a.set_active_route_count(excludedCidrs_.size());
}

void DaemonState::stopTkxfb(const tkxd::StopTkxfbRequest&, tkxd::StopTkxfbReply&) { ++tkxfbStops_; }

nlohmann::json DaemonState::toJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshVpn();
    nlohmann::json tunnels = nlohmann::json::array();
    for (const auto& [service, t] : tunnels_)
        tunnels.push_back({{"service", service}, {"name", t.name}, {"config_file", t.configFile},
                           {"running", serviceState(service) == SERVICE_RUNNING}, {"adapter", t.adapter}});
    nlohmann::json tasks = nlohmann::json::array();
    for (const auto& t : tasks_)
        tasks.push_back({{"id", t.id}, {"command_line", t.noLogs ? std::string("(not logged)") : t.commandLine},
                         {"counter", t.counter}, {"no_logs", t.noLogs}, {"killed", t.killed}});
    return {
        {"vpn", {{"state", vpnState_}, {"ip_address", vpnIp_}, {"error_message", vpnError_},
                 {"session_id", sessionId_}, {"singbox", singbox_}, {"adapter", vpnAdapter_}}},
        {"kill_switch", {{"enabled", killSwitch_}, {"program", killSwitchProgram_},
                         {"allowed_apps", killSwitchAllowedApps_}, {"pid", programs_.pid(kKillSwitchProgram)}}},
        {"lock_down", lockDown_},
        {"dns_leak", {{"enabled", dnsLeak_}, {"program", dnsLeakProgram_}, {"excluded_apps", dnsLeakExcludedApps_},
                      {"pid", programs_.pid(kDnsLeakProgram)}}},
        {"dns", dns_},
        {"mac_drop_dns", macDropDns_},
        {"split_tunnel", {{"enabled", splitTunnel_}, {"mode", splitMode_}, {"splitted_apps", splitted_},
                          {"installed_apps", installed_}, {"user_added_apps", userAdded_}}},
        {"route_split", {{"enabled", routeSplit_}, {"excluded_cidrs", excludedCidrs_}}},
        {"tkxfb_stops", tkxfbStops_},
        {"tunnels", tunnels},
        {"tasks", tasks},
        {"timings", {{"connect_ms", timings_.connectMs}, {"disconnect_ms", timings_.disconnectMs},
                     {"handshake_ms", timings_.handshakeMs}}},
    };
}

void DaemonState::configure(const nlohmann::json& j) {
    std::lock_guard<std::mutex> lock(mutex_);
    timings_.connectMs = j.value("connect_ms", timings_.connectMs);
    timings_.disconnectMs = j.value("disconnect_ms", timings_.disconnectMs);
    timings_.handshakeMs = j.value("handshake_ms", timings_.handshakeMs);
    if (j.contains("vpn_state")) {
        vpnState_ = j.at("vpn_state").get<int>();
        vpnNextState_ = -1;
        if (vpnState_ != tkxd::CONNECTED) removeTunnelAdapter(vpnAdapter_);
    }
    if (j.contains("vpn_error")) vpnError_ = j.at("vpn_error").get<std::string>();
    if (j.contains("vpn_ip")) vpnIp_ = j.at("vpn_ip").get<std::string>();
}

void DaemonState::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_.stopAll();
    for (auto& entry : tunnels_) {
        removeTunnelAdapter(entry.second.adapter);
        winshim::testing::removeService(winshim::fromUtf8(entry.first));
    }
    tunnels_.clear();
    removeTunnelAdapter(vpnAdapter_);
    tasks_.clear();
    vpnState_ = 0;
    vpnNextState_ = -1;
    vpnIp_.clear();
    vpnError_.clear();
    sessionId_.clear();
    singbox_ = nullptr;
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
