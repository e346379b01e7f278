// Subscriptions: the handles that end one run of an observable. `subscription`
// is a plain handle (default-constructed = empty, counts as not subscribed);
// `composite_subscription` is a live, thread-safe set of children and cleanup
// actions. Handles are shared references: destroying or overwriting one never
// unsubscribes anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rx/errors.h"

namespace rx {

namespace detail {

// Shared state of a subscription. Never holds its lock while running a child
// or a cleanup action, so an action may add to, clear or unsubscribe the very
// composite that is running it.
//
// Ending has two steps, which unsubscribe() takes together: end() turns the
// subscription and all its children unsubscribed and runs the end actions, at
// once; the cleanup actions wait for unsubscribe(). subscribe_on takes them
// apart: a source blocked on its worker sees its run end at once, and its
// cleanup still runs on that worker once the source has returned.
class subscription_state : public std::enable_shared_from_this<subscription_state> {
 public:
    bool is_subscribed() const { return live_.load(std::memory_order_acquire); }

    void unsubscribe() {
        std::vector<entry> out;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (disposed_) return;
            disposed_ = true;
            live_.store(false, std::memory_order_release);
            out.swap(entries_);
        }
        run_all(out);
    }

    // Ends this subscription and its children without running their cleanup
    // actions (they run at unsubscribe()); end actions run now.
    void end() {
        std::vector<entry> now;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!live_.load(std::memory_order_relaxed)) return;
            live_.store(false, std::memory_order_release);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->child) {
                    now.push_back(entry{it->child, nullptr, false});
                    ++it;
                } else if (it->at_end) {
                    now.push_back(std::move(*it));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& e : now) {
            if (e.child) e.child->end();
            else run_guarded(e.action);
        }
    }

    void clear() {
        std::vector<entry> out;
        {
            std::lock_guard<std::mutex> lock(m_);
            out.swap(entries_);
        }
        run_all(out);
    }

    // A cleanup action, or with `at_end` an end action: one that must not wait
    // for the cleanup, as it passes the end on to another run. Either runs at
    // once if this subscription has ended.
    void add_action(std::function<void()> action, bool at_end = false) {
        if (!action) return;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (live_.load(std::memory_order_relaxed)) {
                entries_.push_back(entry{nullptr, std::move(action), at_end});
                return;
            }
        }
        run_guarded(action);
    }

    void add_child(const std::shared_ptr<subscription_state>& child) {
        if (!child || child.get() == this || !child->is_subscribed()) return;
        bool added = false;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (live_.load(std::memory_order_relaxed)) {
                entries_.push_back(entry{child, nullptr, false});
                added = true;
            }
        }
        if (!added) {
            child->unsubscribe();
            return;
        }
        // A child that ends on its own leaves the parent, so long-lived composites
        // that collect many short subscriptions do not grow without bound.
        std::weak_ptr<subscription_state> parent = shared_from_this();
        const subscription_state* raw = child.get();
        child->add_action([parent, raw] {
            if (auto p = parent.lock()) p->remove_child(raw);
        });
    }

    void remove_child(const subscription_state* child) {
        std::vector<entry> removed;  // destroyed outside the lock
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->child.get() == child) {
                removed.push_back(std::move(*it));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_);
        return entries_.size();
    }

 private:
    struct entry {
        std::shared_ptr<subscription_state> child;
        std::function<void()> action;
        bool at_end;
    };

    static void run_all(std::vector<entry>& out) {
        for (auto& e : out) {
            if (e.child) e.child->unsubscribe();
            else run_guarded(e.action);
        }
    }

    static void run_guarded(const std::function<void()>& action) {
        try {
            action();
        } catch (...) {
            report_unhandled(std::current_exception());
        }
    }

    mutable std::mutex m_;
    std::atomic<bool> live_{true};
    bool disposed_ = false;  // unsubscribe() has run
    std::vector<entry> entries_;
};

}  // namespace detail

// A handle on one run. Empty when default-constructed.
class subscription {
 public:
    subscription() = default;
    explicit subscription(std::shared_ptr<detail::subscription_state> s) : state_(std::move(s)) {}

    bool is_subscribed() const { return state_ && state_->is_subscribed(); }
    void unsubscribe() const {
        if (state_) state_->unsubscribe();
    }

    const std::shared_ptr<detail::subscription_state>& state() const { return state_; }

    friend bool operator==(const subscription& a, const subscription& b) { return a.state_ == b.state_; }
    friend bool operator!=(const subscription& a, const subscription& b) { return !(a == b); }

 protected:
    std::shared_ptr<detail::subscription_state> state_;
};

// A live set of child subscriptions and cleanup actions, internally synchronised.
// unsubscribe() ends it for good (anything added later is ended at once);
// clear() ends and removes the children but leaves it usable.
class composite_subscription : public subscription {
 public:
    composite_subscription() : subscription(std::make_shared<detail::subscription_state>()) {}

    // Adds a child; a child that ends on its own is removed again.
    void add(const subscription& child) const { state_->add_child(child.state()); }
    // Runs exactly once, on the thread that ends this subscription (at once if it has ended).
    void add(std::function<void()> on_unsubscribe) const { state_->add_action(std::move(on_unsubscribe)); }
    void remove(const subscription& child) const { state_->remove_child(child.state().get()); }
    void clear() const { state_->clear(); }

    // Number of children and actions held (for diagnostics and tests).
    std::size_t size() const { return state_->size(); }
};

}  // namespace rx
