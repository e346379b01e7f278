// Operators that deal with errors: on_error_resume_next (switch to another
// stream chosen from the error), retry (subscribe again; retry(n) makes n
// attempts in all) and timeout (fail when no value comes in time).
#pragma once

#include <mutex>
#include <utility>

#include "rx/observable.h"
#include "rx/sources.h"

namespace rx {

// The selector runs on the thread that delivered the error; the stream it
// returns is subscribed there, in place of the failed one. A selector that
// throws produces on_error with what it threw.
template <class T>
template <class F>
observable<T> observable<T>::on_error_resume_next(F f) const {
    auto src = *this;
    return make_observable<T>([src, f](const subscriber<T>& dest) {
        composite_subscription up;
        dest.add(up);
        src.subscribe(make_subscriber<T>(
            up, [dest](T v) { detail::relay::next(dest, std::move(v)); },
            [dest, f, up](error_ptr e) mutable {
                observable<T> next;
                try {
                    next = f(e);
                } catch (...) {
                    detail::relay::error(dest, std::current_exception());
                    return;
                }
                up.unsubscribe();  // the failed run is over before the next one starts
                next.subscribe(dest);
            },
            [dest]() { detail::relay::completed(dest); }));
    });
}

namespace detail {

// One retry run. Attempts are made by a loop, so a source that fails while it
// is being subscribed makes the loop go round instead of nesting calls.
template <class T>
struct retry_state : std::enable_shared_from_this<retry_state<T>> {
    retry_state(observable<T> s, subscriber<T> d, std::size_t n) : src(std::move(s)), dest(std::move(d)), left(n) {}
    observable<T> src;
    subscriber<T> dest;
    std::size_t left;  // attempts still allowed; 0 = without limit
    std::mutex m;
    bool looping = false;
    bool again = false;

    void attempt() {
        {
            std::lock_guard<std::mutex> lock(m);
            if (looping) {
                again = true;
                return;
            }
            looping = true;
        }
        for (;;) {
            if (!dest.is_subscribed()) break;
            composite_subscription up;
            dest.add(up);
            auto self = this->shared_from_this();
            src.subscribe(make_subscriber<T>(
                up, [self](T v) { detail::relay::next(self->dest, std::move(v)); },
                [self, up](error_ptr e) { self->failed(e, up); }, [self]() { detail::relay::completed(self->dest); }));
            std::lock_guard<std::mutex> lock(m);
            if (!again) {
                looping = false;
                return;
            }
            again = false;
        }
        std::lock_guard<std::mutex> lock(m);
        looping = false;
    }

    void failed(error_ptr e, const composite_subscription& up) {
        bool give_up = false;
        {
            std::lock_guard<std::mutex> lock(m);
            if (left != 0) give_up = --left == 0;
        }
        if (give_up) {
            detail::relay::error(dest, e);
            return;
        }
        up.unsubscribe();
        attempt();
    }
};

}  // namespace detail

// Subscribes again after every error, without limit, from the thread that
// delivered the error.
template <class T>
observable<T> observable<T>::retry() const {
    auto src = *this;
    return make_observable<T>(
        [src](const subscriber<T>& dest) { std::make_shared<detail::retry_state<T>>(src, dest, 0)->attempt(); });
}

// `attempts` counts every subscription: retry(3) subscribes at most 3 times
// and passes the third error on. retry(0) behaves as retry(1).
template <class T>
observable<T> observable<T>::retry(std::size_t attempts) const {
    auto src = *this;
    const std::size_t n = attempts == 0 ? 1 : attempts;
    return make_observable<T>(
        [src, n](const subscriber<T>& dest) { std::make_shared<detail::retry_state<T>>(src, dest, n)->attempt(); });
}

namespace detail {

// One check is pending at a time: a value only moves the deadline on, and the
// check, when it finds the deadline moved, waits again for the new one.
template <class T>
struct timeout_state : std::enable_shared_from_this<timeout_state<T>> {
    timeout_state(subscriber<T> d, schedulers::worker w, schedulers::duration p)
        : dest(d), worker(std::move(w)), period(p), out([d](notification<T>& n) { n.deliver(d); }) {}
    subscriber<T> dest;
    schedulers::worker worker;
    schedulers::duration period;
    serial_drain<notification<T>> out;
    std::mutex m;
    schedulers::time_point deadline;

    void start() {
        schedulers::time_point first;
        {
            std::lock_guard<std::mutex> lock(m);
            first = deadline = worker.now() + period;
        }
        check_at(first);
    }
    void check_at(schedulers::time_point when) {
        std::weak_ptr<timeout_state> self = this->shared_from_this();
        worker.schedule(when, [self] {
            if (auto s = self.lock()) s->check();
        });
    }
    void check() {
        schedulers::time_point due;
        {
            std::lock_guard<std::mutex> lock(m);
            due = deadline;
        }
        if (worker.now() < due) {
            check_at(due);
            return;
        }
        out.push(notification<T>::make_error(std::make_exception_ptr(timeout_error("timeout"))));
    }
    void next(T v) {
        {
            std::lock_guard<std::mutex> lock(m);
            deadline = worker.now() + period;
        }
        out.push(notification<T>::make_next(std::move(v)));
    }
};

}  // namespace detail

// Fails with rx::timeout_error when `d` passes (on `c`'s clock) without a
// value, counted from the subscription and then from each value.
template <class T>
observable<T> observable<T>::timeout(schedulers::duration d, coordination c) const {
    auto src = *this;
    return make_observable<T>([src, d, c](const subscriber<T>& dest) {
        composite_subscription wl;
        dest.add(wl);
        auto st = std::make_shared<detail::timeout_state<T>>(dest, c.create_worker(wl), d);
        wl.add([st] {});  // the state lives as long as the run
        st->start();
        composite_subscription up;
        dest.add(up);
        src.subscribe(make_subscriber<T>(
            up, [st](T v) { st->next(std::move(v)); },
            [st](error_ptr e) { st->out.push(notification<T>::make_error(e)); },
            [st]() { st->out.push(notification<T>::make_completed()); }));
    });
}

}  // namespace rx
