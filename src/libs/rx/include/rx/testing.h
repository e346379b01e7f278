// Test helpers for code built on rx (include in tests only): a recorder that
// notes everything a subscriber receives (values, terminal event, threads,
// virtual or real times, overlapping calls) and a hot source driven by the test
// that records its subscriptions and their ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rx/rx.h"

namespace rx {
namespace testing {

template <class T>
class recorder {
    struct state {
        std::mutex m;
        std::condition_variable cv;
        std::vector<T> values;
        std::vector<schedulers::time_point> times;
        std::vector<std::thread::id> threads;
        error_ptr error;
        bool completed = false;
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        const schedulers::test* clock = nullptr;
    };

 public:
    // With a test scheduler, times are read from its virtual clock.
    explicit recorder(const schedulers::test* clock = nullptr) : s_(std::make_shared<state>()) { s_->clock = clock; }

    subscriber<T> make_subscriber(composite_subscription lifetime = composite_subscription()) const {
        auto s = s_;
        return rx::make_subscriber<T>(
            std::move(lifetime),
            [s](T v) {
                enter(*s);
                {
                    std::lock_guard<std::mutex> lock(s->m);
                    s->values.push_back(std::move(v));
                    s->times.push_back(s->clock ? s->clock->now() : schedulers::clock_type::now());
                    s->threads.push_back(std::this_thread::get_id());
                }
                leave(*s);
            },
            [s](error_ptr e) {
                enter(*s);
                {
                    std::lock_guard<std::mutex> lock(s->m);
                    s->error = e;
                    s->threads.push_back(std::this_thread::get_id());
                }
                leave(*s);
            },
            [s]() {
                enter(*s);
                {
                    std::lock_guard<std::mutex> lock(s->m);
                    s->completed = true;
                    s->threads.push_back(std::this_thread::get_id());
                }
                leave(*s);
            });
    }
    composite_subscription subscribe_to(const observable<T>& o) const { return o.subscribe(make_subscriber()); }

    std::vector<T> values() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->values;
    }
    std::vector<schedulers::time_point> times() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->times;
    }
    // Threads of every call received, in order.
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->threads;
    }
    bool completed() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->completed;
    }
    error_ptr error() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->error;
    }
    std::string error_text() const { return what(error()); }
    bool terminated() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->completed || s_->error;
    }
    // True if two calls were ever inside the subscriber at once.
    bool overlapped() const { return s_->overlapped.load(); }

    // Real-time waits for results delivered by other threads; false on time-out.
    bool wait_terminated(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(s_->m);
        return s_->cv.wait_for(lock, timeout, [&] { return s_->completed || s_->error; });
    }
    bool wait_values(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(s_->m);
        return s_->cv.wait_for(lock, timeout, [&] { return s_->values.size() >= n; });
    }

 private:
    static void enter(state& s) {
        if (s.inside.fetch_add(1) != 0) s.overlapped = true;
        // Widens the window in which an overlap would be seen. A short spin, not a
        // yield: on a busy machine every yield can hand away a whole time slice,
        // and a run of a thousand values would then take longer than the waits.
        for (int i = 0; i < 200; ++i) (void)s.inside.load(std::memory_order_relaxed);
    }
    static void leave(state& s) {
        s.inside.fetch_sub(1);
        s.cv.notify_all();
    }
    std::shared_ptr<state> s_;
};

// A hot source driven by the test: every subscription joins the live set
// until it ends; the test publishes to all live subscribers.
template <class T>
class test_source {
    struct state {
        std::mutex m;
        std::vector<subscriber<T>> live;
        std::size_t subscribed = 0;
        std::size_t ended = 0;
    };

 public:
    test_source() : s_(std::make_shared<state>()) {}

    observable<T> get_observable() const {
        auto s = s_;
        return make_observable<T>([s](const subscriber<T>& dest) {
            {
                std::lock_guard<std::mutex> lock(s->m);
                ++s->subscribed;
                s->live.push_back(dest);
            }
            const void* id = dest.id();
            std::weak_ptr<state> weak = s;  // a run left live must not keep the source alive
            dest.add([weak, id] {
                auto s = weak.lock();
                if (!s) return;
                std::lock_guard<std::mutex> lock(s->m);
                ++s->ended;
                for (auto it = s->live.begin(); it != s->live.end(); ++it)
                    if (it->id() == id) {
                        s->live.erase(it);
                        break;
                    }
            });
        });
    }

    void on_next(const T& v) const {
        for (auto& d : snapshot()) d.on_next(v);
    }
    void on_error(error_ptr e) const {
        for (auto& d : snapshot()) d.on_error(e);
    }
    void on_completed() const {
        for (auto& d : snapshot()) d.on_completed();
    }

    std::size_t subscriptions() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->subscribed;
    }
    std::size_t unsubscriptions() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->ended;
    }
    std::size_t active() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->live.size();
    }

 private:
    std::vector<subscriber<T>> snapshot() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->live;
    }
    std::shared_ptr<state> s_;
};

}  // namespace testing
}  // namespace rx
