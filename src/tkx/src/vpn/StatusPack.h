// The element of VPN control's status streams: a connection state and, when a
// publisher attaches one, the failure that caused it. A back-end also names the attempt whose
// tunnel it reports (the number the controller gave its connect), so that a report about an
// earlier tunnel is told apart; the controller's own stream leaves it 0.
#pragma once

#include <cstdint>
#include <exception>

#include "daemon/ProtocolStatus.h"

struct StatusPack {
    PROTOCOL_STATUS status = DISCONNECTED;
    std::exception_ptr error;
    std::uint64_t attempt = 0;

    bool operator==(const StatusPack& o) const {
        return status == o.status && error == o.error && attempt == o.attempt;
    }
    bool operator!=(const StatusPack& o) const { return !(*this == o); }
};
