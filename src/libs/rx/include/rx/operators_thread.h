// Operators that move work between threads: subscribe_on (runs the
// subscription, and with it the source's blocking work, on a worker; ending
// the run ends the source's at once, and its disposal is queued on that
// worker, never waited for), observe_on (queues every notification on one
// worker per run, in order, never inline; drops what is still queued once the
// run ends) and delay.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "rx/observable.h"

namespace rx {

namespace detail {

// The disposal of a source subscribed on a worker. Queued there; if the worker
// drops it unrun (its run loop has gone, say), it runs wherever it is dropped,
// so the source's cleanup is never lost.
struct queued_disposal {
    queued_disposal(composite_subscription s, composite_subscription w)
        : source_life(std::move(s)), worker_life(std::move(w)) {}
    queued_disposal(const queued_disposal&) = delete;
    queued_disposal& operator=(const queued_disposal&) = delete;
    composite_subscription source_life;
    composite_subscription worker_life;
    void run() const {
        source_life.unsubscribe();
        worker_life.unsubscribe();
    }
    ~queued_disposal() { run(); }  // does nothing more once it has run
};

}  // namespace detail

template <class T>
observable<T> observable<T>::subscribe_on(coordination c) const {
    auto src = *this;
    return make_observable<T>([src, c](const subscriber<T>& dest) {
        composite_subscription worker_life;
        auto w = c.create_worker(worker_life);
        composite_subscription source_life;
        // Ending the run ends the source's at once (a source blocked inside its
        // subscribe sees it at its next look, and whatever it delivers is dropped)
        // and queues its cleanup on the worker, behind the source.
        dest.get_subscription().state()->add_action(
            [w, source_life, worker_life] {
                source_life.state()->end();
                auto disposal = std::make_shared<detail::queued_disposal>(source_life, worker_life);
                w.schedule([disposal] { disposal->run(); });
            },
            true);
        w.schedule([src, dest, source_life] {
            if (!dest.is_subscribed()) return;
            src.subscribe(make_forwarding_subscriber<T>(source_life, dest));
        });
    });
}

namespace detail {

// Values wait in a plain queue (the terminal event, which ends the input,
// beside it): the thread that finds no drain scheduled schedules one, and the
// drain takes everything queued at once, so a busy stream costs one lock per
// value on each side and a wake-up only when the worker has caught up.
template <class T>
struct observe_on_state : std::enable_shared_from_this<observe_on_state<T>> {
    observe_on_state(subscriber<T> d, schedulers::worker w) : dest(std::move(d)), worker(std::move(w)) {}
    subscriber<T> dest;
    schedulers::worker worker;
    std::mutex m;
    std::deque<T> values;
    std::optional<notification<T>> terminal;  // delivered once the values before it are
    bool ended = false;                       // input ended: later calls are ignored
    bool scheduled = false;

    void next(T v) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (ended) return;
            values.push_back(std::move(v));
            if (scheduled) return;
            scheduled = true;
        }
        schedule_drain();
    }
    void error(error_ptr e) { end(notification<T>::make_error(e)); }
    void completed() { end(notification<T>::make_completed()); }

    void end(notification<T> n) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (ended) return;
            ended = true;
            terminal = std::move(n);
            if (scheduled) return;
            scheduled = true;
        }
        schedule_drain();
    }

    void schedule_drain() {
        auto self = this->shared_from_this();
        worker.schedule([self] { self->drain(); });
    }

    void drain() {
        std::deque<T> batch;
        for (;;) {
            std::optional<notification<T>> last;
            {
                std::lock_guard<std::mutex> lock(m);
                if (!dest.is_subscribed() || (values.empty() && !terminal)) {
                    scheduled = false;
                    values.clear();
                    terminal.reset();
                    return;
                }
                if (values.empty()) last.swap(terminal);
                batch.swap(values);
            }
            for (auto& v : batch) relay::next(dest, std::move(v));  // stops delivering once dest has ended
            batch.clear();
            if (last) last->deliver(dest);
        }
    }
};

// Subscribes `src` within the run of `dest`, handing each of its notifications
// to `st` (next, error, completed: the operator's state decides where and
// when they go on).
template <class T, class State>
void push_notifications(const observable<T>& src, const subscriber<T>& dest, const std::shared_ptr<State>& st) {
    composite_subscription up;
    dest.add(up);
    src.subscribe(make_subscriber<T>(
        up, [st](T v) { st->next(std::move(v)); }, [st](error_ptr e) { st->error(e); }, [st]() { st->completed(); }));
}

}  // namespace detail

template <class T>
observable<T> observable<T>::observe_on(coordination c) const {
    if (c.is_identity()) return *this;
    auto src = *this;
    return make_observable<T>([src, c](const subscriber<T>& dest) {
        composite_subscription worker_life;
        dest.add(worker_life);
        auto st = std::make_shared<detail::observe_on_state<T>>(dest, c.create_worker(worker_life));
        detail::push_notifications(src, dest, st);
    });
}

namespace detail {

template <class T>
struct delay_state {
    delay_state(subscriber<T> d, schedulers::worker w, schedulers::duration p)
        : dest(std::move(d)), worker(std::move(w)), period(p) {}
    subscriber<T> dest;
    schedulers::worker worker;
    schedulers::duration period;

    void next(T v) { push(notification<T>::make_next(std::move(v))); }
    void error(error_ptr e) { push(notification<T>::make_error(e)); }
    void completed() { push(notification<T>::make_completed()); }
    void push(notification<T> n) {
        auto dest_copy = dest;
        auto held = std::make_shared<notification<T>>(std::move(n));
        worker.schedule(worker.now() + period, [dest_copy, held] { held->deliver(dest_copy); });
    }
};

}  // namespace detail

// Shifts every notification (errors too, so order is kept) by `d` on one
// worker of `c` per run.
template <class T>
observable<T> observable<T>::delay(schedulers::duration d, coordination c) const {
    auto src = *this;
    return make_observable<T>([src, d, c](const subscriber<T>& dest) {
        composite_subscription worker_life;
        dest.add(worker_life);
        auto st = std::make_shared<detail::delay_state<T>>(dest, c.create_worker(worker_life), d);
        detail::push_notifications(src, dest, st);
    });
}

}  // namespace rx
