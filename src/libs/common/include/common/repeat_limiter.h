// Keeps a log from filling with one line: each line (by a key the caller makes of it) is let
// through at most once per quiet time; the times it came again within that time are counted,
// and the count is handed back by the first call after that time is over, so a count stays
// unwritten until another line comes. At most 256 keys are held at a time: beyond them, a new
// key goes through each time it comes. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class RepeatLimiter {
 public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A key whose quiet time is over, with the times it came again within it (at least once).
    struct Count {
        std::string key;
        std::size_t more;
    };

    explicit RepeatLimiter(std::chrono::steady_clock::duration quietTime);

    // Whether the line of `key` is written now; `over` gets the counts of the keys whose quiet
    // time ended (the caller writes them first).
    bool pass(const std::string& key, std::vector<Count>& over);

    // For tests: the clock that times the quiet time (empty: the steady clock). Forgets every
    // key held so far, without handing back its count.
    void setClockForTesting(std::function<TimePoint()> clock);

 private:
    struct Quiet {
        TimePoint since;
        std::size_t more = 0;
    };

    const std::chrono::steady_clock::duration quietTime_;
    std::mutex mutex_;
    std::function<TimePoint()> clock_;
    std::map<std::string, Quiet> quiet_;
};
