#include "common/dropped_error.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/mask_host_names.h"
#include "rx/errors.h"

namespace {

using TimePoint = std::chrono::steady_clock::time_point;

// A cause written within the last minute, with the times it came again since.
struct Quiet {
    std::string context;
    std::string what;
    TimePoint since;
    std::size_t more = 0;
};

// Causes come from a few dozen call sites; a flood of different texts is written as it comes
// rather than held without bound.
constexpr std::size_t kMostCausesHeld = 256;

struct Causes {
    std::mutex mutex;
    std::function<TimePoint()> clock;
    std::map<std::string, Quiet> quiet;  // by context and text
};

Causes& causes() {
    static Causes instance;
    return instance;
}

TimePoint now(const Causes& c) { return c.clock ? c.clock() : std::chrono::steady_clock::now(); }

}  // namespace

void logDroppedError(const char* context, const std::exception_ptr& error) {
    const std::string what = maskHostNames(rx::what(error));
    const std::string ctx = context ? context : "";
    std::vector<std::string> counts;
    bool write = true;
    {
        Causes& c = causes();
        std::lock_guard<std::mutex> lock(c.mutex);
        const TimePoint t = now(c);
        // Minutes that are over: their counts are written now, and the causes may be written again.
        for (auto it = c.quiet.begin(); it != c.quiet.end();) {
            if (t - it->second.since < dropped_error::kQuietTime) {
                ++it;
                continue;
            }
            if (it->second.more > 0)
                counts.push_back(fmt::format("{} failed {} more times within a minute: {}", it->second.context,
                                             it->second.more, it->second.what));
            it = c.quiet.erase(it);
        }
        std::string key = ctx;
        key.push_back('\0');
        key += what;
        const auto held = c.quiet.find(key);
        if (held != c.quiet.end()) {
            ++held->second.more;
            write = false;
        } else if (c.quiet.size() < kMostCausesHeld) {
            c.quiet.emplace(std::move(key), Quiet{ctx, what, t, 0});
        }
    }
    // Written outside the lock: a slow log never holds up the other threads' counting.
    for (const std::string& line : counts) spdlog::info("{}", line);
    if (write) spdlog::info("{} failed: {}", ctx, what);
}

namespace dropped_error {

void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    Causes& c = causes();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.clock = std::move(clock);
    c.quiet.clear();
}

}  // namespace dropped_error
