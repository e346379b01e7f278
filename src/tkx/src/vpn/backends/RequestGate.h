// The daemon requests a back-end starts on its own (its status polls and tool runs): each enters
// before it goes out and leaves once its answer has been reported; a disconnect closes the gate and
// waits for those inside, so that none reaches the daemon, and none is reported, once the
// disconnect has ended. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class RequestGate {
 public:
    // Requests may go out again (a connect or an attach begins).
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    // No request goes out from now on; waits at most `bound` for those inside. True when none is
    // left.
    bool close(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;
        return left_.wait_for(lock, bound, [this] { return inside_ == 0; });
    }
    // True when the request may go out: it counts until leave(). False once closed.
    bool enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) return false;
        ++inside_;
        return true;
    }
    void leave() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (inside_ > 0) --inside_;
        }
        left_.notify_all();
    }
    bool idle() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return inside_ == 0;
    }

 private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    bool open_ = false;
    int inside_ = 0;
};
