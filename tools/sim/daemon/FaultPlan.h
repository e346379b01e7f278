// Faults the simulated daemon is told to show on its calls: fail with a status, answer
// late, never answer, drop the connection, or answer with a given reply (as JSON, or as
// raw bytes that may not even parse).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Fault {
    enum class Action { Fail, Delay, Hang, Drop, Reply, Raw };
    std::string method = "*";  // a call's name, or "*" for every call
    // For Execute only: match task requests (false), kill requests (true), or both.
    std::optional<bool> kill;
    // For Execute only: match only task requests whose command line contains this text.
    std::string command;
    Action action = Action::Fail;
    int code = 2;  // gRPC status code for Fail (2 = UNKNOWN)
    std::string message = "simulated failure";
    int delayMs = 0;       // Delay: before the normal answer; also before Fail/Reply/Raw
    nlohmann::json reply;  // Reply: fields of the reply message, merged over the normal one
    std::string raw;       // Raw: the reply's bytes as they are
    int times = -1;        // how many calls it applies to; -1 = until cleared

    // From the control JSON; throws std::invalid_argument on a bad description.
    static Fault fromJson(const nlohmann::json& j);
    nlohmann::json toJson() const;
};

class FaultPlan {
 public:
    void add(Fault fault);
    void clear();
    // The fault that applies to this call now (consuming one use), if any; `commandLine` is an
    // Execute request's.
    std::optional<Fault> take(const std::string& method, bool killRequest, const std::string& commandLine = {});
    nlohmann::json toJson() const;

 private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};
