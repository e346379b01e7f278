// Counts work under way on other threads (a back-end's connect, a tunnel's installation) so
// that what must not overlap it (the disconnect that takes the tunnel down) can wait, bounded,
// until none is left. Shared by the owner and the work; any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class WorkInFlight {
 public:
    void begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
    }
    void end() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ > 0) --count_;
        }
        idle_.notify_all();
    }
    // True once none is under way; false when `bound` passed first.
    bool waitIdle(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return idle_.wait_for(lock, bound, [this] { return count_ == 0; });
    }

 private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int count_ = 0;
};
