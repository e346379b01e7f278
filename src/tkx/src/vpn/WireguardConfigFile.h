// The text of a WireGuard tunnel configuration file made from the service's WireGuard or
// AmneziaWG template: the endpoint, the DNS server and the routed address ranges filled
// in, every line trimmed; plus the readers of a template (its DNS value, its tunnel
// addresses) and the public IPv4 blocks routed when local networks stay outside the tunnel.
#pragma once

#include <QString>
#include <QStringList>

#include "records/Config.h"
#include "records/ConnectionPreset.h"

// The whole IPv4 space without this host, private, shared, loopback, link-local and the
// local multicast ranges, then the global IPv6 unicast blocks: 74 + 2 entries, as written.
QStringList publicAddressBlocks();

// The value of the first line that begins with "DNS" (untrimmed test): the text between
// its first and second "=", trimmed. Empty when there is none.
QString dnsFromConfig(const QString& text);

struct TunnelAddresses {
    QString ipv4;  // the last IPv4 address of the first "Address = " line, without prefix
    QString ipv6;  // the last IPv6 address of that line
};
TunnelAddresses parseTunnelAddresses(const QString& text);

// The server port a WireGuard-family connection uses: the location's port of the
// protocol when it has one, else the preset's. Throws std::runtime_error when that port
// is not a real one (1..65535): the preset's "any port" value and the server list's -1
// would otherwise be written into the endpoint.
int wireguardServerPort(const ConnectionPreset& preset, const ServerLocation& location);

struct WireguardConfigInput {
    QString templateText;  // with the "{ENDPOINT}" placeholder
    QString endpoint;      // server address ":" port
    QString presetDns;     // the preset's DNS server; empty: the template's own
    bool localNetworksAllowed = false;
    QStringList allowedIps;  // the routed blocks when local networks are allowed
};

struct WireguardConfigText {
    QString text;        // lines joined by line feeds, ending with one
    QString dnsAddress;  // the DNS server written into the "DNS = " lines
    TunnelAddresses addresses;
};

WireguardConfigText buildWireguardConfig(const WireguardConfigInput& input);

// The text with the values of its private-key and preshared-key lines masked, for logs.
QString maskTunnelKeys(const QString& text);
