// The simulated daemon's state and its answer to each call: the tunnels (TunnelPlay), the
// kill-switch and DNS-leak programs started and stopped, split-tunnel and route-split
// settings, and tasks with their ids. It runs no command line. It touches no firewall,
// unless it was given the staged application folder: then it runs the real firewall
// programs of that folder, and confirms the kill switch once its block is in place. Every
// change of what it holds joins its timeline (Timeline.h), which is written and read under
// its lock, after what came due by time has been applied.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

#include "FirewallPrograms.h"
#include "Timeline.h"
#include "TunnelPlay.h"
#include "tkxd.pb.h"

class DaemonState {
 public:
    // With a folder, EnableKillswitch and EnableDnsLeakProtection run that folder's
    // tkxkillswitch.exe and tkxdnsleak.exe, and the Disable calls end them.
    DaemonState(DaemonTimings timings, Timeline& timeline, std::string firewallProgramsFolder = {});

    // Fills `reply` (the call's reply type) for `request`. Throws std::invalid_argument
    // for a call it does not know.
    void handle(const std::string& method, const google::protobuf::Message& request, google::protobuf::Message& reply);

    nlohmann::json toJson();
    // Changes the tunnels' timings, states and faults (TunnelPlay::configure).
    void configure(const nlohmann::json& j);
    // Back to the state at start; tunnel services it installed leave the service table.
    void reset();
    // What a restart of the daemon's process ends: the kill-switch and DNS-leak programs and
    // what the daemon knew of them. The tunnels and the TLS core run apart from it and stay.
    void endForRestart();

    // Records `entry` (Timeline::record) now.
    void note(nlohmann::json entry);
    // The timeline (Timeline::toJson) from `sinceMs`, with everything due by now in it.
    nlohmann::json timeline(std::int64_t sinceMs);
    void clearTimeline();

 private:
    struct Task {
        std::string id;
        std::string commandLine;
        int counter = 0;
        bool noLogs = false;
        bool killed = false;
    };

    // One handler per call; the table maps each call's name to it.
    using Handler = void (*)(DaemonState&, const google::protobuf::Message&, google::protobuf::Message&);
    static const std::unordered_map<std::string, Handler>& handlers();
    template <class Request, class Reply, void (DaemonState::*Handler)(const Request&, Reply&)>
    static void typed(DaemonState& state, const google::protobuf::Message& request, google::protobuf::Message& reply);

    void execute(const tkxd::TaskRequest& q, tkxd::TaskReply& a);
    void enableKillSwitch(const tkxd::EnableKillSwitchRequest& q, tkxd::EnableKillSwitchReply& a);
    void disableKillSwitch(const tkxd::DisableKillSwitchRequest& q, tkxd::DisableKillSwitchReply& a);
    void isKillSwitchEnabled(const tkxd::KillSwitchEnabledRequest& q, tkxd::KillSwitchEnabledReply& a);
    void enableLockDown(const tkxd::EnableLockDownRequest& q, tkxd::EnableLockDownReply& a);
    void disableLockDown(const tkxd::DisableLockDownRequest& q, tkxd::DisableLockDownReply& a);
    void isLockDownEnabled(const tkxd::LockDownEnabledRequest& q, tkxd::LockDownEnabledReply& a);
    void performSplitTunneling(const tkxd::PerformSplitTunnelingRequest& q, tkxd::PerformSplitTunnelingReply& a);
    void deinitializeSplitTunnel(const tkxd::DeinitializeSplitTunnelRequest& q, tkxd::DeinitializeSplitTunnelReply& a);
    void startVpn(const tkxd::StartVpnRequest& q, tkxd::VpnResponse& a);
    void stopVpn(const tkxd::StopVpnRequest& q, tkxd::VpnResponse& a);
    void vpnStatus(const tkxd::StatusRequest& q, tkxd::VpnStatus& a);
    void enableDnsLeakProtection(const tkxd::EnableDnsLeakProtectionRequest& q, tkxd::DnsLeakReply& a);
    void disableDnsLeakProtection(const tkxd::DisableDnsLeakProtectionRequest& q, tkxd::DnsLeakReply& a);
    void macDropDns(const tkxd::MacDropDnsRequest& q, tkxd::MacDropDnsReply& a);
    void setDns(const tkxd::SetDnsRequest& q, tkxd::SetDnsReply& a);
    void enableRouteSplit(const tkxd::EnableRouteSplitRequest& q, tkxd::EnableRouteSplitReply& a);
    void disableRouteSplit(const tkxd::DisableRouteSplitRequest& q, tkxd::DisableRouteSplitReply& a);
    void isRouteSplitActive(const tkxd::IsRouteSplitActiveRequest& q, tkxd::IsRouteSplitActiveReply& a);
    void stopTkxfb(const tkxd::StopTkxfbRequest& q, tkxd::StopTkxfbReply& a);

    // Each records a change of what it says (the kill switch on, with the firewall programs its
    // block in place; DNS-leak protection on) at `nowMs`.
    void noteKillSwitchLocked(bool up, std::int64_t nowMs);
    void noteDnsLeakLocked(bool up, std::int64_t nowMs);
    // The current moment, with what came due by it applied.
    std::int64_t nowLocked();

    static constexpr const char* kKillSwitchProgram = "tkxkillswitch.exe";
    static constexpr const char* kDnsLeakProgram = "tkxdnsleak.exe";

    std::mutex mutex_;
    Timeline& timeline_;
    TunnelPlay tunnels_;
    FirewallPrograms programs_;

    bool killSwitch_ = false;
    bool killSwitchNoted_ = false;  // what the timeline says
    bool dnsLeakNoted_ = false;
    std::string killSwitchProgram_;
    std::vector<std::string> killSwitchAllowedApps_;
    bool lockDown_ = false;
    bool dnsLeak_ = false;
    std::string dnsLeakProgram_;
    std::vector<std::string> dnsLeakExcludedApps_;
    std::string dns_;
    int macDropDns_ = 0;

    bool splitTunnel_ = false;
    int splitMode_ = 0;
    std::vector<std::string> splitted_, installed_, userAdded_;
    bool routeSplit_ = false;
    std::vector<std::string> excludedCidrs_;
    int tkxfbStops_ = 0;

    std::vector<Task> tasks_;
};
