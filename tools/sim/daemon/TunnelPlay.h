// The tunnels the simulated daemon pretends to run. Tunnel services come and go with the
// command lines it is sent (install, uninstall, sc stop and delete, the interface deletion
// and ending the tunnel manager), each with a network adapter holding its file's address;
// the status tool reports them, a handshake appearing after a set delay; the tunnel manager
// keeps a log of what it did and prints it on /dumplog. A command line is started as a
// program, as the daemon starts it, never through a command interpreter: double quotes group
// words, and a redirection or any other shell syntax reaches the program as plain words,
// which the tunnel manager refuses. Only the tunnel managers, the status tools, sc, netsh and
// taskkill exist; any other program cannot be started and the task fails. The TLS tunnel
// core goes from CONNECTING to CONNECTED after a set delay once StartVpn has checked its
// file, and back through DISCONNECTING on StopVpn. On request it refuses starts, drops
// tunnels and shows a tunnel of someone else's. Nothing is run; only the shared service and
// adapter tables change. Each change joins the daemon's timeline; one that comes due by time
// (a handshake, the TLS core's next state) is applied and recorded with the moment it came due
// by the first call at or after it. Times are milliseconds of the system clock, the clock of
// the timeline and the request log. The owner serialises every call.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Timeline.h"
#include "tkxd.pb.h"

// What became of a command line: the program's output, or why it could not be started.
struct CommandOutcome {
    bool started = true;
    std::string output;
    int errorCode = 0;  // a system error code when it was not started
    std::string error;
};

struct DaemonTimings {
    int connectMs = 1500;    // StartVpn until CONNECTED
    int disconnectMs = 300;  // StopVpn until DISCONNECTED
    int handshakeMs = 1000;  // tunnel service installed until its first handshake
};

class TunnelPlay {
 public:
    TunnelPlay(DaemonTimings timings, Timeline& timeline) : timings_(timings), timeline_(timeline) {}

    // The command line's outcome, after its effect on the tunnels.
    CommandOutcome runCommand(const std::string& commandLine);

    void startVpn(const tkxd::StartVpnRequest& q, tkxd::VpnResponse& a);
    void stopVpn(tkxd::VpnResponse& a);
    void vpnStatus(tkxd::VpnStatus& a);
    // Applies (and records) what has come due by `nowMs`, earliest first.
    void refresh(std::int64_t nowMs);

    // "vpn", "tunnels", "timings" and the faults in force; when each tunnel was installed and
    // has (or will have) its first handshake, and when the TLS tunnel core is CONNECTED, in
    // milliseconds of the system clock.
    nlohmann::json toJson() const;
    // Keys: connect_ms, disconnect_ms, handshake_ms (a start, stop or handshake under way
    // takes the new time too, counted from its beginning, and comes at once when that is
    // past; one that came already stays); vpn_state, vpn_error, vpn_ip (force the
    // TLS tunnel's state); refuse_start (StartVpn answers false with this text; "" ends it);
    // foreign_tunnel (an interface of that name, with a handshake, heads the status tool's
    // report; "" ends it); drop_tunnels (true: every tunnel service and its adapter vanish).
    void configure(const nlohmann::json& j);
    // Back to the start; the services and adapters it added leave the shared tables.
    void reset();

 private:
    struct Tunnel {
        std::string service;  // "WireGuardTunnel$<name>" or "AmneziaWGTunnel$<name>"
        std::string name;     // the configuration's base name
        std::string configFile;
        bool amnezia = false;
        std::int64_t installedAtMs = 0;
        std::int64_t handshakeAtMs = 0;  // when its first handshake comes (or came)
        bool handshaken = false;
        unsigned adapter = 0;  // its adapter's index, 0 when none was added
    };

    std::string managerCommand(bool amnezia, const std::vector<std::string>& words, std::int64_t nowMs);
    void managerLog(bool amnezia, const std::string& line);
    std::string toolOutput(bool amnezia) const;
    // By value: callers pass a key of tunnels_. Records the removal of a service the table held.
    void removeTunnel(std::string service, std::int64_t nowMs);
    void recordTunnel(const std::string& service, const char* event, std::int64_t atMs);
    // The TLS core's state becomes `state` at `atMs`; a change is recorded.
    void setVpnState(int state, std::int64_t atMs);
    void applyVpnChange(std::int64_t atMs);
    // A tunnel's network adapter, added only where tests keep an adapter table (never in
    // place of the machine's own adapters). Returns its index, or 0.
    unsigned addAdapter(const std::string& name, const std::string& ipv4);
    void removeAdapter(unsigned& index);

    DaemonTimings timings_;
    Timeline& timeline_;
    std::map<std::string, Tunnel> tunnels_;  // by service name
    std::string foreignTunnel_;
    std::map<bool, std::vector<std::string>> managerLogs_;  // by amnezia, oldest line first

    // The TLS tunnel core.
    int vpnState_ = 0;                  // a VpnState number
    std::int64_t vpnChangeFromMs_ = 0;  // when the change under way began
    std::int64_t vpnChangeAtMs_ = 0;    // when it comes
    int vpnNextState_ = -1;
    std::int64_t vpnConnectedAtMs_ = 0;  // since when it is CONNECTED (system clock)
    std::string vpnIp_;
    std::string vpnError_;
    std::string sessionId_;
    nlohmann::json singbox_;
    int sessions_ = 0;
    std::string vpnIface_;
    unsigned vpnAdapter_ = 0;
    std::string refuseStart_;

    unsigned nextAdapter_ = 7000;
};
