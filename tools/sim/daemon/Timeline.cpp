/*
 * Keeps a mutex-guarded list of JSON entries whose stamps never go down, which lets a reader's
 * starting point be found by binary search instead of a scan.
 */
#include "Timeline.h"

#include <algorithm>
#include <chrono>

std::int64_t Timeline::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Timeline::record(nlohmann::json entry, std::int64_t atMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastMs_ = std::max(lastMs_, atMs);
    entry["seq"] = nextSeq_++;
    entry["at_ms"] = lastMs_;
    entries_.push_back(std::move(entry));
}

nlohmann::json Timeline::toJson(std::int64_t sinceMs, std::int64_t nowMs) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto first = std::lower_bound(
        entries_.begin(), entries_.end(), sinceMs,
        [](const nlohmann::json& e, std::int64_t ms) { return e.at("at_ms").get<std::int64_t>() < ms; });
    return {{"now_ms", std::max(nowMs, lastMs_)},
            {"timeline", nlohmann::json(std::vector<nlohmann::json>(first, entries_.end()))}};
}

void Timeline::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the entries go; the numbering and the latest stamp carry on, so a later entry never
    // reuses a seq or steps back in time.
    entries_.clear();
}
