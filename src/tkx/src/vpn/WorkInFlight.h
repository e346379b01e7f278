// Counts work under way on other threads (a back-end's connect, a tunnel's installation) so
// that what must not overlap it (the disconnect that takes the tunnel down, the next connect) can
// wait, bounded, until none is left, or none begun before it. Shared by the owner and the work;
// any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

class WorkInFlight {
 public:
    // A piece of work begins; its ticket ends it.
    std::uint64_t begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t ticket = ++tickets_;
        underWay_.insert(ticket);
        return ticket;
    }
    void end(std::uint64_t ticket) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            underWay_.erase(ticket);
        }
        changed_.notify_all();
    }
    // True once none is under way; false when `bound` passed first.
    bool waitIdle(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return underWay_.empty(); });
    }
    // True once none that began before `ticket` is under way; false when `bound` passed first.
    bool waitBefore(std::uint64_t ticket, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound,
                                 [this, ticket] { return underWay_.empty() || *underWay_.begin() >= ticket; });
    }
    bool idle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return underWay_.empty();
    }

 private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::uint64_t> underWay_;
    std::uint64_t tickets_ = 0;
};
