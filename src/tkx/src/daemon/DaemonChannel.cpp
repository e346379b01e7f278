#include "daemon/DaemonChannel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>

std::shared_ptr<grpc::Channel> makeDaemonChannel(const service::CredsPair& creds) {
    if (creds.port == -1) {
        spdlog::debug("cannot obtain grpc port from service");
        throw std::runtime_error("cannot initialize grpc port");
    }
    grpc::ChannelArguments args;
    args.SetInt("grpc.keepalive_time_ms", 10000);
    args.SetInt("grpc.keepalive_timeout_ms", 5000);
    args.SetInt("grpc.keepalive_permit_without_calls", 1);
    return grpc::CreateCustomChannel("localhost:" + std::to_string(creds.port), grpc::InsecureChannelCredentials(),
                                     args);
}
