// A warning that can come many times a second while one fault lasts (a daemon that is gone and
// every request failing the same way): the first one is logged, then at most one a period,
// saying how many were held back since the last one logged. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

class RepeatedWarning {
 public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultPeriod{60};

    explicit RepeatedWarning(Clock::duration period = kDefaultPeriod,
                             std::function<Clock::time_point()> now = &Clock::now);

    // Logs `text` at warning level, or only counts it when one was logged less than a period
    // ago. Returns whether it was logged.
    bool warn(const std::string& text);
    // The fault is over: its next occurrence is logged at once.
    void reset();

 private:
    const Clock::duration period_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    bool logged_ = false;
    Clock::time_point lastLogged_;
    std::size_t held_ = 0;
};
