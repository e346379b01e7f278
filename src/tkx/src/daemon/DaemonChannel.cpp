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
        handshakeFailed_.reset();
    } catch (const std::exception& e) {
        handshakeFailed_.warn(std::string("daemon link: the service handshake failed: ") + e.what());
    }
    return channel_;
}

rx::observable<bool> DaemonConnection::available() const { return availability_.get_observable(); }

bool DaemonConnection::isAvailable() const {
    std::lock_guard<std::mutex> lock(availableMutex_);
    return available_;
}

void DaemonConnection::noteAnswered() { setAvailable(true); }

void DaemonConnection::noteUnreachable() { setAvailable(false); }

void DaemonConnection::setAvailable(bool value) {
    std::lock_guard<std::recursive_mutex> order(availableOrder_);
    {
        std::lock_guard<std::mutex> lock(availableMutex_);
        if (available_ == value) return;
        available_ = value;
    }
    if (value) spdlog::info("daemon link: the daemon answers again");
    else spdlog::warn("daemon link: the daemon cannot be reached");
    availability_.get_subscriber().on_next(value);
}
