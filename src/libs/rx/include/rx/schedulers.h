// Schedulers and workers: where and when scheduled actions run. A worker runs
// actions in due-time order on its scheduler's context and drops them once its
// lifetime ends. new_thread gives every worker a thread of its own (never
// joined: ending a worker never waits for it); event_loop shares a fixed set of
// threads; current_thread queues on the thread's owner (a run loop or a worker
// thread) or trampolines; immediate runs inline; run_loop (run_loop.h) is a
// queue driven by its owner (rxqt::run_loop drives one from the Qt event loop).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "rx/detail/due_queue.h"
#include "rx/subscription.h"

namespace rx {
namespace schedulers {

using clock_type = detail::clock_type;
using time_point = detail::time_point;
using duration = clock_type::duration;

// Schedules actions on one context; ends (and drops pending actions) with its lifetime.
class worker {
 public:
    class impl {
     public:
        virtual ~impl() = default;
        virtual time_point now() const = 0;
        virtual void schedule(time_point when, std::function<void()> what,
                              const composite_subscription& lifetime) const = 0;
    };

    worker(composite_subscription lifetime, std::shared_ptr<const impl> i)
        : lifetime_(std::move(lifetime)), impl_(std::move(i)) {}

    time_point now() const { return impl_->now(); }
    void schedule(std::function<void()> what) const { schedule(now(), std::move(what)); }
    void schedule(time_point when, std::function<void()> what) const {
        if (lifetime_.is_subscribed()) impl_->schedule(when, std::move(what), lifetime_);
    }
    void schedule(duration after, std::function<void()> what) const { schedule(now() + after, std::move(what)); }

    const composite_subscription& get_subscription() const { return lifetime_; }
    bool is_subscribed() const { return lifetime_.is_subscribed(); }
    void unsubscribe() const { lifetime_.unsubscribe(); }

 private:
    composite_subscription lifetime_;
    std::shared_ptr<const impl> impl_;
};

// A source of workers. Cheap to copy; copies compare equal.
class scheduler {
 public:
    class impl {
     public:
        virtual ~impl() = default;
        virtual time_point now() const { return clock_type::now(); }
        virtual worker create_worker(composite_subscription lifetime) const = 0;
    };

    explicit scheduler(std::shared_ptr<const impl> i) : impl_(std::move(i)) {}
    time_point now() const { return impl_->now(); }
    worker create_worker(composite_subscription lifetime = composite_subscription()) const {
        return impl_->create_worker(std::move(lifetime));
    }
    friend bool operator==(const scheduler& a, const scheduler& b) { return a.impl_ == b.impl_; }
    friend bool operator!=(const scheduler& a, const scheduler& b) { return a.impl_ != b.impl_; }

 private:
    std::shared_ptr<const impl> impl_;
};

namespace detail {

using rx::detail::due_queue;
using rx::detail::queue_owner;
using rx::detail::run_action;

// The queue and loop of one thread: used for a new_thread worker (ends when
// disposed and nothing scheduled on it as its current thread is still live)
// and for an event-loop thread (runs for the whole process).
class loop_thread : public queue_owner, public rx::detail::locked_queue {
 public:
    // An item pushed after the thread has ended is dropped at once: it may hold
    // the worker that holds this queue, and nothing would ever run or free it.
    void push(time_point when, std::function<void()> what, const composite_subscription& lifetime) {
        locked_queue::push(clock_type::now(), when, std::move(what), lifetime, [this](bool earliest) {
            if (ended_) return false;
            if (earliest) cv_.notify_one();
            return true;
        });
    }

    // Scheduled through current_thread from this thread: carries the lifetime of
    // the run it belongs to, so it survives the disposal of the worker (the
    // thread stays until such items have run or their runs have ended).
    void push_current(time_point when, std::function<void()> what, composite_subscription lifetime) override {
        push(when, std::move(what), lifetime);
    }

    void dispose() {
        std::lock_guard<std::mutex> lock(m);
        disposed_ = true;
        cv_.notify_one();
    }

    void run(const std::shared_ptr<loop_thread>& self) {
        rx::detail::owner_stack().push_back(self);
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            auto dead = q.take_dead_front();
            if (!dead.empty()) {
                lock.unlock();
                rx::detail::left_queue(dead);
                dead.clear();
                lock.lock();
                continue;
            }
            if (q.empty()) {
                if (disposed_) break;
                cv_.wait(lock);
                continue;
            }
            if (disposed_ && q.count_live() == 0) break;
            const time_point when = q.top().when;
            if (clock_type::now() < when) {
                // Wakes for an earlier item, a disposal, or the due time.
                cv_.wait_until(lock,
                               disposed_ ? std::min(when, clock_type::now() + std::chrono::milliseconds(100)) : when);
                continue;
            }
            rx::detail::scheduled_item item = q.pop();
            lock.unlock();
            rx::detail::left_queue(item);
            run_action(item.what);
            item = rx::detail::scheduled_item();  // captures released outside the lock
            lock.lock();
        }
        ended_ = true;
        auto rest = q.take_all();
        lock.unlock();
        rx::detail::left_queue(rest);
        rest.clear();
        rx::detail::remove_owner(this);
    }

 private:
    std::condition_variable cv_;
    bool disposed_ = false;
    bool ended_ = false;
};

class loop_worker final : public worker::impl {
 public:
    explicit loop_worker(std::shared_ptr<loop_thread> t) : t_(std::move(t)) {}
    time_point now() const override { return clock_type::now(); }
    void schedule(time_point when, std::function<void()> what, const composite_subscription& lifetime) const override {
        t_->push(when, std::move(what), lifetime);
    }

 private:
    std::shared_ptr<loop_thread> t_;
};

// Counts the new_thread workers' threads that have not ended yet. Those threads
// are never joined, so a program that must not tear down what they use (its
// logger, say) while one still runs waits here; a thread leaves the count as its
// very last step, so a waiter that sees it gone also sees all it did.
class live_threads {
 public:
    static live_threads& instance() {
        static live_threads* const t = new live_threads();  // outlives every worker thread
        return *t;
    }
    void enter() {
        std::lock_guard<std::mutex> lock(m_);
        ++count_;
    }
    void leave() {
        std::lock_guard<std::mutex> lock(m_);
        if (--count_ == 0) cv_.notify_all();
    }
    bool wait_for_none(duration timeout) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, timeout, [this] { return count_ == 0; });
    }

 private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t count_ = 0;
};

class new_thread_impl final : public scheduler::impl {
 public:
    worker create_worker(composite_subscription lifetime) const override {
        auto t = std::make_shared<loop_thread>();
        live_threads::instance().enter();
        std::thread([t]() mutable {
            t->run(t);
            t.reset();
            live_threads::instance().leave();
        }).detach();
        std::weak_ptr<loop_thread> weak = t;
        lifetime.add([weak] {
            if (auto s = weak.lock()) s->dispose();
        });
        return worker(std::move(lifetime), std::make_shared<loop_worker>(std::move(t)));
    }
};

class event_loop_impl final : public scheduler::impl {
 public:
    event_loop_impl() {
        unsigned n = std::thread::hardware_concurrency();
        if (n == 0) n = 2;
        for (unsigned i = 0; i < n; ++i) {
            auto t = std::make_shared<loop_thread>();
            std::thread([t] { t->run(t); }).detach();
            threads_.push_back(std::move(t));
        }
    }
    worker create_worker(composite_subscription lifetime) const override {
        const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed) % threads_.size();
        return worker(std::move(lifetime), std::make_shared<loop_worker>(threads_[i]));
    }

 private:
    std::vector<std::shared_ptr<loop_thread>> threads_;
    mutable std::atomic<std::size_t> next_{0};
};

// Runs scheduled actions on the calling thread, sleeping until each is due.
// Nested schedules queue behind the running action.
class trampoline {
 public:
    // While a thread blocks waiting for a stream, current-thread work scheduled
    // from it must not be queued behind the wait (on its run loop, its worker
    // queue or a trampoline running further up its stack): within this scope it
    // runs inline, on a trampoline of its own.
    class inline_scope {
     public:
        inline_scope() : saved_(current()) {
            current() = nullptr;
            ++inline_depth();
        }
        ~inline_scope() {
            --inline_depth();
            current() = saved_;
        }
        inline_scope(const inline_scope&) = delete;
        inline_scope& operator=(const inline_scope&) = delete;

     private:
        trampoline* saved_;
    };
    static bool inline_only() { return inline_depth() > 0; }

    static void schedule(time_point when, std::function<void()> what, const composite_subscription& lifetime) {
        trampoline*& active = current();
        if (active) {
            active->q_.push(when, std::move(what), lifetime);
            return;
        }
        trampoline t;
        active = &t;
        t.q_.push(when, std::move(what), lifetime);
        while (!t.q_.empty()) {
            rx::detail::scheduled_item item = t.q_.pop();
            if (!item.lifetime.is_subscribed()) continue;
            std::this_thread::sleep_until(item.when);
            if (item.lifetime.is_subscribed()) run_action(item.what);
        }
        active = nullptr;
    }

 private:
    static trampoline*& current() {
        static thread_local trampoline* t = nullptr;
        return t;
    }
    static int& inline_depth() {
        static thread_local int depth = 0;
        return depth;
    }
    due_queue q_;
};

class current_thread_worker final : public worker::impl {
 public:
    time_point now() const override { return clock_type::now(); }
    void schedule(time_point when, std::function<void()> what, const composite_subscription& lifetime) const override {
        if (!trampoline::inline_only()) {
            if (auto owner = rx::detail::current_owner()) {
                owner->push_current(when, std::move(what), lifetime);
                return;
            }
        }
        trampoline::schedule(when, std::move(what), lifetime);
    }
};

class current_thread_impl final : public scheduler::impl {
 public:
    worker create_worker(composite_subscription lifetime) const override {
        static const auto* w = new std::shared_ptr<current_thread_worker>(std::make_shared<current_thread_worker>());
        return worker(std::move(lifetime), *w);
    }
};

class immediate_worker final : public worker::impl {
 public:
    time_point now() const override { return clock_type::now(); }
    void schedule(time_point when, std::function<void()> what, const composite_subscription& lifetime) const override {
        std::this_thread::sleep_until(when);
        if (lifetime.is_subscribed()) run_action(what);
    }
};

class immediate_impl final : public scheduler::impl {
 public:
    worker create_worker(composite_subscription lifetime) const override {
        static const auto* w = new std::shared_ptr<immediate_worker>(std::make_shared<immediate_worker>());
        return worker(std::move(lifetime), *w);
    }
};

}  // namespace detail

// The schedulers below are made on first use and never destroyed, so detached
// worker threads may still use them while the process exits.

// Every worker gets a new thread, which ends when the worker's lifetime ends
// (after the action it is running, if any). Unsubscribing never waits for it.
// Waits until every thread started for a new_thread worker has ended, for at
// most `timeout`; true when none is left. For orderly ends of programs and tests.
inline bool wait_for_new_threads_to_end(duration timeout) {
    return detail::live_threads::instance().wait_for_none(timeout);
}

inline scheduler make_new_thread() {
    static const scheduler* s = new scheduler(std::make_shared<detail::new_thread_impl>());
    return *s;
}

// Workers share one thread per core, made on first use, for the whole process.
inline scheduler make_event_loop() {
    static const scheduler* s = new scheduler(std::make_shared<detail::event_loop_impl>());
    return *s;
}

// The thread at hand: queued on its run loop or worker queue when it has one,
// otherwise run on a trampoline inside the scheduling call.
inline scheduler make_current_thread() {
    static const scheduler* s = new scheduler(std::make_shared<detail::current_thread_impl>());
    return *s;
}

// Runs each action inline, waiting for its due time.
inline scheduler make_immediate() {
    static const scheduler* s = new scheduler(std::make_shared<detail::immediate_impl>());
    return *s;
}

}  // namespace schedulers
}  // namespace rx
