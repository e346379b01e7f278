// Faults the simulated daemon is told to show on its calls: fail with a status, answer
// late, work slowly, never answer, drop the connection, or answer with a given reply (as
// JSON, with or without doing what the call asks, or as raw bytes that may not even parse).
// A fault names the call it applies to, or a protocol's connect or teardown step: VexLink's
// and VexLink Random's tunnel manager installing or uninstalling a tunnel service (Execute),
// VexLink TLS Plus's StartVpn or StopVpn.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Fault {
    enum class Action { Fail, Delay, Slow, Hang, Drop, Reply, Raw };
    std::string method = "*";  // a call's name, or "*" for every call
    // "vexlink", "vexlink_random" or "tls_plus" with "connect" or "teardown": that step's call
    // only (the method follows from it). Empty: any.
    std::string protocol;
    std::string step;
    // For Execute only: match task requests (false), kill requests (true), or both.
    std::optional<bool> kill;
    // For Execute only: match only task requests whose command line contains this text.
    std::string command;
    Action action = Action::Fail;
    int code = 2;  // gRPC status code for Fail (2 = UNKNOWN)
    std::string message = "simulated failure";
    // Delay: the call is carried out at once and answered this late; also before Fail/Reply/Raw.
    // Slow: the daemon works on the call this long, then carries it out and answers at once.
    int delayMs = 0;
    nlohmann::json reply;  // Reply: fields of the reply message, merged over the normal one
    // Reply: false answers with those fields alone, without doing what the call asks.
    bool carryOut = true;
    std::string raw;  // Raw: the reply's bytes as they are
    int times = -1;   // how many calls it applies to; -1 = until cleared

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
