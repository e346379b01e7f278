#include "common/dropped_error.h"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>
#include <vector>

#include "common/mask_host_names.h"
#include "common/repeat_limiter.h"
#include "rx/errors.h"

namespace {

RepeatLimiter& causes() {
    static RepeatLimiter limiter(dropped_error::kQuietTime);
    return limiter;
}

}  // namespace

void logDroppedError(const char* context, const std::exception_ptr& error) {
    const std::string what = maskHostNames(rx::what(error));
    const std::string ctx = context ? context : "";
    // A cause is its context with the error's text.
    std::string key = ctx;
    key.push_back('\0');
    key += what;
    std::vector<RepeatLimiter::Count> counts;
    const bool write = causes().pass(key, counts);
    // Written outside the limiter's lock: a slow log never holds up the other threads' counting.
    for (const RepeatLimiter::Count& count : counts) {
        const std::size_t split = count.key.find('\0');
        spdlog::info("{} failed {} more times within a minute: {}", count.key.substr(0, split), count.more,
                     count.key.substr(split + 1));
    }
    if (write) spdlog::info("{} failed: {}", ctx, what);
}

namespace dropped_error {

void setClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
    causes().setClockForTesting(std::move(clock));
}

}  // namespace dropped_error
