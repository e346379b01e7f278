#include "daemon/DaemonChannel.h"

#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "daemon/RepeatedWarning.h"

namespace {

// How long the watch lets a connection the daemon closed stay idle before it connects again:
// a call that found the connection gone looks at the channel within this time, and must see it
// gone rather than already made again.
constexpr std::chrono::milliseconds kReconnectGrace{300};
// How long the connection's end waits for its watch to end.
constexpr std::chrono::milliseconds kWatchEndWait{1000};

}  // namespace

std::shared_ptr<grpc::Channel> makeDaemonChannel(const service::CredsPair& creds) {
    if (creds.port == -1) {
        spdlog::debug("cannot obtain grpc port from service");
        throw std::runtime_error("cannot initialize grpc port");
    }
    grpc::ChannelArguments args;
    args.SetInt("grpc.keepalive_time_ms", static_cast<int>(kDaemonKeepaliveTime.count()));
    args.SetInt("grpc.keepalive_timeout_ms", static_cast<int>(kDaemonKeepaliveTimeout.count()));
    args.SetInt("grpc.keepalive_permit_without_calls", 1);
    // A daemon that comes back is found within the backoff, and a local channel never idles.
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, static_cast<int>(kDaemonReconnectBackoff.count()));
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, static_cast<int>(kDaemonReconnectBackoff.count()));
    args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, std::numeric_limits<int>::max());
    return grpc::CreateCustomChannel("localhost:" + std::to_string(creds.port), grpc::InsecureChannelCredentials(),
                                     args);
}

struct DaemonConnection::Link {
    Link(std::shared_ptr<grpc::Channel> c, Handshake h) : channel(std::move(c)), handshake(std::move(h)) {}

    mutable std::mutex mutex;  // guards channel, generation, port, stopping, watching and the link's count
    std::condition_variable watchEnded;
    std::shared_ptr<grpc::Channel> channel;
    std::uint64_t generation = 1;  // one more each time channel is replaced
    int port = -1;                 // the port of channel, when a handshake here gave it
    const Handshake handshake;
    bool stopping = false;
    bool watching = true;
    // The link counted last: its number, the generation of the channel it was counted on, and
    // whether that channel was seen away from ready since (its next ready is another connection).
    std::uint64_t link = 0;
    std::uint64_t countedOn = 0;
    bool leftReady = true;
    // A link is counted and told under it, so that links are told in their order whichever
    // thread counts them; recursive for a subscriber that reads the link now.
    mutable std::recursive_mutex linkOrder;
    rx::subjects::behavior<std::uint64_t> links{0};
    // Told one value at a time, each a change, in the order the calls learnt them; a subscriber
    // that calls the daemon from inside its handler tells its own outcome after it.
    std::recursive_mutex availableOrder;
    mutable std::mutex availableMutex;  // guards available
    bool available = true;
    rx::subjects::behavior<bool> availability{true};
    RepeatedWarning handshakeFailed;

    std::shared_ptr<grpc::Channel> current(std::uint64_t* currentGeneration = nullptr) const {
        std::lock_guard<std::mutex> lock(mutex);
        if (currentGeneration) *currentGeneration = generation;
        return stopping ? nullptr : channel;
    }

    // What the watch or a reader of the link now saw of the channel of `seen`: the link's number
    // while it is ready, none otherwise. Ready after it was seen otherwise, or on another channel
    // than the link was counted on, is a new link, counted and told by whichever of the two sees
    // it first. A look at a channel replaced since counts nothing.
    std::optional<std::uint64_t> saw(std::uint64_t seen, grpc_connectivity_state state) {
        std::lock_guard<std::recursive_mutex> order(linkOrder);
        std::uint64_t value = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping || seen != generation) return std::nullopt;
            if (state != GRPC_CHANNEL_READY) {
                leftReady = true;
                return std::nullopt;
            }
            if (!leftReady && countedOn == generation) return link;
            value = ++link;
            countedOn = generation;
            leftReady = false;
        }
        links.get_subscriber().on_next(value);
        return value;
    }

    // The channel of `seen` changed its state from ready: whatever it shows next, the link
    // counted on it ended (it may be ready again already, on a new connection).
    void leftReadyOn(std::uint64_t seen) {
        std::lock_guard<std::mutex> lock(mutex);
        if (seen == generation) leftReady = true;
    }

    void setAvailable(bool value) {
        std::lock_guard<std::recursive_mutex> order(availableOrder);
        {
            std::lock_guard<std::mutex> lock(availableMutex);
            if (available == value) return;
            available = value;
        }
        if (value) spdlog::info("daemon link: the daemon answers again");
        else spdlog::warn("daemon link: the daemon cannot be reached");
        availability.get_subscriber().on_next(value);
    }

    // The watch: it waits on the channel's state without holding the channel (letting the
    // channel go ends the wait) and wakes only when the state changes.
    static void watch(const std::shared_ptr<Link>& self) {
        grpc::CompletionQueue queue;
        bool connectNow = true;
        while (true) {
            std::uint64_t generation = 0;
            std::shared_ptr<grpc::Channel> channel = self->current(&generation);
            if (!channel) break;
            const grpc_connectivity_state state = channel->GetState(connectNow);
            connectNow = false;
            auto deadline = std::chrono::system_clock::now() + std::chrono::hours(24);
            self->saw(generation, state);
            if (state == GRPC_CHANNEL_READY) {
                self->setAvailable(true);
            } else {
                if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
                    self->setAvailable(false);
                    // The channel stays in failure until the daemon is back at its port: while it
                    // is gone, its service is asked whether it came back on another one.
                    self->followMovedDaemon();
                    if (self->handshake) deadline = std::chrono::system_clock::now() + kDaemonReconnectBackoff;
                } else if (state == GRPC_CHANNEL_IDLE) {
                    // Kept connected, so that a daemon that went is seen at once.
                    deadline = std::chrono::system_clock::now() + kReconnectGrace;
                }
            }
            channel->NotifyOnStateChange(state, deadline, &queue, nullptr);
            channel.reset();
            void* tag = nullptr;
            bool changed = false;
            if (!queue.Next(&tag, &changed)) break;
            if (!changed) connectNow = true;  // the grace of an idle channel, or the wait in failure, passed
            // Left ready, maybe ready again on a new connection by now (a daemon that restarted at
            // once, reached again by a call): the next ready is a new link either way.
            else if (state == GRPC_CHANNEL_READY) self->leftReadyOn(generation);
        }
        queue.Shutdown();
        void* tag = nullptr;
        bool ok = false;
        while (queue.Next(&tag, &ok)) {
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->watching = false;
        self->watchEnded.notify_all();
    }

    // While the daemon is gone: a channel to the port its service names now, if that changed.
    void followMovedDaemon() {
        if (!handshake) return;
        std::shared_ptr<grpc::Channel> watched;
        int knownPort = -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            watched = channel;
            knownPort = port;
        }
        const std::optional<service::CredsPair> creds = shakeHands();
        // The channel reaches it on its own port by itself once it is back (a channel made
        // elsewhere, whose port is not known here, is made again once).
        if (!creds || creds->port == knownPort) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || channel != watched) return;
        useLocked(*creds, "the daemon is at");
    }

    // The daemon's service asked where it listens and with which keys; none when it cannot say
    // (warned once until it can).
    std::optional<service::CredsPair> shakeHands() {
        try {
            return handshake();
        } catch (const std::exception& e) {
            handshakeFailed.warn(std::string("daemon link: the service handshake failed: ") + e.what());
            return std::nullopt;
        }
    }

    // Under the mutex: the channel to the daemon at `creds` from now on.
    void useLocked(const service::CredsPair& creds, const char* said) {
        try {
            channel = makeDaemonChannel(creds);
            ++generation;
            port = creds.port;
            spdlog::info("daemon link: {} port {}", said, creds.port);
            handshakeFailed.reset();
        } catch (const std::exception& e) {
            handshakeFailed.warn(std::string("daemon link: the service handshake failed: ") + e.what());
        }
    }
};

DaemonConnection::DaemonConnection(std::shared_ptr<grpc::Channel> channel, Handshake handshake)
    : link_(std::make_shared<Link>(std::move(channel), std::move(handshake))) {
    watcher_ = std::thread([link = link_] { Link::watch(link); });
}

// The watch ends once the channel is let go here, unless a caller still holds it: then it ends
// on its own, later, with the shared state it holds.
DaemonConnection::~DaemonConnection() {
    std::shared_ptr<grpc::Channel> last;
    {
        std::lock_guard<std::mutex> lock(link_->mutex);
        link_->stopping = true;
        last.swap(link_->channel);
    }
    last.reset();
    std::unique_lock<std::mutex> lock(link_->mutex);
    const bool ended = link_->watchEnded.wait_for(lock, kWatchEndWait, [this] { return !link_->watching; });
    lock.unlock();
    if (ended) watcher_.join();
    else watcher_.detach();
}

std::shared_ptr<grpc::Channel> DaemonConnection::channel() const {
    std::lock_guard<std::mutex> lock(link_->mutex);
    return link_->channel;
}

std::shared_ptr<grpc::Channel> DaemonConnection::renew(const std::shared_ptr<grpc::Channel>& failed) {
    std::lock_guard<std::mutex> lock(link_->mutex);
    if (link_->channel != failed || !link_->handshake || link_->stopping) return link_->channel;
    if (const auto creds = link_->shakeHands()) link_->useLocked(*creds, "connected again,");
    return link_->channel;
}

rx::observable<bool> DaemonConnection::available() const { return link_->availability.get_observable(); }

bool DaemonConnection::isAvailable() const {
    std::lock_guard<std::mutex> lock(link_->availableMutex);
    return link_->available;
}

void DaemonConnection::noteAnswered() { link_->setAvailable(true); }

void DaemonConnection::noteUnreachable() { link_->setAvailable(false); }

rx::observable<std::uint64_t> DaemonConnection::links() const { return link_->links.get_observable(); }

// A link's change is seen here as soon as the channel shows it: the watch learns of it only once
// its thread runs. What neither saw stays unseen: a channel that left ready and is ready again
// before anyone looked, while the watch's notice of the change waits for its thread, still reads
// as the link counted before, until that notice is taken (a moment on an idle machine).
std::optional<std::uint64_t> DaemonConnection::linkNow() const {
    std::uint64_t generation = 0;
    std::shared_ptr<grpc::Channel> channel = link_->current(&generation);
    if (!channel) return std::nullopt;
    return link_->saw(generation, channel->GetState(false));
}
