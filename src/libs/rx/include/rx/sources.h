// Sources (observable<>::create, just, error, empty, never, defer, timer,
// interval, iterate, range). All are cold. create, just, error, empty, defer,
// iterate and range deliver synchronously inside subscribe(), on the
// subscribing thread.
#pragma once

#include <atomic>
#include <chrono>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "rx/observable.h"

namespace rx {

template <>
class observable<void> {
 public:
    // body(subscriber<T>) runs inside subscribe(), on the subscribing thread, and
    // may block there. An exception escaping it becomes on_error. The subscriber
    // it gets may be called from several threads at once: calls are serialised.
    template <class T, class F>
    static observable<T> create(F body) {
        return make_observable<T>([body](const subscriber<T>& dest) {
            subscriber<T> s = make_serialized(dest);
            try {
                body(s);
            } catch (...) {
                // After the run has ended (the body completed it, say) the exception
                // has nowhere to go but the unhandled-error handler.
                if (s.is_subscribed()) s.on_error(std::current_exception());
                else report_unhandled(std::current_exception());
            }
        });
    }

    template <class T>
    static observable<std::decay_t<T>> just(T v) {
        using V = std::decay_t<T>;
        return make_observable<V>([v = V(std::move(v))](const subscriber<V>& dest) {
            detail::relay::next(dest, v);
            detail::relay::completed(dest);
        });
    }

    template <class T>
    static observable<T> error(error_ptr e) {
        return make_observable<T>([e](const subscriber<T>& dest) { detail::relay::error(dest, e); });
    }
    template <class T, class E, std::enable_if_t<!std::is_same_v<std::decay_t<E>, error_ptr>, int> = 0>
    static observable<T> error(E exception) {
        return error<T>(std::make_exception_ptr(std::move(exception)));
    }

    template <class T>
    static observable<T> empty() {
        return make_observable<T>([](const subscriber<T>& dest) { detail::relay::completed(dest); });
    }

    template <class T>
    static observable<T> never() {
        return make_observable<T>([](const subscriber<T>&) {});
    }

    // f() -> observable<T>, called on each subscription on the subscribing thread;
    // an exception from it becomes on_error.
    template <class F>
    static auto defer(F f) {
        using O = std::decay_t<std::invoke_result_t<F&>>;
        using T = typename O::value_type;
        return make_observable<T>([f](const subscriber<T>& dest) mutable { f().subscribe(dest); });
    }

    // One tick (0) after `d`, then completion. Without a coordination the tick is
    // scheduled on the current thread: queued on its run loop or worker queue when
    // it has one (a GUI thread is never held up), otherwise waited for inside
    // subscribe(). Unsubscribing cancels a pending tick.
    static observable<long> timer(schedulers::duration d) { return timer(d, identity_current_thread()); }
    static observable<long> timer(schedulers::duration d, coordination c) {
        return make_observable<long>([d, c](const subscriber<long>& dest) {
            composite_subscription wl;
            dest.add(wl);
            auto w = c.create_worker(wl);
            w.schedule(w.now() + d, [dest] {
                detail::relay::next(dest, 0L);
                detail::relay::completed(dest);
            });
        });
    }

    // 0, 1, 2, ... every `period`, the first one period after subscribing. Ticks
    // keep their schedule: a late tick does not shift the later ones.
    static observable<long> interval(schedulers::duration period, coordination c) {
        return make_observable<long>([period, c](const subscriber<long>& dest) {
            composite_subscription wl;
            dest.add(wl);
            struct ticker : std::enable_shared_from_this<ticker> {
                ticker(schedulers::worker w, subscriber<long> d, schedulers::duration p)
                    : w(std::move(w)), dest(std::move(d)), period(p) {}
                schedulers::worker w;
                subscriber<long> dest;
                schedulers::duration period;
                long n = 0;
                schedulers::time_point next;
                void arm() {
                    std::weak_ptr<ticker> self = this->shared_from_this();
                    w.schedule(next, [self] {
                        if (auto t = self.lock()) t->tick();
                    });
                }
                void tick() {
                    detail::relay::next(dest, n++);
                    next += period;
                    arm();
                }
            };
            auto t = std::make_shared<ticker>(c.create_worker(wl), dest, period);
            t->next = t->w.now() + period;
            wl.add([t] {});  // keeps the ticker alive as long as the run
            t->arm();
        });
    }

    // Each element of the container, synchronously, then completion.
    template <class C>
    static auto iterate(C container) {
        using T = std::decay_t<decltype(*std::begin(container))>;
        auto shared = std::make_shared<const C>(std::move(container));
        return make_observable<T>([shared](const subscriber<T>& dest) {
            for (const auto& v : *shared)
                if (!detail::relay::next_if_live(dest, v)) return;
            detail::relay::completed(dest);
        });
    }

    // The values first..last (inclusive), synchronously.
    template <class T>
    static observable<T> range(T first, T last) {
        return make_observable<T>([first, last](const subscriber<T>& dest) {
            for (T v = first; v <= last; ++v) {
                if (!detail::relay::next_if_live(dest, v)) return;
                if (v == last) break;
            }
            detail::relay::completed(dest);
        });
    }
};

}  // namespace rx
