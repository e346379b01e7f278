// The daemon simulator as a child process for tests: started on a private state root
// (pipe folder and service table), driven through its control endpoint
// (tools/sim/daemon/ControlServer.h lists its calls).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

class SimDaemon {
 public:
    // Makes a private state root and points this process at it (WINSHIM_ROOT).
    SimDaemon();
    ~SimDaemon();

    void start(const std::vector<std::string>& args = {});
    // Ends the process as a service stop ends it: its tunnels and firewall programs end with it.
    void stop();

    int grpcPort() const { return grpcPort_; }
    int pid() const { return child_ ? child_->pid() : -1; }
    std::string root() const { return root_.path(); }

    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);

    // Requests received so far, all or of one call, oldest first (as GET /requests lists them).
    std::vector<nlohmann::json> requests(const std::string& method = {});

    // One request and what became of it.
    struct Call {
        std::uint64_t seq = 0;
        std::string method;
        std::int64_t atMs = 0;                   // received (system clock, as the timeline)
        nlohmann::json request;                  // as JSON; null when it did not parse
        std::optional<std::int64_t> answeredMs;  // when its answer was sent
        nlohmann::json reply;                    // the reply as JSON (every field), when it was one
        int status = 0;                          // the gRPC status code of a failure, else 0
        std::string statusMessage;
        std::string rawReply;                 // the bytes of a raw reply fault
        std::optional<std::int64_t> endedMs;  // when it ended without an answer
        // It came over a link a restart ended: sent to the process before it, never carried out.
        bool sentToAnEndedProcess = false;
    };
    // Requests received so far with their answers, all or of one call, oldest first.
    std::vector<Call> calls(const std::string& method = {});

    // The daemon's timeline (its entries in ControlServer.h), oldest first, of the entries
    // stamped at or after `sinceMs`: those of the processes this object stopped before (kept as
    // each ended, its end included), then the running one's.
    std::vector<nlohmann::json> timeline(std::int64_t sinceMs = 0);
    // Forgets the timeline: the running process's and those kept.
    void clearTimeline();
    // The daemon restarts as its process would, keeping what runs apart from it (the tunnel
    // services, the TLS core): its links, its calls under way and its firewall programs end,
    // and it is back after `away`. Returns at once.
    void restartKeepingTunnels(std::chrono::milliseconds away = std::chrono::milliseconds(0));
    // Every client connection ends; what the daemon holds stays. Returns how many ended.
    int dropLinks();
    // The request's bytes as they came over the wire.
    static std::string rawOf(const nlohmann::json& record);

    void fault(const nlohmann::json& description) { post("/faults", description); }
    // Every fault told so far is forgotten (calls already held stay held).
    void clearFaults();
    // For a failure's message: the end of what the simulator and the programs it ran printed.
    std::string outputTail() const;

 private:
    tkxtest::TempDir root_;
    std::unique_ptr<tkxtest::ChildProcess> child_;
    int grpcPort_ = 0;
    int controlPort_ = 0;
    int runs_ = 0;
    std::string timelineFile_;
    std::vector<nlohmann::json> keptTimeline_;  // of the processes stopped before
};
