// schedulers::run_loop: a due-time queue that its owner drives by calling
// dispatch(), typically from a GUI event loop (rxqt::run_loop does that for Qt).
// It becomes the current-thread queue of the thread that creates it, so timers
// and current-thread work scheduled there are queued, never run inline. Items
// can be scheduled from any thread; the earlier-wake-up callback tells the owner
// when a new item became the earliest one.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rx/schedulers.h"

namespace rx {
namespace schedulers {

class run_loop {
  struct state : public rx::detail::queue_owner {
    std::mutex m;
    rx::detail::due_queue q;
    std::function<void(time_point)> notify;
    std::atomic<bool> dead{false};

    bool alive() const override { return !dead.load(); }
    void push(time_point when, std::function<void()> what, composite_subscription lifetime) {
      std::lock_guard<std::mutex> lock(m);
      if (dead.load()) return;
      // The callback runs under the queue's lock: it may only arrange a wake-up.
      if (q.push(when, std::move(what), std::move(lifetime)) && notify) notify(when);
    }
    void push_current(time_point when, std::function<void()> what, composite_subscription lifetime) override {
      push(when, std::move(what), std::move(lifetime));
    }
  };

  class loop_worker final : public worker::impl {
   public:
    explicit loop_worker(std::shared_ptr<state> s) : s_(std::move(s)) {}
    time_point now() const override { return clock_type::now(); }
    void schedule(time_point when, std::function<void()> what, const composite_subscription& lifetime) const override {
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
      : st_(std::make_shared<state>()), sched_(std::make_shared<loop_scheduler>(st_)), thread_(std::this_thread::get_id()) {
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
  void dispatch() const {
    std::unique_lock<std::mutex> lock(st_->m);
    if (st_->q.empty()) return;
    if (!st_->q.top().lifetime.is_subscribed()) {
      auto dropped = st_->q.pop();
      lock.unlock();
      return;
    }
    if (clock_type::now() < st_->q.top().when) return;
    auto item = st_->q.pop();
    lock.unlock();
    rx::detail::run_action(item.what);
  }

  // Handles items until the queue is empty or the earliest is not due strictly
  // before now (read again each round); returns how many were handled. For
  // driving the loop without an event loop, as tests do.
  std::size_t dispatch_due() const {
    std::size_t n = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(st_->m);
        if (st_->q.empty() || !(st_->q.top().when < clock_type::now())) return n;
      }
      dispatch();
      ++n;
    }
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
  std::shared_ptr<state> st_;
  scheduler sched_;
  composite_subscription lifetime_;
  std::thread::id thread_;
};

// The scheduler of a run loop.
inline scheduler make_run_loop(const run_loop& rl) { return rl.get_scheduler(); }

}  // namespace schedulers
}  // namespace rx
