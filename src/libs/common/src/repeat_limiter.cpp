#include "common/repeat_limiter.h"

#include <utility>

namespace {

// Keys come from a few dozen places; a flood of different lines is written as it comes rather
// than held without bound.
constexpr std::size_t kMostKeysHeld = 256;

}  // namespace

RepeatLimiter::RepeatLimiter(std::chrono::steady_clock::duration quietTime) : quietTime_(quietTime) {}

bool RepeatLimiter::pass(const std::string& key, std::vector<Count>& over) {
    std::lock_guard<std::mutex> lock(mutex_);
    const TimePoint now = clock_ ? clock_() : std::chrono::steady_clock::now();
    // Quiet times that are over: their counts go back now, and the keys may be written again.
    for (auto it = quiet_.begin(); it != quiet_.end();) {
        if (now - it->second.since < quietTime_) {
            ++it;
            continue;
        }
        if (it->second.more > 0) over.push_back({it->first, it->second.more});
        it = quiet_.erase(it);
    }
    const auto held = quiet_.find(key);
    if (held != quiet_.end()) {
        ++held->second.more;
        return false;
    }
    if (quiet_.size() < kMostKeysHeld) quiet_.emplace(key, Quiet{now, 0});
    return true;
}

void RepeatLimiter::setClockForTesting(std::function<TimePoint()> clock) {
    std::lock_guard<std::mutex> lock(mutex_);
    clock_ = std::move(clock);
    quiet_.clear();
}
