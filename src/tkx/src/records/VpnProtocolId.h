// The tunnel protocols by number, as the settings, the connection configuration, VPN control
// and the pages name them.
#pragma once

enum VpnProtocolId : int {
    VPN_PROTOCOL_AUTO = 1,
    VPN_PROTOCOL_VEXLINK = 2,
    VPN_PROTOCOL_VEXLINK_RANDOM = 3,
    VPN_PROTOCOL_VEXLINK_TLS_PLUS = 4,
};
