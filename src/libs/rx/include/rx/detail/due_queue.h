// A queue of scheduled actions ordered by due time, equal times in the order
// they were scheduled. Each action carries the lifetime it belongs to: an action
// whose lifetime has ended is dropped instead of run. Not synchronised itself.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    subscription hook;  // items due later: takes the item out of its queue when the lifetime ends
};

class due_queue {
 public:
    // Returns true when the new item is now the earliest one.
    bool push(time_point when, std::function<void()> what, composite_subscription lifetime,
              subscription hook = subscription()) {
        const bool earliest = heap_.empty() || when < heap_.front().when;
        heap_.push_back(scheduled_item{when, seq_++, std::move(what), std::move(lifetime), std::move(hook)});
        std::push_heap(heap_.begin(), heap_.end(), later);
        return earliest;
    }
    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    // The sequence number the next item will get: items pushed from now on have
    // this number or a higher one.
    std::uint64_t next_seq() const { return seq_; }
    const scheduled_item& top() const { return heap_.front(); }
    scheduled_item pop() {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        scheduled_item item = std::move(heap_.back());
        heap_.pop_back();
        return item;
    }
    // Takes out the item with sequence number `seq` (an empty item if it has left).
    scheduled_item remove(std::uint64_t seq) {
        for (auto it = heap_.begin(); it != heap_.end(); ++it) {
            if (it->seq != seq) continue;
            scheduled_item item = std::move(*it);
            *it = std::move(heap_.back());
            heap_.pop_back();
            std::make_heap(heap_.begin(), heap_.end(), later);
            return item;
        }
        return scheduled_item();
    }
    // Takes out the items at the front whose lifetime has ended (for the caller
    // to release once it has let go of the queue's lock).
    std::vector<scheduled_item> take_dead_front() {
        std::vector<scheduled_item> dead;
        while (!heap_.empty() && !heap_.front().lifetime.is_subscribed()) dead.push_back(pop());
        return dead;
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

// A due_queue with the lock that guards it: the queue of a worker thread, of a
// run loop or of the test scheduler, shared with the threads scheduling on it.
// Always owned by a shared_ptr.
struct locked_queue : std::enable_shared_from_this<locked_queue> {
    std::mutex m;
    due_queue q;

    // Pushes an item; `accept(earliest)` is called under the lock first and may
    // refuse the item by returning false (it is then released at once, outside
    // the lock). An item due later than `now` leaves the queue, with whatever
    // its action holds, as soon as its lifetime ends instead of at its due time:
    // a cancelled hour-long timer must not keep what it captured alive for an
    // hour. (Items due at once are dropped when they reach the front.)
    template <class Accept>
    void push(time_point now, time_point when, std::function<void()> what, const composite_subscription& lifetime,
              Accept accept) {
        std::optional<composite_subscription> hook;
        if (when > now) hook.emplace();
        std::uint64_t seq;
        {
            std::unique_lock<std::mutex> lock(m);
            seq = q.next_seq();
            if (!accept(q.empty() || when < q.top().when)) {
                lock.unlock();
                what = nullptr;
                return;
            }
            q.push(when, std::move(what), lifetime, hook ? subscription(*hook) : subscription());
        }
        if (!hook) return;
        std::weak_ptr<locked_queue> weak = weak_from_this();
        hook->add([weak, seq] {
            auto owner = weak.lock();
            if (!owner) return;
            scheduled_item gone;  // released after the lock
            std::lock_guard<std::mutex> lock(owner->m);
            gone = owner->q.remove(seq);
        });
        lifetime.add(*hook);  // ends the hook at once if the lifetime has ended already
    }
};

// For an item that has left its queue (run or dropped), without the lock held:
// its hook lets go of the item's lifetime.
inline void left_queue(scheduled_item& item) { item.hook.unsubscribe(); }
inline void left_queue(std::vector<scheduled_item>& items) {
    for (auto& i : items) left_queue(i);
}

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
        if (!o || o.get() == owner) it = owners.erase(it);
        else ++it;
    }
}

}  // namespace detail
}  // namespace rx
