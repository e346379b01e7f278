// The element of VPN control's status streams: a connection state and, when a
// publisher attaches one, the failure that caused it.
#pragma once

#include <exception>

#include "daemon/ProtocolStatus.h"

struct StatusPack {
    PROTOCOL_STATUS status = DISCONNECTED;
    std::exception_ptr error;

    bool operator==(const StatusPack& o) const { return status == o.status && error == o.error; }
    bool operator!=(const StatusPack& o) const { return !(*this == o); }
};
