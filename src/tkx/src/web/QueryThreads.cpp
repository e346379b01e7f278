#include "web/QueryThreads.h"

#include <openssl/crypto.h>

#include "rx/schedulers.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// A thread left idle this long ends: a discovery's threads are there for the next one soon
// after, not for the program's life.
constexpr std::chrono::seconds kIdleEnd{10};

class QueryThreads {
 public:
    void run(std::function<void()> job) {
        rx::schedulers::detail::live_threads::instance().enter();
        bool start = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
            if (idle_ >= jobs_.size()) {
                cv_.notify_one();
            } else {
                start = true;
                ++threads_;
            }
        }
        if (start) std::thread([this] { serve(); }).detach();
    }

 private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = cv_.wait_for(lock, kIdleEnd, [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) break;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A query reports its failures to its subscriber; nothing may end the thread.
            }
            job = nullptr;
            // The TLS library's per-thread state (its random generators) goes with each query:
            // an idle thread still alive when the process ends would otherwise leave it behind.
            OPENSSL_thread_stop();
            rx::schedulers::detail::live_threads::instance().leave();
            lock.lock();
        }
        --threads_;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

}  // namespace

void runOnQueryThread(std::function<void()> job) {
    static auto* threads = new QueryThreads();  // detached threads use it until the process ends
    threads->run(std::move(job));
}
