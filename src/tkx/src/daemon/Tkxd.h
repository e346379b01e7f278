// The client of the daemon tkxd: one operation per daemon call the program makes, each a
// cold observable that makes one unary gRPC call per subscription on the subscribing
// thread and emits its result once. A question (the tunnel's state, whether the kill switch
// runs) is asked once more on a fresh connection when its own was gone; every other call is
// sent once, and when its connection goes while it is on its way its caller gets the failure,
// never another sending's answer: the daemon may still carry the first out, after anything sent
// since (a release that lands behind the next attempt's engage lifts its block). Observables
// hold the connection by shared ownership, so they stay valid after the client is gone.
#pragma once

#include <grpcpp/channel.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "daemon/DaemonChannel.h"
#include "daemon/ProtocolStatus.h"
#include "daemon/SingBoxSettings.h"
#include "daemon/TaskStatusPack.h"
#include "rx/rx.h"

class BlockFence;

class Tkxd {
 public:
    // Every call ends by this deadline at the latest: long enough for the slowest call the
    // daemon serves (a command line that installs a tunnel service, the start of the TLS
    // tunnel core), short enough that a daemon that never answers cannot hold a caller.
    static constexpr std::chrono::milliseconds kDefaultCallDeadline{60000};

    struct VpnStatus {
        PROTOCOL_STATUS state = DISCONNECTED;
        std::string session_id;  // always empty
        std::string ip_address;
        std::string error_message;
        // The daemon's own state number, so that two of its states that give the same
        // connection state (DISCONNECTED and ERROR) can be told apart.
        int daemon_state = 0;
    };

    // On a channel that is never replaced (it connects again by itself, to the same port).
    explicit Tkxd(std::shared_ptr<grpc::Channel> channel,
                  std::chrono::milliseconds callDeadline = kDefaultCallDeadline);
    // On a connection that a new service handshake renews.
    explicit Tkxd(std::shared_ptr<DaemonConnection> connection,
                  std::chrono::milliseconds callDeadline = kDefaultCallDeadline);

    rx::observable<VpnStatus> getVpnStatus() const;
    rx::observable<bool> startVpn(const SingBoxSettings& settings) const;
    rx::observable<bool> stopVpn() const;
    // Both arguments are kept by the observable but not sent.
    rx::observable<bool> enableKillSwitch(const std::string& unused, const std::vector<std::string>& unusedList) const;
    rx::observable<bool> disableKillSwitch() const;
    // Whether the daemon runs the kill switch now.
    rx::observable<bool> isKillSwitchEnabled() const;
    // The argument is kept by the observable but not sent.
    rx::observable<bool> enableDnsLeakProtection(const std::string& unused) const;
    rx::observable<bool> disableDnsLeakProtection() const;
    rx::observable<bool> enableRouteSplit(std::vector<std::string> excludedCidrs) const;
    rx::observable<bool> disableRouteSplit() const;
    // mode as the settings keep it: 0 all, 1 custom set, 2 exclusion.
    rx::observable<bool> performSplitTunneling(const int& mode, const std::vector<std::string>& splitted,
                                               const std::vector<std::string>& installed,
                                               const std::vector<std::string>& userAdded) const;
    rx::observable<bool> deinitializeSplitTunnel() const;
    rx::observable<bool> macDropDns() const;
    // Emits true once the daemon has answered.
    rx::observable<bool> stopTkxfb() const;

    // Runs a command line with administrator rights as a task with a fresh id; every task
    // is followed by a kill request with its id when its subscription ends.
    rx::observable<TaskStatusPack> execute(const std::string& commandLine, const bool& noLogs) const;
    // Ends every process of the image name; refuses a name that is not a plain file name.
    rx::observable<TaskStatusPack> killProcess(const std::string& imageName, const bool& noLogs) const;

    // Whether the daemon can be reached, as the calls found it (DaemonConnection::available).
    rx::observable<bool> available() const;
    bool isAvailable() const;
    // The number of the link to the daemon, one more each time it was made again
    // (DaemonConnection::links).
    rx::observable<std::uint64_t> links() const;

    // While required, a call that makes a tunnel (the TLS tunnel core's start, a command line
    // that installs a tunnel service) is sent only over the link on which the daemon last
    // confirmed the kill switch's block (an engage or a question answered yes); over any other it
    // is not sent and fails with BlockLinkChanged (daemon/BlockFence.h). Not required, such
    // calls go as they come.
    void requireBlockFence(bool required);

 private:
    std::shared_ptr<DaemonConnection> connection_;
    std::shared_ptr<BlockFence> fence_;
    std::chrono::milliseconds callDeadline_;
};
