// A queue of scheduled actions ordered by due time, equal times in the order
// they were scheduled. Each action carries the lifetime it belongs to: an action
// whose lifetime has ended is dropped instead of run. Not synchronised itself.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "rx/subscription.h"

namespace rx {
namespace detail {

using clock_type = std::chrono::steady_clock;
using time_point = clock_type::time_point;

struct scheduled_item {
  time_point when;
  std::uint64_t seq = 0;
  std::function<void()> what;
  composite_subscription lifetime;
};

class due_queue {
 public:
  // Returns true when the new item is now the earliest one.
  bool push(time_point when, std::function<void()> what, composite_subscription lifetime) {
    const bool earliest = heap_.empty() || when < heap_.front().when;
    heap_.push_back(scheduled_item{when, seq_++, std::move(what), std::move(lifetime)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return earliest;
  }
  bool empty() const { return heap_.empty(); }
  // The sequence number the next item will get: items pushed from now on have
  // this number or a higher one.
  std::uint64_t next_seq() const { return seq_; }
  std::size_t size() const { return heap_.size(); }
  const scheduled_item& top() const { return heap_.front(); }
  scheduled_item pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    scheduled_item item = std::move(heap_.back());
    heap_.pop_back();
    return item;
  }
  // Drops items whose lifetime has ended from the front.
  void drop_dead_front() {
    while (!heap_.empty() && !heap_.front().lifetime.is_subscribed()) pop();
  }
  std::size_t count_live() const {
    std::size_t n = 0;
    for (const auto& i : heap_)
      if (i.lifetime.is_subscribed()) ++n;
    return n;
  }
  std::vector<scheduled_item> take_all() {
    std::vector<scheduled_item> out;
    out.swap(heap_);
    return out;
  }

 private:
  static bool later(const scheduled_item& a, const scheduled_item& b) {
    return a.when > b.when || (a.when == b.when && a.seq > b.seq);
  }
  std::vector<scheduled_item> heap_;
  std::uint64_t seq_ = 0;
};

// Runs a scheduled action; an exception escaping it is reported, never thrown
// into the loop that runs it.
inline void run_action(const std::function<void()>& what) {
  try {
    what();
  } catch (...) {
    report_unhandled(std::current_exception());
  }
}

// A queue that owns "the current thread" of some thread: a run loop on the
// thread that created it, or a worker thread's own queue. Work scheduled on the
// current thread from that thread goes into it instead of running inline.
class queue_owner {
 public:
  virtual ~queue_owner() = default;
  virtual void push_current(time_point when, std::function<void()> what, composite_subscription lifetime) = 0;
  virtual bool alive() const { return true; }
};

// The owners registered on this thread, innermost last. Held weakly, so an
// owner that is gone (or has ended) is skipped, whatever order owners end in.
inline std::vector<std::weak_ptr<queue_owner>>& owner_stack() {
  static thread_local std::vector<std::weak_ptr<queue_owner>> owners;
  return owners;
}

inline std::shared_ptr<queue_owner> current_owner() {
  auto& owners = owner_stack();
  while (!owners.empty()) {
    if (auto o = owners.back().lock())
      if (o->alive()) return o;
    owners.pop_back();
  }
  return nullptr;
}

inline void remove_owner(const queue_owner* owner) {
  auto& owners = owner_stack();
  for (auto it = owners.begin(); it != owners.end();) {
    auto o = it->lock();
    if (!o || o.get() == owner)
      it = owners.erase(it);
    else
      ++it;
  }
}

}  // namespace detail
}  // namespace rx
