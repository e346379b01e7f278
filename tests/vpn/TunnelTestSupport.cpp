/*
 * Builds what the tunnel back-end tests run on: a sample Config with freshly made keys, presets,
 * back-end factories, and waits that keep the GUI thread's events running. The fixture sets up in
 * layers, the daemon's base fixture first and then the run loop whose coordination becomes
 * services.mainThread, and takes them down in reverse once worker threads have been waited for.
 * Tests then read results from two records: the simulator's Execute requests, and a status
 * recorder that is reduced to plain integers.
 */
#include "TunnelTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <climits>

#include "CoreTestEnvironment.h"
#include "testsupport/Process.h"
#include "testsupport/SpinUntil.h"
#include "vpn/backends/Wireguard.h"
#include "vpn/backends/Xray.h"
#include "winshim/testing.h"

namespace tunneltest {

namespace {

// Strips line ends from the end only. A key that kept its newline would put a blank line into the
// middle of a template's section.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// `input` goes to wg's standard input, which is how pubkey receives a private key. A nonzero exit
// code throws, so a failed run cannot leave an empty key in a template.
std::string wg(const std::vector<std::string>& args, const std::string& input = {}) {
    auto r = tkxtest::runProcess("wg", args, 10s, {}, input);
    if (r.exitCode != 0) throw std::runtime_error("wg failed: " + r.err);
    return trimmed(r.out);
}

// A key pair and a preshared key from wg, made once per test program.
struct Keys {
    std::string privateKey, peerPublicKey, presharedKey;
};

const Keys& keys() {
    // Made on the first call and then shared, so every template in one test program carries the
    // same keys. If wg throws here, the static stays uninitialized and the next call tries again.
    static const Keys k = [] {
        Keys out;
        out.privateKey = wg({"genkey"});
        // The peer's private key is used only to derive its public key and is then dropped.
        out.peerPublicKey = wg({"pubkey"}, wg({"genkey"}));
        out.presharedKey = wg({"genpsk"});
        return out;
    }();
    return k;
}

// `extra` lands at the end of the [Interface] section, so it must hold whole "Name = value" lines.
// {ENDPOINT} stays in the text as a literal placeholder.
std::string wireguardTemplate(const std::string& address, const std::string& extra) {
    const Keys& k = keys();
    return "[Interface]\nPrivateKey = " + k.privateKey + "\nAddress = " + address + "\nDNS = 1.1.1.1\n" + extra +
           "\n[Peer]\nPublicKey = " + k.peerPublicKey + "\nPresharedKey = " + k.presharedKey +
           "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = {ENDPOINT}\nPersistentKeepalive = 25\n";
}

}  // namespace

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return tkxtest::spinUntil(done, timeout);
}

void spinFor(std::chrono::milliseconds period) { tkxtest::spinFor(period); }

bool awaitWorkersEnded(std::chrono::milliseconds timeout) {
    // The zero timeout makes each check return at once, and the waiting is done by spinUntil. One
    // long blocking wait would keep events queued for the GUI thread from running meanwhile.
    return spinUntil([] { return rx::schedulers::wait_for_new_threads_to_end(0ms); }, timeout);
}

Config tunnelConfig() {
    Config c;
    c.wg_template = wireguardTemplate("10.8.0.2/32, fd00::2/128", "");
    c.awg_template = wireguardTemplate("10.9.0.3/32", "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nH1 = 1\n");
    // The outbound's port 443 and server name template.example differ from tunnelLocation's 8443
    // and sni.example, so a test can tell a value left from the template from one taken from the
    // location.
    c.xray_template = R"({
  "log": {"level": "warn"},
  "dns": {"servers": [{"tag": "remote", "address": "<DNS>"}]},
  "inbounds": [{"type": "tun", "tag": "tun-in", "mtu": 1280, "tcp_fast_open": true}],
  "outbounds": [
    {"type": "vless", "tag": "proxy", "server": "", "server_port": 443, "uuid": "0b7d6f4e-9c1a-4f0e-8d2b-5a6c7e8f9a0b",
     "tls": {"enabled": true, "server_name": "template.example"}},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {"rules": [{"ip_cidr": "<local_networks>", "outbound": "direct"}], "final": "proxy"}
})";
    c.check_url = "https://check.example/";
    c.dns1 = "10.1.1.1";
    c.mtu = 1380;
    c.enable_ipv6 = true;
    ServerLocation de = tunnelLocation();
    c.locations = {de};
    return c;
}

ServerLocation tunnelLocation() {
    ServerLocation de;
    de.code = "de";
    de.name = "Germany";
    de.hosts = {"203.0.113.7"};
    de.xray_sni = "sni.example";
    de.xray_port = 8443;
    return de;
}

// Gives both ids the same number, so it cannot describe a protocol that runs on another's
// implementation, as protocol 1 does in tunnelConfigWithPresets.
ConnectionPreset tunnelPreset(int implementationId, int port, const std::string& dns) {
    ConnectionPreset p;
    p.protocolId = implementationId;
    p.implementationId = implementationId;
    p.port = port;
    p.dnsServer = dns;
    return p;
}

Config tunnelConfigWithPresets() {
    const std::string dns = "10.254.254.254";
    Config config = tunnelConfig();
    // Protocol 1 has no factory in realBackends, which knows 2, 3 and 4; this preset names
    // implementation 4 instead.
    config.presets[1] = {{1, 4, INT_MAX, "udp", dns}};
    config.presets[2] = {{2, 2, 51820, "", dns}};
    config.presets[3] = {{3, 3, 51821, "", dns}};
    config.presets[4] = {{4, 4, INT_MAX, "", dns}};
    // Not simply the keys of the presets: 2 has a preset but is not listed, and the order is not
    // numeric.
    config.protocols = {1, 4, 3};
    return config;
}

// Each factory holds its own copy of `setup`, so the map may outlive the caller's. Ids 2 and 3
// share the Wireguard class and are told apart by the id passed to its constructor.
std::map<int, VpnBackendFactory> realBackends(const TunnelBackendSetup& setup) {
    return {
        {2, [setup](auto s) { return std::make_shared<Wireguard>(2, s, setup); }},
        {3, [setup](auto s) { return std::make_shared<Wireguard>(3, s, setup); }},
        {4, [setup](auto s) { return std::make_shared<Xray>(s, setup); }},
    };
}

std::vector<std::string> TunnelTest::simArgs() const {
    return {"--connect-ms", "300", "--disconnect-ms", "100", "--handshake-ms", "300"};
}

void TunnelTest::SetUp() {
    DaemonTest::SetUp();
    runLoop = std::make_unique<rxqt::run_loop>();
    services.mainThread = runLoop->observe_on_run_loop();
    // The tunnels' adapters join an adapter table of the test's own.
    winshim::testing::TestAdapter ethernet;
    ethernet.index = 3;
    ethernet.friendlyName = "Ethernet";
    ethernet.ipv4 = {{"192.168.1.10", "255.255.255.0"}};
    winshim::testing::setAdapters({ethernet});
    QDir().mkpath(QString::fromStdString(dataDir()));
}

void TunnelTest::TearDown() {
    // Workers come first because they may still post results to the GUI thread; processEvents then
    // delivers those while the run loop exists. Resetting the loop earlier would leave late
    // results without it.
    rx::schedulers::wait_for_new_threads_to_end(std::chrono::seconds(15));
    QCoreApplication::processEvents();
    runLoop.reset();
    DaemonTest::TearDown();
}

std::string TunnelTest::dataDir() const { return coretest::appDataDir().toStdString(); }

TunnelBackendSetup TunnelTest::backendSetup() const {
    TunnelBackendSetup setup;
    setup.appDir = "C:/Program Files/Talvex VPN";
    setup.dataDir = dataDir();
    setup.logsDir = dataDir() + "/logs";
    setup.machine = MachineProfile{false, true, true};
    return setup;
}

std::vector<std::string> TunnelTest::commandLines() {
    std::vector<std::string> out;
    for (const auto& r : sim.requests("Execute")) {
        const auto& q = r.at("request");
        // A request without a killProcess field counts as a command, and one without a command
        // line adds an empty string, so no entry is lost.
        if (!q.value("killProcess", false)) out.push_back(q.value("commandLine", std::string()));
    }
    return out;
}

// Filters exactly as commandLines does, so index i in both lists is the same request as long as no
// new one arrives between the two calls.
std::vector<bool> TunnelTest::commandNoLogs() {
    std::vector<bool> out;
    for (const auto& r : sim.requests("Execute")) {
        const auto& q = r.at("request");
        if (!q.value("killProcess", false)) out.push_back(q.value("noLogs", false));
    }
    return out;
}

bool TunnelTest::awaitStatus(const rx::testing::recorder<StatusPack>& statuses, int status,
                             std::chrono::milliseconds timeout) {
    return spinUntil(
        [&] {
            // Only the newest value counts: a status that came and was replaced between two checks
            // is missed. Before the first status the list is empty and the wait goes on.
            auto v = statusValues(statuses);
            return !v.empty() && v.back() == status;
        },
        timeout);
}

std::vector<int> statusValues(const rx::testing::recorder<StatusPack>& statuses) {
    std::vector<int> out;
    for (const auto& p : statuses.values()) out.push_back(p.status);
    return out;
}

std::vector<int> statusChanges(const rx::testing::recorder<StatusPack>& statuses) {
    std::vector<int> out;
    std::string lastError;
    for (const auto& p : statuses.values()) {
        const std::string error = errorText(p);
        // For statuses 1, 1, 2 with error "a", 2 with "a", 2 with "b", the result is 1, 2, 2. The
        // emptiness check keeps the first value and guards out.back().
        if (!out.empty() && out.back() == p.status && error == lastError) continue;
        out.push_back(p.status);
        lastError = error;
    }
    return out;
}

std::string errorText(const StatusPack& pack) { return pack.error ? rx::what(pack.error) : std::string(); }

}  // namespace tunneltest
