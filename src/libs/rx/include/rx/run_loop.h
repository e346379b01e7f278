// schedulers::run_loop: a due-time queue that its owner drives by calling
// dispatch(), typically from a GUI event loop (rxqt::run_loop does that for Qt).
// It becomes the current-thread queue of the thread that creates it, so timers
// and current-thread work scheduled there are queued, never run inline. Items
// can be scheduled from any thread; the earlier-wake-up callback tells the owner
// when a new item became the earliest one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rx/schedulers.h"

namespace rx {
namespace schedulers {

class run_loop {
    struct state : public rx::detail::queue_owner, public rx::detail::locked_queue {
        std::function<void(time_point)> notify;
        std::atomic<bool> dead{false};

        bool alive() const override { return !dead.load(); }
        void push(time_point when, std::function<void()> what, const composite_subscription& lifetime) {
            locked_queue::push(clock_type::now(), when, std::move(what), lifetime, [this, when](bool earliest) {
                if (dead.load()) return false;
                // Runs under the queue's lock: the callback may only arrange a wake-up.
                if (earliest && notify) notify(when);
                return true;
            });
        }
        void push_current(time_point when, std::function<void()> what, composite_subscription lifetime) override {
            push(when, std::move(what), lifetime);
        }
    };

    class loop_worker final : public worker::impl {
     public:
        explicit loop_worker(std::shared_ptr<state> s) : s_(std::move(s)) {}
        time_point now() const override { return clock_type::now(); }
        void schedule(time_point when, std::function<void()> what,
                      const composite_subscription& lifetime) const override {
            s_->push(when, std::move(what), lifetime);
        }

     private:
        std::shared_ptr<state> s_;  // keeps the queue valid for late schedules from other threads
    };

    class loop_scheduler final : public scheduler::impl {
     public:
        explicit loop_scheduler(std::shared_ptr<state> s) : s_(std::move(s)) {}
        worker create_worker(composite_subscription lifetime) const override {
            return worker(std::move(lifetime), std::make_shared<loop_worker>(s_));
        }

     private:
        std::shared_ptr<state> s_;
    };

 public:
    struct item_info {
        time_point when;
    };

    run_loop()
        : st_(std::make_shared<state>()),
          sched_(std::make_shared<loop_scheduler>(st_)),
          thread_(std::this_thread::get_id()) {
        rx::detail::owner_stack().push_back(st_);
    }

    // Ends the loop: queued items are released, later schedules are dropped.
    ~run_loop() {
        std::vector<rx::detail::scheduled_item> dropped;
        {
            std::lock_guard<std::mutex> lock(st_->m);
            st_->dead = true;
            st_->notify = nullptr;
            dropped = st_->q.take_all();
        }
        rx::detail::left_queue(dropped);
        dropped.clear();
        lifetime_.unsubscribe();
        if (std::this_thread::get_id() == thread_) rx::detail::remove_owner(st_.get());
    }

    run_loop(const run_loop&) = delete;
    run_loop& operator=(const run_loop&) = delete;

    time_point now() const { return clock_type::now(); }
    bool empty() const {
        std::lock_guard<std::mutex> lock(st_->m);
        return st_->q.empty();
    }
    // Due time of the earliest item (time_point::max() when empty).
    item_info peek() const {
        std::lock_guard<std::mutex> lock(st_->m);
        return item_info{st_->q.empty() ? time_point::max() : st_->q.top().when};
    }

    // Handles the earliest item: drops it when its run has ended, runs it (with
    // the lock released) when it is due, leaves it alone otherwise. An exception
    // escaping the item is reported, never thrown out of dispatch().
    void dispatch() const { handle_front(st_, clock_type::now() + time_point::duration(1), UINT64_MAX); }

    // One round: handles the items that were waiting, and due strictly before
    // now, when the call began. Items scheduled meanwhile wait for the next call,
    // even those due at once, so that whatever else the thread has queued in
    // between (its other events) goes first, and an item that schedules itself
    // again cannot starve the thread. Returns how many items were handled. An
    // item may destroy the loop: the round then ends (the queue went with it).
    std::size_t dispatch_due() const {
        const auto st = st_;
        time_point due_before;
        std::uint64_t queued_before;
        {
            std::lock_guard<std::mutex> lock(st->m);
            due_before = clock_type::now();
            queued_before = st->q.next_seq();
        }
        std::size_t n = 0;
        while (handle_front(st, due_before, queued_before)) ++n;
        return n;
    }

    // Called, under the queue's lock, from the scheduling thread whenever a new
    // item becomes the earliest one; its argument is that item's due time.
    void set_notify_earlier_wakeup(std::function<void(time_point)> f) const {
        std::lock_guard<std::mutex> lock(st_->m);
        st_->notify = std::move(f);
    }

    scheduler get_scheduler() const { return sched_; }
    const composite_subscription& get_subscription() const { return lifetime_; }

 private:
    // Drops the earliest item if its run has ended, or runs it if it is due
    // before `due_before` and was queued before `queued_before`; false when it
    // left the queue alone.
    // Static: an item may destroy this loop, its state must outlive the call.
    static bool handle_front(std::shared_ptr<state> st, time_point due_before, std::uint64_t queued_before) {
        std::unique_lock<std::mutex> lock(st->m);
        if (st->q.empty()) return false;
        const auto& top = st->q.top();
        const bool ended = !top.lifetime.is_subscribed();
        if (!ended && (!(top.when < due_before) || top.seq >= queued_before)) return false;
        auto item = st->q.pop();
        lock.unlock();
        rx::detail::left_queue(item);
        if (!ended) rx::detail::run_action(item.what);
        return true;
    }

    std::shared_ptr<state> st_;
    scheduler sched_;
    composite_subscription lifetime_;
    std::thread::id thread_;
};

// The scheduler of a run loop.
inline scheduler make_run_loop(const run_loop& rl) { return rl.get_scheduler(); }

}  // namespace schedulers
}  // namespace rx
