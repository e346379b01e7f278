/*
 * Turns a tunnel template into finished configuration text and reads single values back out of
 * such text. buildWireguardConfig makes the main pass: it fills in the endpoint, settles the DNS
 * server (through dnsFromConfig when the preset names none), rewrites the DNS and AllowedIPs lines
 * and lets parseTunnelAddresses read the result. It takes the endpoint as it is given, so
 * wireguardServerPort has to check the port before the endpoint is put together.
 */
#include "vpn/WireguardConfigFile.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <stdexcept>
#include <string>

QStringList publicAddressBlocks() {
    return {"1.0.0.0/8",      "2.0.0.0/7",      "4.0.0.0/6",      "8.0.0.0/7",
            "11.0.0.0/8",     "12.0.0.0/6",     "16.0.0.0/4",     "32.0.0.0/3",
            "64.0.0.0/3",     "96.0.0.0/6",     "100.0.0.0/10",   "100.128.0.0/9",
            "101.0.0.0/8",    "102.0.0.0/7",    "104.0.0.0/5",    "112.0.0.0/5",
            "120.0.0.0/6",    "124.0.0.0/7",    "126.0.0.0/8",    "128.0.0.0/3",
            "160.0.0.0/5",    "168.0.0.0/8",    "169.0.0.0/9",    "169.128.0.0/10",
            "169.192.0.0/11", "169.224.0.0/12", "169.240.0.0/13", "169.248.0.0/14",
            "169.252.0.0/15", "169.255.0.0/16", "170.0.0.0/7",    "172.0.0.0/12",
            "172.32.0.0/11",  "172.64.0.0/10",  "172.128.0.0/9",  "173.0.0.0/8",
            "174.0.0.0/7",    "176.0.0.0/4",    "192.0.0.0/9",    "192.128.0.0/11",
            "192.160.0.0/13", "192.169.0.0/16", "192.170.0.0/15", "192.172.0.0/14",
            "192.176.0.0/12", "192.192.0.0/10", "193.0.0.0/8",    "194.0.0.0/7",
            "196.0.0.0/6",    "200.0.0.0/5",    "208.0.0.0/4",    "224.0.1.0/24",
            "224.0.2.0/23",   "224.0.4.0/22",   "224.0.8.0/21",   "224.0.16.0/20",
            "224.0.32.0/19",  "224.0.64.0/18",  "224.0.128.0/17", "224.1.0.0/16",
            "224.2.0.0/15",   "224.4.0.0/14",   "224.8.0.0/13",   "224.16.0.0/12",
            "224.32.0.0/11",  "224.64.0.0/10",  "224.128.0.0/9",  "225.0.0.0/8",
            "226.0.0.0/7",    "228.0.0.0/6",    "232.0.0.0/6",    "236.0.0.0/7",
            "238.0.0.0/8",    "240.0.0.0/4",    "2000::/3",       "2001:0000:0000:0000::/64"};
}

QString dnsFromConfig(const QString& text) {
    if (!text.contains("DNS")) return {};
    for (const QString& line : text.split('\n')) {
        if (!line.startsWith("DNS")) continue;
        QStringList parts = line.split('=');
        parts.removeFirst();
        // A line without "=" leaves no parts and the search goes on, but "DNS =" ends it with an
        // empty result.
        if (!parts.isEmpty()) return parts.first().trimmed();
    }
    return {};
}

TunnelAddresses parseTunnelAddresses(const QString& text) {
    TunnelAddresses out;
    for (const QString& line : text.split('\n')) {
        if (!line.startsWith("Address = ")) continue;
        QString rest = line;
        rest.remove("Address = ");
        for (const QString& part : rest.split(',')) {
            // The interface's own address, not the network that a prefix shorter than the
            // host's would make of it.
            const QString text = part.trimmed();
            if (QHostAddress::parseSubnet(text).first.isNull()) continue;
            const QHostAddress address(text.section('/', 0, 0));
            if (address.protocol() == QAbstractSocket::IPv4Protocol) out.ipv4 = address.toString();
            else if (address.protocol() == QAbstractSocket::IPv6Protocol) out.ipv6 = address.toString();
        }
        break;
    }
    return out;
}

int wireguardServerPort(const ConnectionPreset& preset, const ServerLocation& location) {
    int port = preset.port;
    // A port the location does have wins even when it is out of range: with a preset port of 51820
    // and a location port of -1 the call throws instead of falling back.
    if (preset.implementationId == VPN_PROTOCOL_VEXLINK_RANDOM && location.port_awg) port = *location.port_awg;
    if (preset.implementationId == VPN_PROTOCOL_VEXLINK && location.port_wg) port = *location.port_wg;
    if (port < 1 || port > 65535)
        throw std::runtime_error(
            "VexLink: no valid server port for the endpoint (" +
            (port == ConnectionPreset::automaticPort ? std::string("none given") : std::to_string(port)) + ")");
    return port;
}

WireguardConfigText buildWireguardConfig(const WireguardConfigInput& input) {
    QString text = input.templateText;
    text.replace("{ENDPOINT}", input.endpoint);
    text += '\n';

    WireguardConfigText out;
    out.dnsAddress = input.presetDns.isEmpty() ? dnsFromConfig(text) : input.presetDns;

    QStringList allowed = input.allowedIps;
    // The listed blocks leave out private ranges, so a DNS server in one of them would be reached
    // outside the tunnel without its own /32 route.
    if (input.localNetworksAllowed && !out.dnsAddress.isEmpty()) allowed << out.dnsAddress + "/32";

    QStringList lines = text.split('\n');
    for (QString& line : lines) {
        line = line.trimmed();
        if (line.startsWith("DNS = ")) line = "DNS = " + out.dnsAddress;
        if (!line.startsWith("AllowedIPs = ")) continue;
        if (input.localNetworksAllowed) line = "AllowedIPs = " + allowed.join(", ");
        else if (line.contains("0.0.0.0/0")) line = "AllowedIps = 0.0.0.0/1, 128.0.0.0/1, ::/1, 8000::/1";
    }
    out.text = lines.join('\n');
    out.addresses = parseTunnelAddresses(out.text);
    return out;
}

QString maskTunnelKeys(const QString& text) {
    // Multiline mode lets the anchors match at each line, and the group keeps the key name and
    // "=", so "PrivateKey = abc" becomes "PrivateKey = ********".
    static const QRegularExpression keyLine(
        "^(\\s*(?:PrivateKey|PresharedKey)\\s*=).*$",
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(keyLine, "\\1 ********");
    return masked;
}
