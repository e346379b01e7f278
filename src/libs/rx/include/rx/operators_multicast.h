// Sharing one run among several subscribers: publish() makes a connectable
// stream (connect() starts the one run), ref_count() connects on the first
// subscriber and disconnects when the last one leaves. Each connection has a
// subject of its own, so a stream shared again after it ended runs again.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "rx/observable.h"
#include "rx/subjects.h"

namespace rx {

template <class T>
class connectable_observable {
    // One connection: its subject, the lifetime of its run of the source, and
    // the ref_count() subscribers counted in it. A subscriber joins the subject
    // of the very connection it counted itself in, and the count, the start and
    // the replacement of the current connection are decided under one lock: a
    // newcomer never joins a connection that its last subscriber is ending, and a
    // connection whose subscribers left before it started never runs.
    struct connection {
        subjects::subject<T> subject;
        composite_subscription run;
        bool started = false;
        std::size_t refs = 0;
    };
    struct state {
        explicit state(observable<T> s) : src(std::move(s)) {}
        observable<T> src;
        std::mutex m;
        std::shared_ptr<connection> current;

        // The connection new subscribers join (lock held).
        std::shared_ptr<connection> current_locked() {
            if (!current) current = std::make_shared<connection>();
            return current;
        }
    };

    // Runs the source into the connection's subject. Once that run ends, by
    // itself or by a disconnect, later subscribers get a fresh connection.
    static void start(const std::shared_ptr<state>& st, const std::shared_ptr<connection>& c) {
        std::weak_ptr<state> weak_state = st;
        std::weak_ptr<connection> weak_connection = c;
        c->run.add([weak_state, weak_connection] {
            auto s = weak_state.lock();
            auto ended = weak_connection.lock();
            if (!s || !ended) return;
            std::lock_guard<std::mutex> lock(s->m);
            if (s->current == ended) s->current.reset();
        });
        auto input = c->subject.get_subscriber();
        st->src.subscribe(make_subscriber<T>(
            c->run, [input](T v) { detail::relay::next(input, std::move(v)); },
            [input](error_ptr e) { detail::relay::error(input, e); }, [input]() { detail::relay::completed(input); }));
    }

 public:
    explicit connectable_observable(observable<T> src) : st_(std::make_shared<state>(std::move(src))) {}

    // Subscribing only joins; values flow once connected.
    template <class... A>
    composite_subscription subscribe(A&&... a) const {
        return as_observable().subscribe(std::forward<A>(a)...);
    }
    observable<T> as_observable() const {
        auto st = st_;
        return make_observable<T>([st](const subscriber<T>& dest) {
            std::shared_ptr<connection> c;
            {
                std::lock_guard<std::mutex> lock(st->m);
                c = st->current_locked();
            }
            c->subject.get_observable().subscribe(dest);
        });
    }

    // Starts the shared run (once); the returned subscription ends it.
    composite_subscription connect() const {
        std::shared_ptr<connection> c;
        {
            std::lock_guard<std::mutex> lock(st_->m);
            c = st_->current_locked();
            if (c->started) return c->run;
            c->started = true;
        }
        start(st_, c);
        return c->run;
    }

    observable<T> ref_count() const {
        auto st = st_;
        return make_observable<T>([st](const subscriber<T>& dest) {
            std::shared_ptr<connection> c;
            bool first;
            {
                std::lock_guard<std::mutex> lock(st->m);
                c = st->current_locked();
                ++c->refs;
                first = !c->started;
                c->started = true;
            }
            // The last subscriber to leave ends the run as soon as it has ended
            // itself, also while its own cleanup is still queued behind the shared
            // source (a subscriber through subscribe_on whose worker runs that
            // source), and the run's cleanup goes with its own: whichever of the
            // two comes second disposes of the run. Both run at once if `dest` has
            // already ended (say on another thread).
            enum : int { none, ended, cleaned };
            auto step = std::make_shared<std::atomic<int>>(none);
            dest.get_subscription().state()->add_action(
                [st, c, step] {
                    {
                        std::lock_guard<std::mutex> lock(st->m);
                        if (--c->refs > 0) return;
                        if (st->current == c) st->current.reset();
                    }
                    c->run.state()->end();
                    if (step->exchange(ended) == cleaned) c->run.unsubscribe();
                },
                true);
            dest.add([c, step] {
                if (step->exchange(cleaned) == ended) c->run.unsubscribe();
            });
            c->subject.get_observable().subscribe(dest);
            if (first) start(st, c);
        });
    }

 private:
    std::shared_ptr<state> st_;
};

template <class T>
connectable_observable<T> observable<T>::publish() const {
    return connectable_observable<T>(*this);
}

}  // namespace rx
