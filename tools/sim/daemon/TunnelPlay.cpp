/*
 * Turns command lines and start or stop requests into changes of an in-memory set of tunnels, of
 * the shared service and adapter tables, and of the timeline. The public calls that act or answer
 * a status first run refresh, which applies the handshakes and the core's change already due, so
 * that what they record next comes after them. The TLS core is a current state plus at most one
 * pending state with its due time; starting or stopping replaces the pending one. Whether a
 * tunnel's service runs is read from the shared table each time and not kept in the tunnel's own
 * entry. Nothing here locks or sleeps: time moves on only when a call comes in.
 */
#include "TunnelPlay.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

#include "CommandWords.h"
#include "winshim/support/widetext.h"
#include "winshim/testing/adapters.h"
#include "winshim/testing/services.h"

namespace {

using simcmd::fileName;
using simcmd::lower;
using simcmd::words;

// The carriage return counts as blank because getline leaves it on the lines of a CRLF file. Text
// of blanks alone returns early, as substr would throw on a start of npos.
std::string trim(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A 32-byte key in base64 is 43 characters and one "=". Those 43 characters carry 258 bits, two
// more than the key has, so the last one must end in two zero bits, which leaves the sixteen
// characters listed.
bool isKey(const std::string& text) {
    return std::regex_match(text, std::regex("[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]="));
}

struct WireguardFile {
    std::string error;  // why it is not a WireGuard configuration; empty when it is
    std::string ipv4;   // the first IPv4 address of its Address lines
};

// Reads a tunnel configuration as the tunnel manager would before installing it: named
// after a valid interface, sections of "key = value" lines, an interface with a private
// key, every peer with a public key.
WireguardFile readWireguardFile(const std::string& path) {
    WireguardFile out;
    const std::string name = fileName(path);
    const auto dot = name.rfind(".conf");
    // The suffix must end the name: "wg0.conf" has its dot at 3 and 3 + 5 is its length 8, while
    // "wg0.conf.bak" is 12 long and is refused. A bare ".conf" fails too, as the name before it is
    // empty.
    if (dot == std::string::npos || dot + 5 != name.size() ||
        !std::regex_match(name.substr(0, dot), std::regex("[A-Za-z0-9_=+.-]{1,15}"))) {
        out.error = "the configuration file must be an interface name followed by .conf";
        return out;
    }
    std::ifstream in(path);
    if (!in) {
        out.error = "cannot open " + path;
        return out;
    }
    std::string line, section;
    int interfaces = 0;
    // peerKeyed speaks for the peer section being read, peersKeyed for those before it. Both start
    // true, so a file without peers passes.
    bool privateKey = false, peersKeyed = true, peerKeyed = true;
    for (int number = 1; std::getline(in, line); ++number) {
        // Without a "#" find gives npos and substr keeps the whole line. Blank and comment lines
        // still raise the line number, since the loop header counts it.
        line = trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = lower(line);
            if (section != "[interface]" && section != "[peer]") {
                out.error = "unknown section " + line;
                return out;
            }
            if (section == "[interface]") ++interfaces;
            if (section == "[peer]") {
                // A new peer section closes the one before it: its result is folded in before the
                // flag is cleared. The last peer has no section after it, so the final check looks
                // at both flags.
                peersKeyed = peersKeyed && peerKeyed;
                peerKeyed = false;
            }
            continue;
        }
        // The split is at the first "=", so the "=" that ends a key stays in the value. A line
        // without one becomes all key here and is refused just below.
        const auto eq = line.find('=');
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
        if (section.empty() || eq == std::string::npos || key.empty()) {
            out.error = "line " + std::to_string(number) + " is not a key = value line of a section";
            return out;
        }
        // A repeated key line overrides the earlier one, so the last one in the section decides.
        if (section == "[interface]" && key == "privatekey") privateKey = isKey(value);
        if (section == "[peer]" && key == "publickey") peerKeyed = isKey(value);
        if (section == "[interface]" && key == "address" && out.ipv4.empty()) {
            std::stringstream parts(value);
            for (std::string part; std::getline(parts, part, ',');) {
                part = trim(part);
                part = part.substr(0, part.find('/'));
                if (part.find('.') != std::string::npos && part.find(':') == std::string::npos) {
                    out.ipv4 = part;
                    break;
                }
            }
        }
    }
    // These checks need the whole file, so they wait for its end. No interface section, or two of
    // them, ends in this same message.
    if (interfaces != 1 || !privateKey) out.error = "the interface has no valid private key";
    else if (!(peersKeyed && peerKeyed)) out.error = "a peer has no valid public key";
    return out;
}

// Why a TLS tunnel core's configuration does not match its start request, or empty.
std::string checkSingBoxFile(const tkxd::SingBoxConfig& c) {
    std::ifstream in(c.config_file());
    if (!in) return "cannot open " + c.config_file();
    // With exceptions turned off, text that does not parse comes back as a discarded value, which
    // the next line turns into a message.
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return c.config_file() + " is not a JSON object";
    // The first element of `list` whose `key` is the string `value`.
    auto first = [&doc](const char* list, const char* key, const char* value) -> const nlohmann::json* {
        auto it = doc.find(list);
        if (it == doc.end() || !it->is_array()) return nullptr;
        for (const auto& element : *it) {
            auto member = element.is_object() ? element.find(key) : element.end();
            if (element.is_object() && member != element.end() && *member == value) return &element;
        }
        return nullptr;
    };
    const nlohmann::json* tun = first("inbounds", "type", "tun");
    const nlohmann::json* proxy = first("outbounds", "tag", "proxy");
    if (!tun) return "no tun inbound";
    if (tun->value("interface_name", "") != c.iface_name()) return "the tun inbound names another interface";
    const std::string address = c.local_address().substr(0, c.local_address().find('/'));
    if (tun->value("address", nlohmann::json()) != nlohmann::json::array({address + "/32"}))
        return "the tun inbound has another address";
    if (!proxy) return "no proxy outbound";
    if (proxy->value("server", "") != c.endpoint()) return "the proxy outbound names another server";
    return {};
}

// Returns 0 for a service the table does not hold; the system's own states start at 1, so the two
// cannot be confused.
DWORD serviceState(const std::string& name) {
    auto entry = winshim::testing::service(winshim::fromUtf8(name));
    return entry ? entry->state : 0;
}

// A tunnel manager's service, whatever made it: the timeline follows these only.
bool isTunnelService(const std::string& name) {
    // A backward search from position 0 can match only at the start, so each test is a prefix
    // test, and case matters.
    return name.rfind("WireGuardTunnel$", 0) == 0 || name.rfind("AmneziaWGTunnel$", 0) == 0;
}

const char* vpnStateName(int state) {
    switch (state) {
        case tkxd::DISCONNECTED:
            return "DISCONNECTED";
        case tkxd::CONNECTING:
            return "CONNECTING";
        case tkxd::CONNECTED:
            return "CONNECTED";
        case tkxd::DISCONNECTING:
            return "DISCONNECTING";
        case tkxd::ERROR:
            return "ERROR";
    }
    // Reachable because configure takes any number as the state; the timeline entry carries the
    // number beside this name.
    return "UNKNOWN";
}

const char* const kNoSuchService =
    "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n";

}  // namespace

unsigned TunnelPlay::addAdapter(const std::string& name, const std::string& ipv4) {
    if (!winshim::testing::adapterTable()) return 0;
    winshim::testing::TestAdapter adapter;
    // Indexes count up and are not reused, even after reset, so an old index cannot come to mean a
    // newer adapter. They start well above 0, which stands for no adapter.
    adapter.index = nextAdapter_++;
    adapter.friendlyName = name;
    adapter.description = "Tunnel " + name;
    adapter.mtu = 1280;
    if (!ipv4.empty()) adapter.ipv4 = {{ipv4, "255.255.255.255"}};
    winshim::testing::addAdapter(adapter);
    return adapter.index;
}

// Takes the owner's own field and zeroes it, so a second call does nothing and the owner holds no
// index of an adapter that is gone.
void TunnelPlay::removeAdapter(unsigned& index) {
    if (index != 0) winshim::testing::removeAdapter(index);
    index = 0;
}

void TunnelPlay::setVpnState(int state, std::int64_t atMs) {
    // A second start while CONNECTING therefore adds no timeline entry, although startVpn sets a
    // new due time.
    if (state == vpnState_) return;
    vpnState_ = state;
    timeline_.record({{"what", "vpn"}, {"state", vpnStateName(state)}, {"state_number", state}}, atMs);
}

void TunnelPlay::applyVpnChange(std::int64_t atMs) {
    const int next = vpnNextState_;
    // The pending state is cleared as it is taken, so that one change is applied once; -1 means
    // none is pending.
    vpnNextState_ = -1;
    setVpnState(next, atMs);
    // atMs is the moment the change was due and not that of the call that noticed it, so the
    // connection time does not depend on how often anyone asks.
    if (next == tkxd::CONNECTED) vpnConnectedAtMs_ = atMs;
    if (next == tkxd::CONNECTED && vpnAdapter_ == 0) vpnAdapter_ = addAdapter(vpnIface_, vpnIp_);
    if (next == tkxd::DISCONNECTED) {
        vpnIp_.clear();
        removeAdapter(vpnAdapter_);
    }
}

void TunnelPlay::refresh(std::int64_t nowMs) {
    // What came due, earliest first: a handshake before the core's change it preceded.
    std::vector<std::pair<std::int64_t, Tunnel*>> due;
    // A tunnel whose service is not running is passed over but stays unhandshaken, so a later
    // refresh looks at it again.
    for (auto& [service, t] : tunnels_)
        if (!t.handshaken && t.handshakeAtMs <= nowMs && serviceState(service) == SERVICE_RUNNING)
            due.emplace_back(t.handshakeAtMs, &t);
    // A null tunnel pointer marks the TLS core's own change in this list.
    if (vpnNextState_ >= 0 && vpnChangeAtMs_ <= nowMs) due.emplace_back(vpnChangeAtMs_, nullptr);
    // The timeline raises a stamp older than its latest, so order matters here: handshakes due at
    // 1500 and 1200, recorded as collected, would both read 1500. The sort is stable, so at equal
    // times tunnels come before the core's change.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The pointers into tunnels_ stay valid because nothing in this loop adds or removes a tunnel.
    for (const auto& [at, tunnel] : due) {
        if (!tunnel) {
            applyVpnChange(at);
            continue;
        }
        tunnel->handshaken = true;
        recordTunnel(tunnel->service, "handshake", at);
    }
}

// Works from the service name alone, so it also serves a tunnel service that is in the shared
// table but not in tunnels_: "WireGuardTunnel$wg0" gives the name "wg0".
void TunnelPlay::recordTunnel(const std::string& service, const char* event, std::int64_t atMs) {
    const bool amnezia = service.rfind("AmneziaWGTunnel$", 0) == 0;
    const auto dollar = service.find('$');
    timeline_.record({{"what", "tunnel"},
                      {"event", event},
                      {"service", service},
                      {"name", dollar == std::string::npos ? service : service.substr(dollar + 1)},
                      {"protocol", amnezia ? "vexlink_random" : "vexlink"}},
                     atMs);
}

void TunnelPlay::removeTunnel(std::string service, std::int64_t nowMs) {
    auto it = tunnels_.find(service);
    // Must be worked out before the removals below, after which both lookups would find nothing.
    // An ordinary service, deleted through sc, leaves no timeline entry.
    const bool held = it != tunnels_.end() || (isTunnelService(service) && serviceState(service) != 0);
    if (it != tunnels_.end()) {
        removeAdapter(it->second.adapter);
        tunnels_.erase(it);
    }
    // Runs for names outside tunnels_ too, which is how sc delete takes away a service this class
    // did not install.
    winshim::testing::removeService(winshim::fromUtf8(service));
    if (held) recordTunnel(service, "removed", nowMs);
}

std::string TunnelPlay::toolOutput(bool amnezia) const {
    auto section = [](const std::string& name, bool handshake) {
        std::string out = "interface: " + name + "\n";
        out += "  public key: (hidden)\n  private key: (hidden)\n  listening port: 51820\n\n";
        out += "peer: (hidden)\n  endpoint: 203.0.113.1:51820\n  allowed ips: 0.0.0.0/0, ::/0\n";
        // The age and the traffic are fixed text; only the presence of these lines tells whether
        // the handshake has come.
        if (handshake) out += "  latest handshake: 2 seconds ago\n  transfer: 1.21 KiB received, 3.47 KiB sent\n";
        return out + "\n";
    };
    // The foreign tunnel has no manager here, so it heads the report of both status tools.
    std::string out = foreignTunnel_.empty() ? std::string() : section(foreignTunnel_, true);
    for (const auto& [service, tunnel] : tunnels_) {
        if (tunnel.amnezia != amnezia || serviceState(service) != SERVICE_RUNNING) continue;
        out += section(tunnel.name, tunnel.handshaken);
    }
    return out;
}

void TunnelPlay::managerLog(bool amnezia, const std::string& line) {
    auto& log = managerLogs_[amnezia];
    log.push_back(line);
    // One line is added per call, so dropping one is enough to hold the log at 2048 lines.
    if (log.size() > 2048) log.erase(log.begin());
}

// The tunnel manager's switches, each with exactly its own arguments.
std::string TunnelPlay::managerCommand(bool amnezia, const std::vector<std::string>& w, std::int64_t nowMs) {
    const std::string prefix = amnezia ? "AmneziaWGTunnel$" : "WireGuardTunnel$";
    const std::string arg1 = w.size() > 1 ? lower(w[1]) : "";
    // The counts include the program's own word. For "/dumplog > out.txt" the list holds four
    // words where two are expected, so the command is refused and the message names ">".
    const std::size_t expected = arg1 == "/installtunnelservice" || arg1 == "/uninstalltunnelservice" ? 3
                                 : arg1 == "/removedriver" || arg1 == "/dumplog"                      ? 2
                                                                                                      : 0;
    // An absent switch also counts as unknown. Past this line w[1] exists, since a non-zero count
    // comes only from a switch that was recognised.
    if (expected == 0) return "Error: unknown switch " + (w.size() > 1 ? w[1] : std::string("(none)")) + "\r\n";
    if (w.size() < expected) return "Error: " + w[1] + " needs an argument\r\n";
    if (w.size() > expected) return "Error: unexpected argument " + w[expected] + "\r\n";
    if (arg1 == "/installtunnelservice") {
        // The file is checked before anything is touched, so a refused installation leaves an
        // earlier tunnel of that name as it was.
        WireguardFile file = readWireguardFile(w[2]);
        if (!file.error.empty()) {
            managerLog(amnezia, "[MGR] Refused " + w[2] + ": " + file.error);
            return "Error: " + file.error + "\r\n";
        }
        std::string base = fileName(w[2]);
        base = base.substr(0, base.rfind(".conf"));
        // Installing over a tunnel of the same name removes the old one first; merely overwriting
        // its entry would lose the index of its adapter and leave that adapter in the table.
        removeTunnel(prefix + base, nowMs);
        Tunnel t;
        t.service = prefix + base;
        t.name = base;
        t.configFile = w[2];
        t.amnezia = amnezia;
        t.installedAtMs = nowMs;
        t.handshakeAtMs = nowMs + timings_.handshakeMs;
        t.adapter = addAdapter(base, file.ipv4);
        tunnels_[t.service] = t;
        // The service has to be in the shared table before the refresh below, which gives a
        // handshake only to running services. Its process id is that of the simulator itself.
        winshim::testing::addService(winshim::fromUtf8(t.service), SERVICE_RUNNING, static_cast<DWORD>(::getpid()));
        recordTunnel(t.service, "installed", nowMs);
        recordTunnel(t.service, "running", nowMs);
        managerLog(amnezia, "[TUN] [" + base + "] Installed tunnel service " + t.service);
        // A handshake due at once comes with the installation.
        refresh(nowMs);
    } else if (arg1 == "/uninstalltunnelservice") {
        // Takes the tunnel's name and not a path: "wg0" becomes "WireGuardTunnel$wg0". A name that
        // is not installed gives no error and no timeline entry, only the log line.
        removeTunnel(prefix + w[2], nowMs);
        managerLog(amnezia, "[TUN] [" + w[2] + "] Removed tunnel service " + prefix + w[2]);
    } else if (arg1 == "/removedriver") {
        managerLog(amnezia, "[MGR] Removed the driver");
    } else {
        std::string out;
        for (const auto& line : managerLogs_[amnezia]) out += line + "\r\n";
        return out;
    }
    // Success prints nothing, as the refusals above are what carry text.
    return "";
}

CommandOutcome TunnelPlay::runCommand(const std::string& commandLine) {
    const std::int64_t now = Timeline::nowMs();
    refresh(now);
    CommandOutcome outcome;
    auto w = words(commandLine);
    // Only the file name counts, in any case, so a program matches whatever directory it is given
    // with. An empty command line gives an empty name and ends in the last branch.
    const std::string program = w.empty() ? std::string() : lower(fileName(w[0]));
    const std::string arg1 = w.size() > 1 ? lower(w[1]) : "";
    if (program == "tkxvexlink.exe" || program == "tkxamneziawg.exe") {
        outcome.output = managerCommand(program == "tkxamneziawg.exe", w, now);
    } else if (program == "tkxvl.exe" || program == "tkxawg.exe") {
        // The status tool's arguments are not looked at; each call prints the full report.
        outcome.output = toolOutput(program == "tkxawg.exe");
    } else if (program == "sc" || program == "sc.exe") {
        if (w.size() > 2 && (arg1 == "stop" || arg1 == "delete")) {
            const std::string& name = w[2];
            if (!winshim::testing::service(winshim::fromUtf8(name))) {
                outcome.output = kNoSuchService;
            } else if (arg1 == "delete") {
                removeTunnel(name, now);
                outcome.output = "[SC] DeleteService SUCCESS\r\n";
            } else {
                // Read before the state changes, so stopping a service twice records one stop. The
                // tunnel keeps its entry and adapter; only its service is stopped, which takes it
                // out of the status report.
                const bool wasRunning = isTunnelService(name) && serviceState(name) == SERVICE_RUNNING;
                winshim::testing::setServiceState(winshim::fromUtf8(name), SERVICE_STOPPED, 0);
                if (wasRunning) recordTunnel(name, "stopped", now);
                // The text shows the stop as pending although the table already holds the service
                // as stopped.
                outcome.output = "\r\nSERVICE_NAME: " + name + "\r\n        STATE              : 3  STOP_PENDING\r\n";
            }
        }
    } else if (program == "netsh" || program == "netsh.exe") {
        // Only the exact five-word form acts. It takes the adapter and leaves the service and the
        // tunnel's entry, whose adapter index becomes 0.
        if (w.size() == 5 && lower(w[1]) == "interface" && lower(w[2]) == "delete" && lower(w[3]) == "interface")
            for (auto& [service, tunnel] : tunnels_)
                if (tunnel.name == w[4]) removeAdapter(tunnel.adapter);
    } else if (program == "taskkill" || program == "taskkill.exe") {
        // The switch is searched for among all the words, so "/f /im name" and "/im name /f" give
        // the same image.
        auto im = std::find_if(w.begin(), w.end(), [](const std::string& s) { return lower(s) == "/im"; });
        const std::string image = im != w.end() && im + 1 != w.end() ? *(im + 1) : "";
        // A tunnel service runs in a process of its manager's image: it ends with it.
        if (lower(image) == "tkxvexlink.exe" || lower(image) == "tkxamneziawg.exe") {
            const bool amnezia = lower(image) == "tkxamneziawg.exe";
            for (auto it = tunnels_.begin(); it != tunnels_.end();) {
                // The next position is taken first, because removeTunnel erases the current entry;
                // erasing from a map leaves iterators to other entries valid.
                auto next = std::next(it);
                if (it->second.amnezia == amnezia) removeTunnel(it->first, now);
                it = next;
            }
        }
        outcome.output = "SUCCESS: The process \"" + image + "\" has been terminated.\r\n";
    } else {
        outcome.started = false;
        outcome.errorCode = 2;  // the system's "file not found"
        outcome.error = "The system cannot find the file specified.";
    }
    return outcome;
}

// Every check comes before the first change to the core, so a refused start leaves the running
// session, its address and its adapter alone. A start while CONNECTED is accepted and begins a new
// session.
void TunnelPlay::startVpn(const tkxd::StartVpnRequest& q, tkxd::VpnResponse& a) {
    const std::int64_t now = Timeline::nowMs();
    refresh(now);
    if (!q.has_singbox()) {
        a.set_message("no tunnel configuration");
        return;
    }
    const auto& c = q.singbox();
    if (c.singbox_path().empty() || c.config_file().empty()) {
        a.set_message("singbox_path and config_file are required");
        return;
    }
    // Comes before the file is read, so the configured refusal is given whatever the file holds.
    if (!refuseStart_.empty()) {
        a.set_message(refuseStart_);
        return;
    }
    const std::string problem = checkSingBoxFile(c);
    if (!problem.empty()) {
        a.set_message("the configuration does not match the request: " + problem);
        return;
    }
    singbox_ = {{"singbox_path", c.singbox_path()},
                {"config_file", c.config_file()},
                {"enable_ipv6", c.enable_ipv6()},
                {"mtu", c.mtu()},
                {"dns1", c.dns1()},
                {"endpoint", c.endpoint()},
                {"local_networks_allowed", c.local_networks_allowed()},
                {"local_address", c.local_address()},
                {"check_connection_url", c.check_connection_url()},
                {"iface_name", c.iface_name()}};
    // The counter outlives reset, so session ids do not repeat within one object's life.
    sessionId_ = "sim-session-" + std::to_string(++sessions_);
    vpnIp_ = c.local_address().substr(0, c.local_address().find('/'));
    vpnError_.clear();
    vpnIface_ = c.iface_name();
    // applyVpnChange adds an adapter only when there is none, so one left from the last session
    // would keep its old name and address.
    removeAdapter(vpnAdapter_);
    setVpnState(tkxd::CONNECTING, now);
    vpnNextState_ = tkxd::CONNECTED;
    vpnChangeFromMs_ = now;
    // With the default 1500, a start at 10000 is due at 11500. With a delay of 0 the refresh below
    // connects before the answer is filled in.
    vpnChangeAtMs_ = now + timings_.connectMs;
    refresh(now);
    a.set_success(true);
    a.set_message("started");
    a.set_session_id(sessionId_);
}

void TunnelPlay::stopVpn(tkxd::VpnResponse& a) {
    const std::int64_t now = Timeline::nowMs();
    refresh(now);
    a.set_success(true);
    a.set_session_id(sessionId_);
    // Stopping a core that is already down still succeeds; only the message tells the difference.
    if (vpnState_ == tkxd::DISCONNECTED && vpnNextState_ < 0) {
        a.set_message("not running");
        return;
    }
    setVpnState(tkxd::DISCONNECTING, now);
    // Replaces a pending CONNECTED, so a stop during the connection means it never comes. A second
    // stop while DISCONNECTING counts the delay anew.
    vpnNextState_ = tkxd::DISCONNECTED;
    vpnChangeFromMs_ = now;
    vpnChangeAtMs_ = now + timings_.disconnectMs;
    refresh(now);
    a.set_message("stopped");
}

void TunnelPlay::vpnStatus(tkxd::VpnStatus& a) {
    // A client that polls the status is enough to carry the core from CONNECTING to CONNECTED.
    refresh(Timeline::nowMs());
    a.set_session_id(sessionId_);
    a.set_state(static_cast<tkxd::VpnState>(vpnState_));
    if (vpnState_ == tkxd::CONNECTED || vpnState_ == tkxd::CONNECTING) a.set_ip_address(vpnIp_);
    a.set_error_message(vpnError_);
}

// Being const, this does not refresh: a change that is due but not yet applied still shows as
// pending, unless the caller refreshes first.
nlohmann::json TunnelPlay::toJson() const {
    nlohmann::json tunnels = nlohmann::json::array();
    for (const auto& [service, t] : tunnels_)
        tunnels.push_back({{"service", service},
                           {"name", t.name},
                           {"config_file", t.configFile},
                           {"running", serviceState(service) == SERVICE_RUNNING},
                           {"adapter", t.adapter},
                           {"installed_at_ms", t.installedAtMs},
                           {"handshake_at_ms", t.handshakeAtMs}});
    // When the TLS tunnel core is (or is due to be) CONNECTED; null while it is not on its way.
    nlohmann::json connectedAt;
    // While DISCONNECTING the pending state is DISCONNECTED, so both tests fail and the value
    // stays null.
    if (vpnNextState_ == tkxd::CONNECTED) connectedAt = vpnChangeAtMs_;
    else if (vpnState_ == tkxd::CONNECTED && vpnNextState_ < 0) connectedAt = vpnConnectedAtMs_;
    return {
        {"vpn",
         {{"state", vpnState_},
          {"connected_at_ms", connectedAt},
          {"ip_address", vpnIp_},
          {"error_message", vpnError_},
          {"session_id", sessionId_},
          {"singbox", singbox_},
          {"adapter", vpnAdapter_},
          {"refuse_start", refuseStart_}}},
        {"tunnels", tunnels},
        {"foreign_tunnel", foreignTunnel_},
        {"timings",
         {{"connect_ms", timings_.connectMs},
          {"disconnect_ms", timings_.disconnectMs},
          {"handshake_ms", timings_.handshakeMs}}},
    };
}

void TunnelPlay::configure(const nlohmann::json& j) {
    const std::int64_t now = Timeline::nowMs();
    refresh(now);
    // A missing key keeps the timing in force.
    timings_.connectMs = j.value("connect_ms", timings_.connectMs);
    timings_.disconnectMs = j.value("disconnect_ms", timings_.disconnectMs);
    timings_.handshakeMs = j.value("handshake_ms", timings_.handshakeMs);
    // A change still to come takes the new time from its beginning; a time already past is now.
    if (vpnNextState_ == tkxd::CONNECTED) vpnChangeAtMs_ = std::max(now, vpnChangeFromMs_ + timings_.connectMs);
    // For a stop begun at 10000 and a call at 10100, a new delay of 1000 gives 11000; one of 50
    // gives 10050, which is past, so 10100 is used and the last refresh applies it.
    if (vpnNextState_ == tkxd::DISCONNECTED) vpnChangeAtMs_ = std::max(now, vpnChangeFromMs_ + timings_.disconnectMs);
    for (auto& [service, t] : tunnels_)
        if (!t.handshaken) t.handshakeAtMs = std::max(now, t.installedAtMs + timings_.handshakeMs);
    if (j.contains("vpn_state")) {
        const int state = j.at("vpn_state").get<int>();
        // A change still pending would otherwise replace the forced state when it came due.
        // Without one, a forced CONNECTING stays until the next start, stop or forced state.
        vpnNextState_ = -1;
        setVpnState(state, now);
        if (state == tkxd::CONNECTED) vpnConnectedAtMs_ = now;
        // Forcing CONNECTED adds no adapter; it only keeps one that is there.
        if (state != tkxd::CONNECTED) removeAdapter(vpnAdapter_);
    }
    if (j.contains("vpn_error")) vpnError_ = j.at("vpn_error").get<std::string>();
    if (j.contains("vpn_ip")) vpnIp_ = j.at("vpn_ip").get<std::string>();
    if (j.contains("refuse_start")) refuseStart_ = j.at("refuse_start").get<std::string>();
    if (j.contains("foreign_tunnel")) foreignTunnel_ = j.at("foreign_tunnel").get<std::string>();
    // Each call erases the entry it is given, so the loop comes to an end.
    if (j.value("drop_tunnels", false))
        while (!tunnels_.empty()) removeTunnel(tunnels_.begin()->first, now);
    // Applies the changes whose time was moved to now above, so they are in effect when this call
    // returns.
    refresh(now);
}

// The timings, the session counter and the next adapter index carry on; the rest of what a reader
// can see returns to its beginning.
void TunnelPlay::reset() {
    const std::int64_t now = Timeline::nowMs();
    // Records what was due before the reset with its own time, ahead of the removals that follow.
    refresh(now);
    while (!tunnels_.empty()) removeTunnel(tunnels_.begin()->first, now);
    removeAdapter(vpnAdapter_);
    // Without this a pending CONNECTED would bring the core up again after the reset.
    vpnNextState_ = -1;
    setVpnState(tkxd::DISCONNECTED, now);
    vpnIp_.clear();
    vpnError_.clear();
    sessionId_.clear();
    singbox_ = nullptr;
    refuseStart_.clear();
    foreignTunnel_.clear();
    managerLogs_.clear();
}
