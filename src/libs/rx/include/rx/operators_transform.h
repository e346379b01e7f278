// Operators that transform one stream: map, filter, take, skip, tap, finally,
// distinct_until_changed, start_with, flat_map, concat_map. All run on the
// thread that delivers; an exception thrown by a selector, predicate or side
// step becomes on_error. flat_map/concat_map subscribe the inner stream
// synchronously on the thread that delivered the outer value and serialise what
// their inner streams deliver.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "rx/observable.h"

namespace rx {

// Passes the subscription of `dest` itself to the upstream subscriber, so both share one lifetime
// and ending either end stops the other. U is the decayed result type, so a selector that returns
// a reference still yields a stream of values. Each subscription works on its own copy of `f`, and
// a selector with mutable state starts every run from the state it was given here.
template <class T>
template <class F>
auto observable<T>::map(F f) const {
    using U = std::decay_t<std::invoke_result_t<F&, T>>;
    auto src = *this;
    return make_observable<U>([src, f](const subscriber<U>& dest) {
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(), [dest, f](T v) mutable { detail::relay::next(dest, f(std::move(v))); },
            [dest](error_ptr e) { detail::relay::error(dest, e); }, [dest]() { detail::relay::completed(dest); }));
    });
}

// The predicate sees the value as const, so it cannot move from it before the same value is
// forwarded.
template <class T>
template <class P>
observable<T> observable<T>::filter(P pred) const {
    auto src = *this;
    return make_observable<T>([src, pred](const subscriber<T>& dest) {
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(),
            [dest, pred](T v) mutable {
                if (pred(static_cast<const T&>(v))) detail::relay::next(dest, std::move(v));
            },
            [dest](error_ptr e) { detail::relay::error(dest, e); }, [dest]() { detail::relay::completed(dest); }));
    });
}

template <class T>
observable<T> observable<T>::take(std::size_t n) const {
    auto src = *this;
    return make_observable<T>([src, n](const subscriber<T>& dest) {
        // Completes without subscribing `src` at all, so take(0) causes none of the source's side
        // effects.
        if (n == 0) {
            detail::relay::completed(dest);
            return;
        }
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(),
            [dest, n, seen = std::size_t(0)](T v) mutable {
                // Drops whatever a source still delivers after the nth value. The counter has no
                // lock and relies on values arriving one at a time.
                if (seen >= n) return;
                // Counted before delivery, so a value that arrives from inside the downstream
                // handler already sees the new count. With take(2) and values a, b, c: a makes it
                // 1, b makes it 2 and completes, c is dropped.
                ++seen;
                detail::relay::next(dest, std::move(v));
                if (seen == n) detail::relay::completed(dest);  // ends the shared lifetime: upstream stops
            },
            [dest](error_ptr e) { detail::relay::error(dest, e); }, [dest]() { detail::relay::completed(dest); }));
    });
}

// Swallows the first n values of each run: skip(2) on a, b, c delivers c only. Errors and
// completion pass even while values are still being skipped, so a stream shorter than n ends
// without a value.
template <class T>
observable<T> observable<T>::skip(std::size_t n) const {
    auto src = *this;
    return make_observable<T>([src, n](const subscriber<T>& dest) {
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(),
            [dest, n, seen = std::size_t(0)](T v) mutable {
                if (seen < n) {
                    ++seen;
                    return;
                }
                detail::relay::next(dest, std::move(v));
            },
            [dest](error_ptr e) { detail::relay::error(dest, e); }, [dest]() { detail::relay::completed(dest); }));
    });
}

// Each side step runs before its event goes downstream. The error and completion steps catch their
// own exceptions: what `on_error` throws replaces the original error, and a throw from
// `on_completed` turns the completion into an error.
template <class T>
template <class N, class E, class C>
observable<T> observable<T>::tap(N on_next, E on_error, C on_completed) const {
    auto src = *this;
    return make_observable<T>([src, on_next, on_error, on_completed](const subscriber<T>& dest) {
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(),
            [dest, on_next](T v) mutable {
                on_next(static_cast<const T&>(v));
                detail::relay::next(dest, std::move(v));
            },
            [dest, on_error](error_ptr e) mutable {
                try {
                    on_error(e);
                } catch (...) {
                    detail::relay::error(dest, std::current_exception());
                    return;
                }
                detail::relay::error(dest, e);
            },
            [dest, on_completed]() mutable {
                try {
                    on_completed();
                } catch (...) {
                    detail::relay::error(dest, std::current_exception());
                    return;
                }
                detail::relay::completed(dest);
            }));
    });
}

template <class T>
template <class N>
observable<T> observable<T>::tap(N on_next) const {
    return tap(
        std::move(on_next), [](error_ptr) {}, [] {});
}

template <class T>
template <class N, class E>
observable<T> observable<T>::tap(N on_next, E second) const {
    // The second callable is taken as the completion step if it can be called without arguments,
    // otherwise as the error step. One that accepts both forms therefore counts as a completion
    // step.
    if constexpr (std::is_invocable_v<E&>)
        return tap(
            std::move(on_next), [](error_ptr) {}, std::move(second));
    else return tap(std::move(on_next), std::move(second), [] {});
}

// `action` runs exactly once when the run ends: after on_completed or on_error
// has been handled downstream, or on an outside unsubscribe; on the thread
// that ends the run. It may clear or unsubscribe a composite holding this run.
template <class T>
template <class A>
observable<T> observable<T>::finally(A action) const {
    auto src = *this;
    return make_observable<T>([src, action](const subscriber<T>& dest) {
        // A lifetime of this run's own, inside that of `dest`. `action` is attached before the
        // lifetime is tied to `dest`, so it is already in place whenever `dest` ends.
        composite_subscription up;
        up.add(std::function<void()>(action));
        dest.add(up);
        src.subscribe(make_subscriber<T>(
            up, [dest](T v) { detail::relay::next(dest, std::move(v)); },
            [dest, up](error_ptr e) {
                // Downstream hears of the end first and `up` is ended second; the other way round,
                // `action` would run before the event was handled.
                detail::relay::error(dest, e);
                up.unsubscribe();
            },
            [dest, up]() {
                detail::relay::completed(dest);
                up.unsubscribe();
            }));
    });
}

template <class T>
observable<T> observable<T>::distinct_until_changed() const {
    auto src = *this;
    return make_observable<T>([src](const subscriber<T>& dest) {
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(),
            [dest, last = std::optional<T>()](T v) mutable {
                // `last` is empty at the start, so the first value passes. Only neighbours are
                // compared: 1, 1, 2, 1 gives 1, 2, 1.
                if (last && *last == v) return;
                // Has to be a copy, since the value itself is moved downstream next.
                last = v;
                detail::relay::next(dest, std::move(v));
            },
            [dest](error_ptr e) { detail::relay::error(dest, e); }, [dest]() { detail::relay::completed(dest); }));
    });
}

// Delivers `v` on the subscribing thread before the source is subscribed, so it precedes even a
// source that emits while being subscribed. In a chain the last call comes first:
// start_with(1).start_with(2) gives 2, 1.
template <class T>
observable<T> observable<T>::start_with(T v) const {
    auto src = *this;
    return make_observable<T>([src, v](const subscriber<T>& dest) {
        detail::relay::next(dest, v);
        src.subscribe(dest);
    });
}

namespace detail {

// Shared state of one flat_map run: counts live streams (outer included) and
// serialises what reaches the destination.
template <class U>
struct merge_state {
    explicit merge_state(subscriber<U> d) : dest(d), out([d](notification<U>& n) { n.deliver(d); }) {}
    subscriber<U> dest;
    serial_drain<notification<U>> out;
    std::mutex m;
    // Starts at 1 for the outer stream. With two inner streams it rises to 3, and completion goes
    // out when the third of these streams finishes, in whatever order they do.
    std::size_t active = 1;

    void started() {
        std::lock_guard<std::mutex> lock(m);
        ++active;
    }
    void finished() {
        {
            std::lock_guard<std::mutex> lock(m);
            if (--active > 0) return;
        }
        // Pushed after the lock is released, because delivery may run downstream code that comes
        // back into this state.
        out.push(notification<U>::make_completed());
    }
    void next(U v) { out.push(notification<U>::make_next(std::move(v))); }
    // Leaves the count alone: a failure goes out at once, however many streams are still live.
    void error(error_ptr e) { out.push(notification<U>::make_error(e)); }
};

}  // namespace detail

template <class T>
template <class F>
auto observable<T>::flat_map(F f) const {
    using O = std::decay_t<std::invoke_result_t<F&, T>>;
    using U = typename O::value_type;
    auto src = *this;
    return make_observable<U>([src, f](const subscriber<U>& dest) {
        auto st = std::make_shared<detail::merge_state<U>>(dest);
        // The outer stream has a lifetime apart from that of `dest`, as its end must not stop
        // inner streams that are still running.
        composite_subscription outer;
        dest.add(outer);
        src.subscribe(make_subscriber<T>(
            outer,
            [st, f](T v) mutable {
                O inner = f(std::move(v));
                // Counted before the inner stream is subscribed, since it may finish during that
                // call; otherwise the count could reach 0 while the outer stream is still live. It
                // comes after `f`, so a selector that throws leaves the count unchanged.
                st->started();
                composite_subscription il;
                st->dest.add(il);
                inner.subscribe(make_subscriber<U>(
                    il, [st](U u) { st->next(std::move(u)); }, [st](error_ptr e) { st->error(e); },
                    [st]() { st->finished(); }));
            },
            [st](error_ptr e) { st->error(e); }, [st]() { st->finished(); }));
    });
}

namespace detail {

// Shared state of one concat_map run: outer values wait their turn; inner
// streams run one after another. Driven by a loop, not by recursion, so long
// runs of synchronous inner streams do not grow the stack.
template <class T, class U, class F>
struct concat_state : std::enable_shared_from_this<concat_state<T, U, F>> {
    concat_state(subscriber<U> d, F fn) : dest(d), f(std::move(fn)), out([d](notification<U>& n) { n.deliver(d); }) {}
    subscriber<U> dest;
    F f;
    serial_drain<notification<U>> out;
    std::mutex m;
    std::deque<T> pending;
    // True from the moment a value is taken from `pending` until its inner stream completes. It
    // stays true after an inner error, so no further inner stream starts. `m` guards this flag,
    // the four below and `pending`.
    bool inner_active = false;
    bool outer_done = false;
    bool driving = false;
    bool again = false;
    bool finished = false;

    void push(T v) {
        {
            std::lock_guard<std::mutex> lock(m);
            pending.push_back(std::move(v));
        }
        drive();
    }
    void outer_completed() {
        {
            std::lock_guard<std::mutex> lock(m);
            outer_done = true;
        }
        drive();
    }
    void inner_completed() {
        {
            std::lock_guard<std::mutex> lock(m);
            inner_active = false;
        }
        drive();
    }
    // Starts the next inner stream or completes the run, whichever the state allows. One caller at
    // a time runs the loop; others, including an inner stream that completes inside start(), leave
    // their change in the state and return.
    void drive() {
        std::unique_lock<std::mutex> lock(m);
        if (driving) {
            again = true;
            return;
        }
        driving = true;
        for (;;) {
            again = false;
            if (finished || !dest.is_subscribed()) break;
            if (!inner_active && !pending.empty()) {
                T v = std::move(pending.front());
                pending.pop_front();
                // Set before unlocking, because a synchronous inner stream clears it during
                // start(); setting it afterwards would undo that and stall the queue.
                inner_active = true;
                // start() runs the selector and subscribes, and either may call back into this
                // state; holding the non-recursive mutex would deadlock.
                lock.unlock();
                start(std::move(v));
                lock.lock();
                // Looks at the state afresh under the lock, which picks up values and completions
                // recorded while start() ran.
                continue;
            }
            // `pending` is empty here, or the branch above would have been taken. If the outer
            // stream completes while a runs and b waits, b still runs before completion goes out.
            if (!inner_active && outer_done) {
                finished = true;
                lock.unlock();
                out.push(notification<U>::make_completed());
                lock.lock();
                break;
            }
            if (!again) break;
        }
        // Cleared under the same lock as the last look at the state, so a later change finds no
        // driver and runs the loop itself.
        driving = false;
    }
    void start(T v) {
        auto self = this->shared_from_this();
        try {
            auto inner = f(std::move(v));
            composite_subscription il;
            dest.add(il);
            inner.subscribe(make_subscriber<U>(
                il, [self](U u) { self->out.push(notification<U>::make_next(std::move(u))); },
                [self](error_ptr e) { self->out.push(notification<U>::make_error(e)); },
                [self]() { self->inner_completed(); }));
        } catch (...) {
            out.push(notification<U>::make_error(std::current_exception()));
        }
    }
};

}  // namespace detail

template <class T>
template <class F>
auto observable<T>::concat_map(F f) const {
    using O = std::decay_t<std::invoke_result_t<F&, T>>;
    using U = typename O::value_type;
    auto src = *this;
    return make_observable<U>([src, f](const subscriber<U>& dest) {
        auto st = std::make_shared<detail::concat_state<T, U, F>>(dest, f);
        composite_subscription outer;
        dest.add(outer);
        src.subscribe(make_subscriber<T>(
            outer, [st](T v) { st->push(std::move(v)); },
            [st](error_ptr e) { st->out.push(notification<U>::make_error(e)); }, [st]() { st->outer_completed(); }));
    });
}

// Only the results move to `c`: inner streams are still subscribed on the thread that delivered
// the outer value, and the merged output is queued afterwards.
template <class T>
template <class F>
auto observable<T>::flat_map(F f, coordination c) const {
    return flat_map(std::move(f)).observe_on(std::move(c));
}

template <class T>
template <class F>
auto observable<T>::concat_map(F f, coordination c) const {
    return concat_map(std::move(f)).observe_on(std::move(c));
}

// The completion handler reports `empty_error` without checking whether a value came. That works
// because the first value completes `dest`, which ends the lifetime shared with the source.
template <class T>
observable<T> observable<T>::first() const {
    auto src = *this;
    return make_observable<T>([src](const subscriber<T>& dest) {
        src.subscribe(make_subscriber<T>(
            dest.get_subscription(),
            [dest](T v) {
                detail::relay::next(dest, std::move(v));
                detail::relay::completed(dest);
            },
            [dest](error_ptr e) { detail::relay::error(dest, e); },
            [dest]() {
                detail::relay::error(dest, std::make_exception_ptr(empty_error("first() on a stream without values")));
            }));
    });
}

}  // namespace rx
