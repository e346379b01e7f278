// The daemon's timed record: every change of what it holds (the kill switch's block, DNS-leak
// protection and its DNS server, each tunnel service, the TLS core's state, the daemon itself
// and its links), stamped with the system clock's milliseconds at which it happened.
//
// The record keeps the order of its stamps, so that a reader asking for what came since a
// moment misses nothing before it. The owner (DaemonState) records a change that came due by
// time with the moment it came due, before anything later is recorded or read.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

class Timeline {
 public:
    // Milliseconds of the system clock now (the request log's clock too).
    static std::int64_t nowMs();

    // Adds `entry` (an object with "what" and its details) stamped `atMs`; "seq" and "at_ms"
    // are added. A stamp before the latest one recorded is raised to it.
    void record(nlohmann::json entry, std::int64_t atMs);
    // {"now_ms": `nowMs`, "timeline": the entries stamped at or after `sinceMs`}.
    nlohmann::json toJson(std::int64_t sinceMs, std::int64_t nowMs) const;
    void clear();

 private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> entries_;
    std::uint64_t nextSeq_ = 1;
    std::int64_t lastMs_ = 0;
};
