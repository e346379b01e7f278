// Observers and subscribers. An observer receives on_next/on_error/on_completed;
// a subscriber is the copyable handle given to a source: it pairs an observer
// with the lifetime of one run. Once unsubscribed or terminated it delivers
// nothing more; a terminal event is delivered at most once and then ends the
// lifetime (after the handler has returned). An exception thrown while handling
// on_next becomes that subscriber's on_error.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "rx/detail/serial_drain.h"
#include "rx/errors.h"
#include "rx/subscription.h"

namespace rx {

template <class T>
class observer {
 public:
    virtual ~observer() = default;
    virtual void on_next(T v) = 0;
    virtual void on_error(error_ptr e) = 0;
    virtual void on_completed() = 0;
};

namespace detail {

template <class T, class N, class E, class C>
class lambda_observer final : public observer<T> {
 public:
    lambda_observer(N n, E e, C c) : n_(std::move(n)), e_(std::move(e)), c_(std::move(c)) {}
    void on_next(T v) override { n_(std::move(v)); }
    void on_error(error_ptr e) override { e_(e); }
    void on_completed() override { c_(); }

 private:
    N n_;
    E e_;
    C c_;
};

// The state of one subscriber: its observer, the lifetime of its run and
// whether it has delivered its terminal event. The per-item path reads raw
// pointers only: the shared handles beside them keep what they point at alive.
template <class T>
class subscriber_state {
 public:
    subscriber_state(composite_subscription cs, std::shared_ptr<observer<T>> o)
        : lifetime(std::move(cs)), obs(std::move(o)), life_(lifetime.state().get()), ob_(obs.get()) {}

    bool live() const { return !stopped_.load(std::memory_order_acquire) && life_->is_subscribed(); }

    // False (and nothing delivered) once the run has ended.
    bool next(T v) {
        if (!live()) return false;
        try {
            ob_->on_next(std::move(v));
        } catch (...) {
            error(std::current_exception());
        }
        return true;
    }

    // A terminal handler that throws has nobody left to tell but the
    // unhandled-error handler: reported here, once, and never thrown into the
    // caller, where an upstream subscriber would take it for an error of its own
    // (and, its run having ended with this one, drop it).
    void error(error_ptr e) {
        if (!stop()) return;
        end_after guard{lifetime};
        try {
            ob_->on_error(e);
        } catch (...) {
            report_unhandled(std::current_exception());
        }
    }
    void completed() {
        if (!stop()) return;
        end_after guard{lifetime};
        try {
            ob_->on_completed();
        } catch (...) {
            report_unhandled(std::current_exception());
        }
    }

    const composite_subscription lifetime;
    const std::shared_ptr<observer<T>> obs;

 private:
    // True for the one call that may deliver the terminal event.
    bool stop() { return !stopped_.exchange(true, std::memory_order_acq_rel) && life_->is_subscribed(); }

    struct end_after {
        const composite_subscription& cs;
        ~end_after() { cs.unsubscribe(); }
    };

    const subscription_state* const life_;
    observer<T>* const ob_;
    std::atomic<bool> stopped_{false};
};

// Without an on_error handler an error goes to the unhandled-error handler
// (logged), never to std::terminate.
struct default_on_error {
    void operator()(error_ptr e) const { report_unhandled(e); }
};
struct ignore_completed {
    void operator()() const {}
};
struct ignore_next {
    template <class V>
    void operator()(V&&) const {}
};

struct relay;

}  // namespace detail

template <class T>
class subscriber {
 public:
    using value_type = T;

    subscriber(composite_subscription lifetime, std::shared_ptr<observer<T>> obs)
        : s_(std::make_shared<detail::subscriber_state<T>>(std::move(lifetime), std::move(obs))) {}

    // Each call holds the shared state for its whole duration: a handler may drop
    // the last handle (say, reset the member holding it), and the observer, with
    // whatever it locks, must outlive the call that is still running inside it.
    // (The library's own deliveries, made where the run is held already, skip
    // that reference: see detail::relay.)
    void on_next(T v) const {
        const auto s = s_;
        s->next(std::move(v));
    }
    void on_error(error_ptr e) const {
        const auto s = s_;
        s->error(e);
    }
    void on_completed() const {
        const auto s = s_;
        s->completed();
    }

    bool is_subscribed() const { return s_->live(); }
    void unsubscribe() const { s_->lifetime.unsubscribe(); }
    void add(std::function<void()> f) const { s_->lifetime.add(std::move(f)); }
    void add(const subscription& s) const { s_->lifetime.add(s); }
    const composite_subscription& get_subscription() const { return s_->lifetime; }
    const std::shared_ptr<observer<T>>& get_observer() const { return s_->obs; }

    // Identity of this subscriber (copies share it).
    const void* id() const { return s_.get(); }
    friend bool operator==(const subscriber& a, const subscriber& b) { return a.s_ == b.s_; }
    friend bool operator!=(const subscriber& a, const subscriber& b) { return a.s_ != b.s_; }

 private:
    friend struct detail::relay;
    std::shared_ptr<detail::subscriber_state<T>> s_;
};

namespace detail {

// Deliveries made by the library itself: by a source to the subscriber it was
// handed in subscribe(), by an operator to the subscriber its closure holds,
// by a queue to the subscriber its state holds. Whatever delivers holds the
// run for the duration of the call, so no reference is taken per item (once
// a second thread has run, each one would be an atomic operation per item at
// every stage).
struct relay {
    template <class T>
    static void next(const subscriber<T>& s, T v) {
        s.s_->next(std::move(v));
    }
    // For a source's loop: delivers unless the run has ended, and says which
    // (one check per value instead of a check before and one inside).
    template <class T>
    static bool next_if_live(const subscriber<T>& s, T v) {
        return s.s_->next(std::move(v));
    }
    template <class T>
    static void error(const subscriber<T>& s, error_ptr e) {
        s.s_->error(e);
    }
    template <class T>
    static void completed(const subscriber<T>& s) {
        s.s_->completed();
    }
};

}  // namespace detail

template <class T, class N = detail::ignore_next, class E = detail::default_on_error,
          class C = detail::ignore_completed>
std::shared_ptr<observer<T>> make_observer(N n = N(), E e = E(), C c = C()) {
    return std::make_shared<detail::lambda_observer<T, N, E, C>>(std::move(n), std::move(e), std::move(c));
}

template <class T, class N = detail::ignore_next, class E = detail::default_on_error,
          class C = detail::ignore_completed>
subscriber<T> make_subscriber(composite_subscription lifetime, N n = N(), E e = E(), C c = C()) {
    return subscriber<T>(std::move(lifetime), make_observer<T>(std::move(n), std::move(e), std::move(c)));
}

// A subscriber on `lifetime` that forwards everything to `dest`.
template <class T>
subscriber<T> make_forwarding_subscriber(composite_subscription lifetime, subscriber<T> dest) {
    return make_subscriber<T>(
        std::move(lifetime), [dest](T v) { detail::relay::next(dest, std::move(v)); },
        [dest](error_ptr e) { detail::relay::error(dest, e); }, [dest]() { detail::relay::completed(dest); });
}

// One notification held for later delivery.
template <class T>
struct notification {
    enum kind_t { next, error, completed } kind = completed;
    std::optional<T> value;
    error_ptr err;

    static notification make_next(T v) { return notification{next, std::optional<T>(std::move(v)), nullptr}; }
    static notification make_error(error_ptr e) { return notification{error, std::nullopt, e}; }
    static notification make_completed() { return notification{completed, std::nullopt, nullptr}; }

    void deliver(const subscriber<T>& s) {
        switch (kind) {
            case next:
                detail::relay::next(s, std::move(*value));
                break;
            case error:
                detail::relay::error(s, err);
                break;
            case completed:
                detail::relay::completed(s);
                break;
        }
    }
};

namespace detail {

// Serialises calls made on `dest` from any number of threads.
template <class T>
class serialized_observer final : public observer<T> {
 public:
    explicit serialized_observer(subscriber<T> dest) : drain_([dest](notification<T>& n) { n.deliver(dest); }) {}
    void on_next(T v) override { drain_.push(notification<T>::make_next(std::move(v))); }
    void on_error(error_ptr e) override {
        terminal_.store(true);
        drain_.push(notification<T>::make_error(e));
    }
    void on_completed() override {
        terminal_.store(true);
        drain_.push(notification<T>::make_completed());
    }
    bool terminal_called() const { return terminal_.load(); }

 private:
    std::atomic<bool> terminal_{false};
    serial_drain<notification<T>> drain_;
};

}  // namespace detail

// A subscriber whose notifications may come from several threads at once: they
// reach `dest` one at a time, in arrival order. It has a lifetime of its own,
// ended with `dest` and right after its own terminal call (so a terminal event
// still queued behind another thread's delivery is not lost); unsubscribing it
// directly ends `dest` too.
template <class T>
subscriber<T> make_serialized(const subscriber<T>& dest) {
    composite_subscription inner;
    auto obs = std::make_shared<detail::serialized_observer<T>>(dest);
    std::weak_ptr<detail::serialized_observer<T>> weak = obs;
    // Both held weakly: `dest` owns `inner` as a child, so a strong hold here would
    // be a cycle keeping a run nobody can reach any more (and its handlers) alive.
    std::weak_ptr<detail::subscription_state> dest_life = dest.get_subscription().state();
    inner.add([weak, dest_life] {
        auto o = weak.lock();
        if (o && o->terminal_called()) return;
        if (auto d = dest_life.lock()) d->unsubscribe();
    });
    dest.add(inner);
    return subscriber<T>(std::move(inner), std::move(obs));
}

}  // namespace rx
