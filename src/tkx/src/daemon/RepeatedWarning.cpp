/*
 * Thins out a warning that repeats while a fault lasts. warn() decides under the mutex but writes
 * the log line after releasing it, so slow logging holds no other caller; reset() drops the count
 * of held warnings without reporting it.
 */
#include "daemon/RepeatedWarning.h"

#include <spdlog/spdlog.h>

RepeatedWarning::RepeatedWarning(Clock::duration period, std::function<Clock::time_point()> now)
    : period_(period), now_(std::move(now)) {}

bool RepeatedWarning::warn(const std::string& text) {
    std::size_t held = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Clock::time_point now = now_();
        if (logged_ && now - lastLogged_ < period_) {
            ++held_;
            return false;
        }
        held = held_;
        held_ = 0;
        logged_ = true;
        lastLogged_ = now;
    }
    if (held == 0) spdlog::warn("{}", text);
    else spdlog::warn("{} (and {} more times since it was last logged)", text, held);
    return true;
}

void RepeatedWarning::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    logged_ = false;
    held_ = 0;
}
