// The daemon simulator as a child process for tests: started on a private state root
// (pipe folder and service table), driven through its control endpoint.
#pragma once

#include <chrono>
#include <map>
#include <memory>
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
    void stop();

    int grpcPort() const { return grpcPort_; }
    int pid() const { return child_ ? child_->pid() : -1; }
    std::string root() const { return root_.path(); }

    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);

    // Requests received so far, all or of one call, oldest first.
    std::vector<nlohmann::json> requests(const std::string& method = {});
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
};
