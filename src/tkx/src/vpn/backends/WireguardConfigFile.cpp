#include "vpn/backends/WireguardConfigFile.h"

#include <QHostAddress>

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
    if (preset.implementationId == VPN_PROTOCOL_VEXLINK_RANDOM && location.port_awg) port = *location.port_awg;
    if (preset.implementationId == VPN_PROTOCOL_VEXLINK && location.port_wg) port = *location.port_wg;
    if (port < 1 || port > 65535)
        throw std::runtime_error(
            "VexLink: no valid server port for the endpoint (" +
            (port == ConnectionPreset::automaticPort ? std::string("none given") : std::to_string(port)) + ")");
    return port;
}

namespace {

bool isAsciiAlnum(QChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Labels of letters, digits, hyphens and underscores, not beginning or ending with a hyphen,
// separated by single dots; at most 253 characters. A dotted IPv4 address is one too.
bool isHostName(const QString& text) {
    if (text.isEmpty() || text.size() > 253) return false;
    for (const QString& label : text.split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-')) return false;
        for (QChar c : label)
            if (!isAsciiAlnum(c) && c != '-' && c != '_') return false;
    }
    return true;
}

// An IPv6 address written with hexadecimal digits, colons and dots alone (no zone, no prefix).
bool isIpv6Address(const QString& text) {
    for (QChar c : text)
        if (!isAsciiAlnum(c) && c != ':' && c != '.') return false;
    return text.contains(':') && QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

// Four decimal numbers of 0 to 255 with dots between them, written without leading zeros: the
// form that reads the same to every reader (not "10.1", not "010.0.0.1").
bool isIpv4Address(const QString& text) {
    const QStringList parts = text.split('.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        for (QChar c : part)
            if (c < '0' || c > '9') return false;
        if (part.toInt() > 255) return false;
    }
    return true;
}

// An entry of a comma-separated list without the blanks and tabs around it.
QString trimmedEntry(const QString& part) {
    int first = 0, last = part.size();
    while (first < last && (part[first] == ' ' || part[first] == '\t')) ++first;
    while (last > first && (part[last - 1] == ' ' || part[last - 1] == '\t')) --last;
    return part.mid(first, last - first);
}

bool isEndpoint(const QString& text) {
    const int colon = text.lastIndexOf(':');
    if (colon <= 0) return false;
    const QString host = text.left(colon), port = text.mid(colon + 1);
    if (port.isEmpty() || port.size() > 5) return false;
    for (QChar c : port)
        if (c < '0' || c > '9') return false;
    if (port.toInt() < 1 || port.toInt() > 65535) return false;
    if (host.startsWith('[') && host.endsWith(']')) return isIpv6Address(host.mid(1, host.size() - 2));
    return isHostName(host);
}

}  // namespace

QString wireguardEndpoint(const QString& serverAddress, int port) {
    const QString portText = ":" + QString::number(port);
    if (isIpv6Address(serverAddress)) return "[" + serverAddress + "]" + portText;
    if (isHostName(serverAddress)) return serverAddress + portText;
    throw std::runtime_error("VexLink: the server address is neither an IP address nor a host name");
}

bool isDnsList(const QString& text) {
    for (const QString& part : text.split(',')) {
        const QString item = trimmedEntry(part);
        if (!isIpv6Address(item) && !isHostName(item)) return false;
    }
    return true;
}

QStringList dnsRoutes(const QString& dns) {
    QStringList routes;
    if (dns.isEmpty()) return routes;
    for (const QString& part : dns.split(',')) {
        const QString entry = trimmedEntry(part);
        if (isIpv4Address(entry)) routes << entry + "/32";
        else if (isIpv6Address(entry)) routes << entry + "/128";
    }
    return routes;
}

namespace {

// The keys the tunnel tools take, by section, compared in lower case as they compare them.
// The commands a tool runs when the tunnel goes up or down are left out on purpose: the
// template is the web API's, and whoever answers in its name must not run programs here.
const QStringList& interfaceKeys() {
    static const QStringList keys = {"privatekey", "listenport", "mtu", "address", "dns", "table"};
    return keys;
}
const QStringList& amneziaKeys() {
    static const QStringList keys = {"jc", "jmin", "jmax", "s1", "s2", "s3", "s4", "h1", "h2", "h3",
                                     "h4", "i1",   "i2",   "i3", "i4", "i5", "j1", "j2", "j3", "itime"};
    return keys;
}
const QStringList& peerKeys() {
    static const QStringList keys = {"publickey", "presharedkey", "allowedips", "endpoint", "persistentkeepalive"};
    return keys;
}
const QStringList& commandKeys() {
    static const QStringList keys = {"preup", "postup", "predown", "postdown"};
    return keys;
}

bool isPrintableAscii(const QString& text) {
    for (QChar c : text)
        if (c < ' ' || c > '~') return false;
    return true;
}

// The key as the error names it: the template's own spelling when it is short printable text.
std::string keyName(const QString& key) {
    return key.size() <= 32 && isPrintableAscii(key) ? key.toStdString() : std::string("a key of other characters");
}

// Reads the template's lines as the tunnel tool reads them: a '#' starts a comment, blank
// lines are skipped, "[Interface]" and "[Peer]" open sections, every other line is a key, an
// '=' and a value within a section.
void checkTemplateLines(const QStringList& lines, bool amnezia) {
    enum class Section { None, Interface, Peer } section = Section::None;
    for (const QString& raw : lines) {
        const int comment = raw.indexOf('#');
        const QString line = (comment < 0 ? raw : raw.left(comment)).trimmed();
        if (line.isEmpty()) continue;
        const QString lower = line.toLower();
        if (line.startsWith('[')) {
            if (lower == "[interface]") section = Section::Interface;
            else if (lower == "[peer]") section = Section::Peer;
            else throw std::runtime_error("VexLink: the service's template has a section the tunnel does not take");
            continue;
        }
        const int equals = line.indexOf('=');
        if (equals < 0) throw std::runtime_error("VexLink: the service's template has a line that is no key and value");
        const QString key = line.left(equals).trimmed();
        const QString name = isPrintableAscii(key) ? key.toLower() : QString();
        if (commandKeys().contains(name))
            throw std::runtime_error("VexLink: the service's template asks the tunnel to run a command (" +
                                     keyName(key) + "); such a template is not used");
        if (section == Section::None)
            throw std::runtime_error("VexLink: the service's template has a key before its [Interface] section");
        const bool known = section == Section::Peer
                               ? peerKeys().contains(name)
                               : interfaceKeys().contains(name) || (amnezia && amneziaKeys().contains(name));
        if (!known)
            throw std::runtime_error("VexLink: the service's template has a key the tunnel does not take (" +
                                     keyName(key) +
                                     std::string(section == Section::Peer ? " in [Peer])" : " in [Interface])"));
    }
}

}  // namespace

WireguardConfigText buildWireguardConfig(const WireguardConfigInput& input) {
    if (!input.endpoint.isEmpty() && !isEndpoint(input.endpoint))
        throw std::runtime_error("VexLink: the server endpoint is not an address and a port");
    QString text = input.templateText;
    text.replace("{ENDPOINT}", input.endpoint);
    text += '\n';

    WireguardConfigText out;
    out.dnsAddress = input.presetDns.isEmpty() ? dnsFromConfig(text) : input.presetDns;
    if (!out.dnsAddress.isEmpty() && !isDnsList(out.dnsAddress))
        throw std::runtime_error("VexLink: the DNS server is not a list of IP addresses and host names");

    QStringList allowed = input.allowedIps;
    if (input.localNetworksAllowed) allowed << dnsRoutes(out.dnsAddress);

    QStringList lines = text.split('\n');
    checkTemplateLines(lines, input.amnezia);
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

namespace {

// White space as the key lines' pattern knows it: ASCII blanks and line ends.
bool isBlank(QChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A letter compared without case, the Kelvin sign counting as k and the long s as s.
QChar folded(QChar c) {
    if (c.unicode() == 0x212A) return QLatin1Char('k');
    if (c.unicode() == 0x017F) return QLatin1Char('s');
    return c.unicode() < 0x80 ? c.toLower() : c;
}

// The end of the key name that begins at `at`, or -1.
int keyNameEnd(const QString& text, int at) {
    for (const char* name : {"privatekey", "presharedkey"}) {
        int i = at;
        for (const char* c = name; *c; ++c, ++i)
            if (i >= text.size() || folded(text[i]) != QLatin1Char(*c)) break;
        if (i - at == static_cast<int>(qstrlen(name))) return i;
    }
    return -1;
}

}  // namespace

// What replacing every match of the multi-line, case-blind pattern
//   ^(\s*(?:PrivateKey|PresharedKey)\s*=).*$
// with its first group and " ********" gives, found in one pass instead: a match starts at a
// line start, its blanks may run over empty lines, and it ends at the next line feed. Any start
// inside a run of blanks meets the same text after the run, so each run is looked at once.
QString maskTunnelKeys(const QString& text) {
    const int size = text.size();
    QString masked;
    masked.reserve(size);
    int copied = 0;
    int start = 0;
    while (start < size) {
        int at = start;
        while (at < size && isBlank(text[at])) ++at;
        int equals = keyNameEnd(text, at);
        if (equals >= 0) {
            while (equals < size && isBlank(text[equals])) ++equals;
            if (equals < size && text[equals] == '=') {
                int end = text.indexOf('\n', equals + 1);
                if (end < 0) end = size;
                masked += text.midRef(copied, equals + 1 - copied);
                masked += QLatin1String(" ********");
                copied = end;
                start = end + 1;
                continue;
            }
        }
        const int lineEnd = text.indexOf('\n', at);
        if (lineEnd < 0) break;
        start = lineEnd + 1;
    }
    masked += text.midRef(copied);
    return masked;
}
