// as_blocking(): waits on the calling thread for a stream. first() returns the
// first value and ends the run, last() the last one; both rethrow an error and
// throw rx::empty_error on a stream without values. subscribe(...) returns when
// the run has ended. Synchronous sources deliver inside subscribe(), so these
// do not wait for another thread (safe on a GUI thread for such sources).
// Current-thread work the stream schedules while it is subscribed (a default
// timer, say) runs inline: queued on the waiting thread it would never run.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "rx/observable.h"

namespace rx {

template <class T>
class blocking_observable {
 public:
    explicit blocking_observable(observable<T> src) : src_(std::move(src)) {}

    T first() const { return wait(true); }
    T last() const { return wait(false); }

    template <class... A>
    void subscribe(A... handlers) const {
        struct waiter {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto w = std::make_shared<waiter>();
        composite_subscription cs;
        cs.add([w] {
            std::lock_guard<std::mutex> lock(w->m);
            w->done = true;
            w->cv.notify_all();
        });
        {
            schedulers::detail::trampoline::inline_scope inline_current_thread;
            src_.subscribe(cs, handlers...);
        }
        std::unique_lock<std::mutex> lock(w->m);
        w->cv.wait(lock, [&] { return w->done; });
    }

 private:
    T wait(bool first_only) const {
        struct waiter {
            std::mutex m;
            std::condition_variable cv;
            std::optional<T> value;
            error_ptr error;
            bool done = false;
        };
        auto w = std::make_shared<waiter>();
        composite_subscription cs;
        {
            schedulers::detail::trampoline::inline_scope inline_current_thread;
            src_.subscribe(make_subscriber<T>(
                cs,
                [w, cs, first_only](T v) {
                    {
                        std::lock_guard<std::mutex> lock(w->m);
                        if (w->done) return;
                        w->value = std::move(v);
                        if (!first_only) return;
                        w->done = true;
                        w->cv.notify_all();
                    }
                    cs.unsubscribe();
                },
                [w](error_ptr e) {
                    std::lock_guard<std::mutex> lock(w->m);
                    if (w->done) return;
                    w->error = e;
                    w->value.reset();
                    w->done = true;
                    w->cv.notify_all();
                },
                [w]() {
                    std::lock_guard<std::mutex> lock(w->m);
                    w->done = true;
                    w->cv.notify_all();
                }));
        }
        std::unique_lock<std::mutex> lock(w->m);
        w->cv.wait(lock, [&] { return w->done; });
        lock.unlock();
        cs.unsubscribe();
        lock.lock();
        if (w->error) std::rethrow_exception(w->error);
        if (!w->value)
            throw empty_error(first_only ? "first() on a stream without values" : "last() on a stream without values");
        return std::move(*w->value);
    }

    observable<T> src_;
};

template <class T>
blocking_observable<T> observable<T>::as_blocking() const {
    return blocking_observable<T>(*this);
}

}  // namespace rx
