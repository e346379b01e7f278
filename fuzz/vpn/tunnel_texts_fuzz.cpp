// The texts the tunnel back-ends take from outside: the WireGuard and AmneziaWG templates of
// the web API (filled in, or refused when a line would have the tunnel run a command or is not
// one the tunnel takes; their DNS and addresses read, keys masked for the log), the
// sing-box-format template (filled in, or refused with the JSON library's error), the
// status tool's report read for one tunnel's handshake, and the service's values filled into
// the files: a server address and a DNS setting (separated by a NUL byte) for the WireGuard
// file, which either add no line to it or are refused, and a DNS setting for the sing-box
// file, which stays one JSON text. The first byte chooses which, modulo 5.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <QStringList>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "vpn/backends/SingBoxConfig.h"
#include "vpn/backends/WireguardConfigFile.h"
#include "vpn/backends/WireguardToolReport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = tkxfuzz::select(data, size);
    const std::string rest(input.rest);
    const QString text = QString::fromUtf8(rest.data(), static_cast<int>(rest.size()));
    switch (input.selector % 5) {
        case 0: {
            const bool local = input.selector & 0x80;
            WireguardConfigText out;
            try {
                out = buildWireguardConfig({text, "203.0.113.7:51820", input.selector & 0x40 ? "10.254.254.254" : "",
                                            local, local ? publicAddressBlocks() : QStringList(),
                                            (input.selector & 0x20) != 0});
            } catch (const std::runtime_error&) {
                break;  // the template's own DNS value is no DNS setting, or a line is not taken
            }
            FUZZ_CHECK(out.text.endsWith('\n'));
            for (const QString& line : out.text.split(QLatin1Char(10))) {
                FUZZ_CHECK(line.isEmpty() || !line[0].isSpace());
                // A file that is written has the tunnel run no command.
                const QString key = line.section('#', 0, 0).section('=', 0, 0).trimmed().toLower();
                FUZZ_CHECK(key != "preup" && key != "postup" && key != "predown" && key != "postdown");
            }
            dnsFromConfig(text);
            parseTunnelAddresses(text);
            const QString masked = maskTunnelKeys(out.text);
            FUZZ_CHECK(masked.count('\n') == out.text.count('\n'));
            break;
        }
        case 1: {
            SingBoxInput in;
            in.templateText = rest;
            in.interfaceName = "vexlinkab12cd34";
            in.tunnelAddress = "198.18.0.2";
            in.tunnelDns = "10.254.254.254";
            in.endpointHost = "203.0.113.7";
            in.preset.protocolId = 4;
            in.preset.implementationId = 4;
            in.preset.port = input.selector & 0x80 ? 443 : ConnectionPreset::automaticPort;
            in.serverName = "sni.example";
            in.localNetworksAllowed = input.selector & 0x40;
            in.windows10OrLater = input.selector & 0x20;
            try {
                const std::string out = buildSingBoxConfig(in);
                FUZZ_CHECK(nlohmann::ordered_json::accept(out));
            } catch (const nlohmann::json::exception&) {
            }
            break;
        }
        case 2:
            toolReportsHandshake(text, "vexlinkab12cd34");
            break;
        case 3: {
            const int split = text.indexOf(QChar(0));
            const QString server = split < 0 ? text : text.left(split);
            const QString dns = split < 0 ? QString() : text.mid(split + 1);
            const QString tmpl = "[Interface]\nDNS = 1.1.1.1\n[Peer]\nEndpoint = {ENDPOINT}\nAllowedIPs = 0.0.0.0/0";
            const bool local = input.selector & 0x80;
            try {
                const WireguardConfigText out =
                    buildWireguardConfig({tmpl, wireguardEndpoint(server, 51820), dns, local,
                                          local ? publicAddressBlocks() : QStringList()});
                FUZZ_CHECK(out.text.count('\n') == tmpl.count('\n') + 1);
                FUZZ_CHECK(out.text.split('\n')[1] == "DNS = " + (dns.isEmpty() ? QString("1.1.1.1") : dns));
                FUZZ_CHECK(!out.text.contains('\r') && !out.text.contains(QChar(0)));
            } catch (const std::runtime_error&) {
            }
            break;
        }
        default: {
            SingBoxInput in;
            in.templateText = R"({"dns": {"servers": [{"address": "<DNS>"}]}, "inbounds": [], "outbounds": []})";
            in.tunnelDns = rest;
            in.interfaceName = "vexlinkab12cd34";
            in.tunnelAddress = "198.18.0.2";
            in.endpointHost = "203.0.113.7";
            try {
                const auto out = nlohmann::ordered_json::parse(buildSingBoxConfig(in));
                FUZZ_CHECK(out["dns"]["servers"][0]["address"] == rest);
                FUZZ_CHECK(out["dns"]["servers"].size() == 1 && out["dns"]["servers"][0].size() == 1);
            } catch (const nlohmann::json::exception&) {
                // a value that is not UTF-8 cannot be written as JSON text
            }
            break;
        }
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    const std::string wg =
        "[Interface]\nPrivateKey = aNnhPaSYzV+S8JsDb/cfZyb927FRypOpKb/9wX32n3I=\nAddress = 10.8.0.2/32, fd00::2/128\n"
        "DNS = 1.1.1.1\n\n[Peer]\nPublicKey = WiEkG+nche4gvnO3RUlIfMhKv6p2hmi1Al12lYYsAWo=\n"
        "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = {ENDPOINT}\n";
    const std::string singBox =
        R"({"dns": {"servers": [{"address": "<DNS>"}]}, "inbounds": [{"type": "tun", "tcp_fast_open": true}],)"
        R"( "outbounds": [{"tag": "proxy", "tls": {}}], "route": {"rules": [{"ip_cidr": "<local_networks>"}]}})";
    const std::string report =
        "interface: othervpn\n  latest handshake: 1 second ago\n\ninterface: vexlinkab12cd34\n"
        "  public key: (hidden)\n  latest handshake: 2 seconds ago\n";
    const std::string awg =
        "[Interface]\nPrivateKey = aNnhPaSYzV+S8JsDb/cfZyb927FRypOpKb/9wX32n3I=\nAddress = 10.9.0.3/32\n"
        "DNS = 10.0.0.1, corp.example\nJc = 4\nJmin = 40\nJmax = 70\nS1 = 0\nS2 = 0\nH1 = 1\nH2 = 2\nH3 = 3\n"
        "H4 = 4\n\n[Peer]\nPublicKey = WiEkG+nche4gvnO3RUlIfMhKv6p2hmi1Al12lYYsAWo=\nAllowedIPs = 0.0.0.0/0\n"
        "Endpoint = {ENDPOINT}\n";
    return {{"wireguard", std::string(1, '\x00') + wg},
            {"amneziawg-local", std::string(1, '\xa0') + awg},
            {"wireguard-post-up", std::string(1, '\x00') + wg + "PostUp = calc.exe\n"},
            {"wireguard-local", std::string(1, '\xc3') + wg},
            {"sing-box", std::string(1, '\x01') + singBox},
            {"sing-box-port", std::string(1, '\xe2') + singBox},
            {"report", std::string(1, '\x02') + report},
            {"values", std::string(1, '\x03') + "203.0.113.7" + std::string(1, '\0') + "10.254.254.254, 1.1.1.1"},
            {"values-line-feeds",
             std::string(1, '\x83') + "203.0.113.7\nPostUp = calc" + std::string(1, '\0') + "1.1.1.1\nPostUp = calc"},
            {"values-ipv6-host", std::string(1, '\x03') + "2001:db8::7" + std::string(1, '\0') + "vpn.example"},
            {"sing-box-dns-quote", std::string(1, '\x04') + "1.1.1.1\", \"detour\": \"direct"}};
}
