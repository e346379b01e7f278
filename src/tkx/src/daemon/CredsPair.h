// What the daemon's service tells over its pipe: the local port of its gRPC service and
// the text that follows it.
#pragma once

#include <cstdint>
#include <string>

namespace service {

struct CredsPair {
    // The daemon's gRPC port on the local host; -1 means it has no port to offer.
    std::int32_t port = -1;
    // Read and kept, used nowhere.
    std::string token;
};

}  // namespace service
