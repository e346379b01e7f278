// The gRPC channel to the daemon on the local host, at the port its service gave.
#pragma once

#include <grpcpp/channel.h>

#include <memory>

#include "daemon/CredsPair.h"

// Plain-text channel to "localhost:<port>" with the keep-alive settings the daemon
// expects. Throws std::runtime_error "cannot initialize grpc port" when the service has
// no port to offer (-1).
std::shared_ptr<grpc::Channel> makeDaemonChannel(const service::CredsPair& creds);
