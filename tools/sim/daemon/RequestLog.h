// Every request the simulated daemon received, in order: the call, the request's exact
// bytes as they came over the wire, the same request as JSON for reading, when it came, and
// when and what it was answered (a reply, a failure's status, raw bytes), or when it ended
// without an answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct RecordedCall {
    std::uint64_t seq = 0;
    std::string method;  // the call's name, e.g. "Execute"
    std::string path;    // "/tkxd.TkxdService/Execute"
    std::string raw;     // the request message's bytes
    std::string json;    // the request decoded, or empty when it did not parse
    std::int64_t atMs = 0;
    // When the answer was sent, and what it was: {"reply": the reply as JSON}, {"status": the
    // gRPC status code, "message": its message} or {"raw_base64": the bytes sent as the reply}.
    std::optional<std::int64_t> answeredMs;
    nlohmann::json answer;
    // When the call ended without an answer: the client cancelled it, its link dropped, or the
    // daemon restarted while it was under way.
    std::optional<std::int64_t> endedMs;
    // It came over a link a restart of the daemon ended: sent to the process before, never read
    // by one (it ends without an answer and nothing of it is carried out).
    bool sentToAnEndedProcess = false;
};

class RequestLog {
 public:
    // Records the call as received now; returns its sequence number.
    std::uint64_t add(RecordedCall call);
    // The call `seq` was answered now with `answer` (nothing when it is no longer recorded).
    void answered(std::uint64_t seq, nlohmann::json answer);
    // The call `seq` ended now without an answer.
    void ended(std::uint64_t seq);
    // The call `seq` turned out to be sent to a process that has ended.
    void sentToAnEndedProcess(std::uint64_t seq);
    std::vector<RecordedCall> all(const std::string& method = {}) const;
    void clear();
    static nlohmann::json toJson(const RecordedCall& call);

 private:
    RecordedCall* findLocked(std::uint64_t seq);

    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::uint64_t next_ = 1;
};
