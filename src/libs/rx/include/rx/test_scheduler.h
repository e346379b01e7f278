// schedulers::test: a scheduler with a virtual clock. Nothing waits for real:
// scheduled actions run, in due-time order (ties in scheduling order), on the
// thread that calls advance_by()/advance_to(), with now() set to each action's
// due time. Lets behaviour built on 5 s, 30 s or 1 h timers be tested at once.
#pragma once

#include <memory>
#include <mutex>

#include "rx/coordination.h"
#include "rx/schedulers.h"

namespace rx {
namespace schedulers {

class test {
    struct state : rx::detail::locked_queue {
        time_point now{std::chrono::hours(1)};
    };

    class test_worker final : public worker::impl {
     public:
        explicit test_worker(std::shared_ptr<state> s) : s_(std::move(s)) {}
        time_point now() const override {
            std::lock_guard<std::mutex> lock(s_->m);
            return s_->now;
        }
        void schedule(time_point when, std::function<void()> what,
                      const composite_subscription& lifetime) const override {
            s_->push(now(), when, std::move(what), lifetime, [](bool) { return true; });
        }

     private:
        std::shared_ptr<state> s_;
    };

    class test_impl final : public scheduler::impl {
     public:
        explicit test_impl(std::shared_ptr<state> s) : s_(std::move(s)) {}
        time_point now() const override {
            std::lock_guard<std::mutex> lock(s_->m);
            return s_->now;
        }
        worker create_worker(composite_subscription lifetime) const override {
            return worker(std::move(lifetime), std::make_shared<test_worker>(s_));
        }

     private:
        std::shared_ptr<state> s_;
    };

 public:
    test() : s_(std::make_shared<state>()), sched_(std::make_shared<test_impl>(s_)) {}

    time_point now() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->now;
    }

    // Runs every action due at or before `t`, including those scheduled while
    // advancing, then leaves the clock at `t` (never moves it back).
    void advance_to(time_point t) const {
        for (;;) {
            rx::detail::scheduled_item item;
            std::vector<rx::detail::scheduled_item> dead;
            {
                std::lock_guard<std::mutex> lock(s_->m);
                dead = s_->q.take_dead_front();
                if (s_->q.empty() || s_->q.top().when > t) {
                    if (s_->now < t) s_->now = t;
                } else {
                    item = s_->q.pop();
                    if (s_->now < item.when) s_->now = item.when;
                }
            }
            rx::detail::left_queue(dead);
            if (!item.what) return;
            rx::detail::left_queue(item);
            rx::detail::run_action(item.what);
        }
    }
    void advance_by(duration d) const { advance_to(now() + d); }
    // Runs what is due now (for example deliveries queued by observe_on).
    void run_pending() const { advance_to(now()); }

    // Number of live actions waiting.
    std::size_t pending() const {
        std::lock_guard<std::mutex> lock(s_->m);
        return s_->q.count_live();
    }

    scheduler get_scheduler() const { return sched_; }
    worker create_worker(composite_subscription lifetime = composite_subscription()) const {
        return sched_.create_worker(std::move(lifetime));
    }
    // Hops onto the virtual clock: observe_on/subscribe_on through it queue, timers wait virtually.
    coordination get_coordination() const { return coordination(sched_); }

 private:
    std::shared_ptr<state> s_;
    scheduler sched_;
};

}  // namespace schedulers
}  // namespace rx
