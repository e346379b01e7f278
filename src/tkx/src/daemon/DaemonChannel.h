// The gRPC channel to the daemon on the local host, at the port its service gave, and the
// connection that keeps one usable when the daemon closes it or comes back on another port,
// and tells whether the daemon can be reached.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "daemon/CredsPair.h"
#include "rx/rx.h"

// How often an idle channel proves that the daemon is still there; the daemon accepts pings
// this often, with or without a call in flight.
inline constexpr std::chrono::milliseconds kDaemonKeepaliveTime{10000};
// How long the answer to such a ping may take before the channel gives the connection up.
// While no call is in flight gRPC reads an idle channel's socket only on its backup poll,
// every 5 seconds: a shorter or equal wait let the channel drop a sound connection now and
// then, and the next call failed.
inline constexpr std::chrono::milliseconds kDaemonKeepaliveTimeout{20000};

// What wakes while the link rests: gRPC 1.51 keeps the next deadline of its timer lists (its I/O
// manager's, with two timer threads, and its event engine's, with one) within a second, whatever
// timers they hold, so each of those threads wakes about once a second; no channel argument and no
// setting gRPC reads changes that, nor the number of its threads. The channel adds its keep-alive
// ping (above) and gRPC's backup poll every 5 s; the watch below wakes only when the state changes.
//
// Plain-text channel to "localhost:<port>" with the keep-alive settings the daemon
// expects. Throws std::runtime_error "cannot initialize grpc port" when the service has
// no port to offer (-1).
std::shared_ptr<grpc::Channel> makeDaemonChannel(const service::CredsPair& creds);

// How long the channel waits at most between two tries to reach a daemon that is gone, so that
// one that comes back is seen within it.
inline constexpr std::chrono::milliseconds kDaemonReconnectBackoff{1500};

// The channel calls use now. When a call finds its connection gone (the daemon closed it, or
// its service restarted, maybe on a new port), renew() runs the service handshake again and
// puts a channel on a fresh connection in its place, for that call's one repetition and every
// call after it. A watch follows the channel's connectivity without a call and without waking
// while nothing changes: it keeps the channel connected, tells when the daemon can no longer be
// reached and when it can again, counts each new link, and while the daemon is gone asks its
// service whether it came back on another port. Any thread.
class DaemonConnection {
 public:
    // Learns the daemon's port through its service; throws when the service cannot tell.
    using Handshake = std::function<service::CredsPair()>;

    // Without a handshake the channel is kept: it connects again by itself, to the same port.
    explicit DaemonConnection(std::shared_ptr<grpc::Channel> channel, Handshake handshake = {});
    // Ends the watch.
    ~DaemonConnection();
    DaemonConnection(const DaemonConnection&) = delete;
    DaemonConnection& operator=(const DaemonConnection&) = delete;

    std::shared_ptr<grpc::Channel> channel() const;
    // After a call failed on `failed` with its connection gone: the channel to use from now on.
    // One renewal per failed channel: callers that failed on it together share the new one.
    // When the handshake fails the current channel stays, and the next failure tries again.
    std::shared_ptr<grpc::Channel> renew(const std::shared_ptr<grpc::Channel>& failed);

    // Whether the daemon can be reached: false once a call found its connection gone and no
    // fresh one answered it, true again once the daemon answers a call. Starts true (the start
    // of the program reached it); replays the latest value to each new subscriber.
    rx::observable<bool> available() const;
    bool isAvailable() const;
    // What a call learnt: the daemon answered it (with its reply or an error of its own), or
    // the call found nothing listening.
    void noteAnswered();
    void noteUnreachable();
    // The number of the link to the daemon: one more each time the channel is ready again after
    // it was not (the daemon restarted, maybe so fast that it was never seen gone). Replays the
    // latest value.
    rx::observable<std::uint64_t> links() const;
    // The link a call sent at this moment goes over: its number while the channel is ready now
    // (read from the channel itself, not from the watch, which may lag), none while it is not.
    // A channel seen away from ready since its link was counted is counted again here when the
    // watch has not done so yet.
    std::optional<std::uint64_t> linkNow() const;

 private:
    // Everything the watch shares with the connection: the watch may outlive it, waiting for a
    // channel someone else still holds.
    struct Link;
    std::shared_ptr<Link> link_;
    std::thread watcher_;
};
