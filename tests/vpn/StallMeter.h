// Notes the moments a busy machine gave the test's threads no time: a thread that sleeps 5 ms
// and finds it woke much later. The judge's time-bound rules give the program those moments back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace explorer {

class StallMeter {
 public:
    // A wake later than this counts as a stall.
    static constexpr std::chrono::milliseconds kNoticed{20};

    StallMeter()
        : thread_([this] {
              constexpr auto nap = std::chrono::milliseconds(5);
              while (!stop_) {
                  const auto before = std::chrono::system_clock::now();
                  std::this_thread::sleep_for(nap);
                  const auto late = std::chrono::system_clock::now() - before - nap;
                  if (late < kNoticed) continue;
                  std::lock_guard<std::mutex> lock(m_);
                  stalls_.emplace_back(ms(before), std::chrono::duration_cast<std::chrono::milliseconds>(late).count());
              }
          }) {}
    ~StallMeter() {
        stop_ = true;
        thread_.join();
    }
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    // Each stall: its start (ms since the epoch, the simulators' clock) and its length in ms.
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls() const {
        std::lock_guard<std::mutex> lock(m_);
        return stalls_;
    }

 private:
    static std::int64_t ms(std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }

    std::atomic<bool> stop_{false};
    mutable std::mutex m_;
    std::vector<std::pair<std::int64_t, std::int64_t>> stalls_;
    std::thread thread_;
};

}  // namespace explorer
