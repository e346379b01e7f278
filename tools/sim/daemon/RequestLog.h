// Every request the simulated daemon received, in order: the call, the request's exact
// bytes as they came over the wire, and the same request as JSON for reading.
#pragma once

#include <cstdint>
#include <mutex>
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
};

class RequestLog {
 public:
    void add(RecordedCall call);
    std::vector<RecordedCall> all(const std::string& method = {}) const;
    void clear();
    static nlohmann::json toJson(const RecordedCall& call);

 private:
    mutable std::mutex mutex_;
    std::vector<RecordedCall> calls_;
    std::uint64_t next_ = 1;
};
