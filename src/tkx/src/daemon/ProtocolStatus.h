// The connection state that VPN control publishes and the daemon client reports.
#pragma once

enum PROTOCOL_STATUS : int {
    DISCONNECTED = 0,
    CONNECTING = 1,
    CONNECTED = 2,
    AUTHENTICATION = 3,
    STARTING_SERVICE = 4,
    DISCONNECTING = 5,
    WAITING_FOR_NET = 6,
    AWAIT_USER_INPUT = 7,
};
