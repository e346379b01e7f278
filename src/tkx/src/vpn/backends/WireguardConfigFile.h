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

// The endpoint of a server: its address and the port, an IPv6 address in brackets. Throws
// std::runtime_error when the address is neither an IP address nor a host name: it goes into
// the configuration file, where a line end or a blank would add to what the tunnel reads.
QString wireguardEndpoint(const QString& serverAddress, int port);

// Whether the text is a DNS setting of the file: IP addresses and host names (search
// domains), separated by commas with optional blanks around them.
bool isDnsList(const QString& text);

// The routes into the tunnel for a DNS setting: one per entry that is an address, an IPv4
// address as "/32", an IPv6 address as "/128"; a name (a search domain) is no route.
QStringList dnsRoutes(const QString& dns);

struct WireguardConfigInput {
    QString templateText;  // with the "{ENDPOINT}" placeholder
    QString endpoint;      // server address ":" port (wireguardEndpoint), or empty
    QString presetDns;     // the preset's DNS server; empty: the template's own
    bool localNetworksAllowed = false;
    QStringList allowedIps;  // the routed blocks when local networks are allowed
    bool amnezia = false;    // an AmneziaWG template: its [Interface] may also hold that tunnel's keys
};

struct WireguardConfigText {
    QString text;        // lines joined by line feeds, ending with one
    QString dnsAddress;  // the DNS server written into the "DNS = " lines
    TunnelAddresses addresses;
};

// Throws std::runtime_error when the endpoint is not an address and port, or the DNS server
// (the preset's or the template's) not a DNS setting: the service's values only fill the file
// in the form their keys take, so none of them can add a line to it. Throws as well when the
// template has a line the tunnel tool would run a command for (PreUp, PostUp, PreDown,
// PostDown) or one it does not take: a section other than [Interface] and [Peer], a key
// outside the section's set (WireGuard's, with AmneziaWG's own for `amnezia`), a line that is
// no key and value, or a key before any section.
WireguardConfigText buildWireguardConfig(const WireguardConfigInput& input);

// The text with the values of its private-key and preshared-key lines masked, for logs.
QString maskTunnelKeys(const QString& text);
