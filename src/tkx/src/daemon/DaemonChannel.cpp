#include "daemon/DaemonChannel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>
#include <utility>

std::shared_ptr<grpc::Channel> makeDaemonChannel(const service::CredsPair& creds) {
    if (creds.port == -1) {
        spdlog::debug("cannot obtain grpc port from service");
        throw std::runtime_error("cannot initialize grpc port");
    }
    grpc::ChannelArguments args;
    args.SetInt("grpc.keepalive_time_ms", static_cast<int>(kDaemonKeepaliveTime.count()));
    args.SetInt("grpc.keepalive_timeout_ms", static_cast<int>(kDaemonKeepaliveTimeout.count()));
    args.SetInt("grpc.keepalive_permit_without_calls", 1);
    return grpc::CreateCustomChannel("localhost:" + std::to_string(creds.port), grpc::InsecureChannelCredentials(),
                                     args);
}

DaemonConnection::DaemonConnection(std::shared_ptr<grpc::Channel> channel, Handshake handshake)
    : channel_(std::move(channel)), handshake_(std::move(handshake)) {}

std::shared_ptr<grpc::Channel> DaemonConnection::channel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
}

std::shared_ptr<grpc::Channel> DaemonConnection::renew(const std::shared_ptr<grpc::Channel>& failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (channel_ != failed || !handshake_) return channel_;
    try {
        const service::CredsPair creds = handshake_();
        channel_ = makeDaemonChannel(creds);
        spdlog::info("daemon link: connected again, port {}", creds.port);
    } catch (const std::exception& e) {
        spdlog::warn("daemon link: the service handshake failed: {}", e.what());
    }
    return channel_;
}
